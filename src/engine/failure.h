// Why one file failed. Every step that can fail a file says why with one of these kinds and,
// where a library or the system gave one, its own message; the debug line, a list view and a
// report all read the same value.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace engine {

enum class FailureKind {
    None = 0,
    Unreadable,           // the input cannot be opened or read (gone, no permission)
    UnknownFormat,        // no decoder takes the file
    Truncated,            // the decoder reports that the data ended early
    CorruptData,          // the decoder gave up on the data
    DecoderCrashed,       // the decoder died on the file (a crash or an abort, isolated)
    DecoderTimedOut,      // the decoder took longer than it may for one file
    OutOfMemory,          // an allocation failed, or the image passes the memory allowed for one file
    ProcessingFailed,     // a step between loading and saving failed (rotation, resize, overlays ...)
    OutsideOutputFolder,  // the expanded file name would leave the output folder
    ReplacesInput,        // the output path names the input file itself
    CannotWrite,          // creating, writing, syncing or renaming the output failed
    EncodingFailed,       // the encoder refused the picture
    Interrupted,          // the run was stopped by a signal while the file was in hand
    Internal,             // an unexpected exception, caught at the worker's edge
    DamagedData,          // the decoder made a picture but said its data was damaged
    PictureTooLarge,      // the headers promise a picture past the size allowed ("W x H")
    DecoderCouldNotStart, // the decoder helper is missing or could not be started
    Unsupported,          // the decoder knows the camera but not the way this file is written
    NotAttempted,         // the run stopped before the file for a reason of the whole run
};

// The last kind the decoder helper may send, for readers of kinds that come from it.
inline constexpr FailureKind kLastFailureKind = FailureKind::Unsupported;

struct Failure {
    FailureKind kind = FailureKind::None;
    std::string detail; // the library's or the system's own words, when there are some

    [[nodiscard]] bool failed() const noexcept { return kind != FailureKind::None; }
    [[nodiscard]] bool ok() const noexcept { return kind == FailureKind::None; }
};

// The fixed English words of a kind: "unknown format", "truncated", "cannot write", ...
[[nodiscard]] std::string_view failureWords(FailureKind kind) noexcept;

// One line for people: the words, then ": " and the detail when there is one
// ("cannot write: No space left on device"). Empty for None.
[[nodiscard]] std::string describe(const Failure& failure);

// A failure of `kind` with the text of errno value `error` as its detail.
[[nodiscard]] Failure systemFailure(FailureKind kind, int error);

// What a part of a file's work throws, as that file's failure: exceptions stop here, so one file's
// trouble never ends the run.
template <typename Part> Failure guarded(Part&& part) noexcept
{
    try {
        return part();
    } catch (const std::bad_alloc&) {
        return Failure{FailureKind::OutOfMemory, {}};
    } catch (const std::exception& e) {
        return Failure{FailureKind::Internal, e.what()};
    } catch (...) {
        return Failure{FailureKind::Internal, "an exception of unknown type"};
    }
}

} // namespace engine
