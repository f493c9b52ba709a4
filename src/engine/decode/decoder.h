// Where a file is decoded. A corrupt RAW can crash, abort, hang or exhaust memory inside LibRaw,
// and heap corruption cannot be contained in the process it happens in. So each worker decodes
// through a helper process (`pixelvane-decoder`, beside the program): started once, reused for
// every file, started again after it died. Such a file fails with "decoder crashed" (the signal
// in the detail), "decoder timed out" or "out of memory", and the run goes on. The decoded pixels
// come back in shared memory that the returned bitmap uses where it lies (reused for the next
// file once that bitmap is freed), so the picture is copied once, inside the helper.
// What the libraries print while decoding is captured and shown on standard error in a debug run
// only. A user's file is never decoded in the program itself: when the helper is missing or cannot
// be started, the file fails with "decoder could not start" and the reason. The program opens each
// input and hands the helper the descriptor; the helper itself may open nothing (its sandbox,
// src/decoder/sandbox.h).
//
// The environment variable PIXELVANE_DECODER, read once, names the helper to start instead of the
// one beside the program (tests, diagnostics).
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/loading_limits.h"
#include "engine/failure.h"
#include "platform/unix_channel.h"
#include "settings/conversion_settings.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace engine {

namespace decoder_protocol {
struct Reply;
struct Request;
enum class SandboxTrial : std::uint8_t;
} // namespace decoder_protocol

class Decoder {
  public:
    virtual ~Decoder() = default;
    // As loadImage: the picture, or empty with the reason in `why`; a damaged picture kept by
    // `limits.keepDamaged` comes with its complaint in `why` (kind DamagedData).
    [[nodiscard]] virtual Bitmap load(const std::string& path, const settings::InputSettings& in,
                                      Failure* why, const LoadLimits& limits = {}) = 0;
    // The picture of any image file FreeImage reads, as its decoder stores it (a watermark image;
    // a camera RAW as RGB 24-bit), within `limits`; empty with the reason in `why` as for load.
    [[nodiscard]] virtual Bitmap loadPicture(const std::string& path, Failure* why,
                                             const LoadLimits& limits = {}) = 0;
};

struct DecoderOptions {
    std::string helper; // the helper program; empty: there is none, and every file fails
    std::chrono::milliseconds timeLimit{std::chrono::minutes(2)}; // per file
    std::uint64_t addressSpaceLimit = std::uint64_t{4} << 30;     // of the helper; 0: none
    bool debug = false; // the libraries' messages go to standard error, else nowhere
    // Threads the helper's decoder may use for one picture (LibRaw's demosaicing runs on several
    // through OpenMP); 0: the library's own choice, one per core. Several workers each ask for
    // their share of the cores, so that their helpers do not crowd each other out. A user's
    // OMP_NUM_THREADS wins.
    unsigned decoderThreads = 0;
};

// The helper named by PIXELVANE_DECODER, or found beside the running program (build tree) or in
// ../libexec/pixelvane/ from it (installed); empty when there is none.
[[nodiscard]] std::string defaultDecoderHelper();

// The camera models the helper's LibRaw supports, one per line, as the helper lists them (the
// program links no LibRaw); nothing, with `why` set, when the helper cannot be started or fails.
[[nodiscard]] std::optional<std::string> listCameras(std::string& why);

// A decoder for one worker: isolated when `options.helper` names a program, else one that fails
// every file with "decoder could not start".
[[nodiscard]] std::unique_ptr<Decoder> makeDecoder(const DecoderOptions& options);

// The worker's decoder: the default helper, the default limits; `decoderThreads` as in
// DecoderOptions.
[[nodiscard]] std::unique_ptr<Decoder> makeDecoder(bool debug, unsigned decoderThreads = 0);

// The picture size the headers of `path` promise, read in the helper without decoding: a load that
// allows no pixel at all fails at the size check, which names the size. Camera RAWs are asked for
// their full develop, whatever `in` says. Nothing when the file names no size.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>>
headerPictureSize(Decoder& decoder, const std::string& path, const settings::InputSettings& in);

// The decodes asked of the helpers by this process so far, whole or half-size (tests and
// benchmarks count with it that several outputs of one input cost one decode).
[[nodiscard]] std::uint64_t decodeCount() noexcept;

// Decodes in a helper process (see above). One object serves one thread at a time.
class IsolatedDecoder final : public Decoder {
  public:
    explicit IsolatedDecoder(DecoderOptions options);
    ~IsolatedDecoder() override;
    IsolatedDecoder(const IsolatedDecoder&) = delete;
    IsolatedDecoder& operator=(const IsolatedDecoder&) = delete;

    [[nodiscard]] Bitmap load(const std::string& path, const settings::InputSettings& in, Failure* why,
                              const LoadLimits& limits = {}) override;
    [[nodiscard]] Bitmap loadPicture(const std::string& path, Failure* why,
                                     const LoadLimits& limits = {}) override;

    // A thumbnail of `path` made in the helper: the embedded preview of a RAW when it is a fair
    // stand-in for the picture, else a half-size decode (any other file: its picture), scaled down
    // to fit `side` pixels (16..1024) as 8-bit RGB or RGBA. Empty with the reason in `why` when
    // the file gives no picture; a damaged one fails as damaged data.
    [[nodiscard]] Bitmap loadThumbnail(const std::string& path, unsigned side,
                                       const settings::InputSettings& in, Failure* why,
                                       const LoadLimits& limits = {});

    // Tests of the helper's sandbox: the helper is asked to try `trial` instead of decoding `path`;
    // the reason the file fails comes back ("decoder crashed: SIGSYS" when the filter held).
    [[nodiscard]] Failure trySandbox(const std::string& path, decoder_protocol::SandboxTrial trial);

    // The running helper's process id, 0 when none runs (tests).
    [[nodiscard]] pid_t helperProcess() const { return m_helper.pid(); }

    // The time limit of the files asked for from now on (tests give a hang a short limit of its
    // own and the good files around it a generous one).
    void setTimeLimit(std::chrono::milliseconds limit) { m_options.timeLimit = limit; }

  private:
    class SlotPool;
    using Deadline = std::chrono::steady_clock::time_point;
    bool start(Failure& why);
    void stop();
    Failure ended(bool timedOut);
    [[nodiscard]] bool ranOutOfMemory(int status) const;
    bool awaitReply(Deadline deadline, decoder_protocol::Reply& reply, Failure& why);
    Bitmap exchange(const decoder_protocol::Request& request, Failure& why, std::string& damage);
    Bitmap receivePicture(const decoder_protocol::Request& request, Deadline deadline,
                          const decoder_protocol::Reply& ready, decoder_protocol::Reply& written,
                          Failure& why);
    void collectMessages();
    void forwardMessages();
    // One request's picture, the helper's messages forwarded: `why` says why there is none, or
    // the damage a picture kept with `request.limits.keepDamaged` carries (without it, a damaged
    // picture is dropped).
    Bitmap answer(const decoder_protocol::Request& request, Failure* why);

    DecoderOptions m_options;
    std::shared_ptr<SlotPool> m_slots; // outlives the helper: bitmaps may still hold a slot
    platform::ChildProcess m_helper;
    platform::UniqueFd m_socket;   // our end of the request socket
    platform::UniqueFd m_messages; // read end of the helper's standard output and error
    std::string m_captured;
};

} // namespace engine
