/*
 * Maps a FailureKind to its fixed English words, builds the one-line text people read from a
 * Failure, and pairs a kind with the system's text for an errno value.
 */
#include "engine/failure.h"

#include <cstring>

namespace engine {

std::string_view failureWords(FailureKind kind) noexcept
{
    switch (kind) {
    case FailureKind::None:
        return {};
    case FailureKind::Unreadable:
        return "cannot read";
    case FailureKind::UnknownFormat:
        return "unknown format";
    case FailureKind::Truncated:
        return "truncated";
    case FailureKind::CorruptData:
        return "corrupt data";
    case FailureKind::DecoderCrashed:
        return "decoder crashed";
    case FailureKind::DecoderTimedOut:
        return "decoder timed out";
    case FailureKind::OutOfMemory:
        return "out of memory";
    case FailureKind::ProcessingFailed:
        return "processing failed";
    case FailureKind::OutsideOutputFolder:
        return "output name leaves the output folder";
    case FailureKind::ReplacesInput:
        return "output would replace its input";
    case FailureKind::CannotWrite:
        return "cannot write";
    case FailureKind::EncodingFailed:
        return "encoding failed";
    case FailureKind::Interrupted:
        return "interrupted";
    case FailureKind::Internal:
        return "internal error";
    case FailureKind::DamagedData:
        return "damaged data";
    case FailureKind::PictureTooLarge:
        return "picture too large";
    case FailureKind::DecoderCouldNotStart:
        return "decoder could not start";
    case FailureKind::Unsupported:
        return "not supported";
    case FailureKind::NotAttempted:
        return "not attempted";
    }
    // Reached only for a value outside the enumerators, since the switch names all twenty kinds; a
    // stray cast still gets words rather than an empty view.
    return "internal error";
}

std::string describe(const Failure& failure)
{
    std::string text(failureWords(failure.kind));
    // None gives empty words, so its detail is dropped and the text stays empty; Unreadable with
    // detail "Permission denied" yields "cannot read: Permission denied".
    if (!text.empty() && !failure.detail.empty()) {
        text += ": ";
        text += failure.detail;
    }
    return text;
}

Failure systemFailure(FailureKind kind, int error)
{
    // The text strerror returns is copied into the detail string at once, because a later strerror
    // call may overwrite that buffer.
    return Failure{kind, std::strerror(error)};
}

} // namespace engine
