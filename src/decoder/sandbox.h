// What the decoder helper gives up before it reads a byte of a user's file: new privileges, core
// dumps, all but a few descriptors, and every system call decoding does not need.
#pragma once

#include "engine/decode/decoder_protocol.h"

#include <string>

namespace decoder {

// Lowers the helper's resource limits: no core dumps, a small descriptor table, and (when
// `addressSpace` is not 0) the address-space limit.
void lowerLimits(unsigned long long addressSpace);

// Sets no-new-privileges and installs the system-call filter: reading and writing the
// descriptors the helper holds or is handed, memory, threads, time, signals to itself. Anything
// else (opening a file, a socket, running a program, tracing) kills the helper with SIGSYS. Empty
// on success, else why the sandbox could not be set up (then the helper must not decode).
[[nodiscard]] std::string enterSandbox();

// Tries the forbidden call `trial` asks for (the helper's tests); returns only when it was allowed.
// Hang never returns.
void tryForbidden(engine::decoder_protocol::SandboxTrial trial);

} // namespace decoder
