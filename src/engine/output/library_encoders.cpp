/*
 * Hands each encode request to the separately loaded encoders' module: the arguments are packed
 * into an EncodeCall and the module's entry fills a LibraryEncoded owned by this side. A module
 * that could not be loaded gives no bytes and its problem text as the error.
 */
#include "engine/output/library_encoders.h"

#include "platform/module.h"

#include <new>

namespace engine {

namespace {

using EncodeEntry = void (*)(const EncodeCall*, LibraryEncoded*);

// Loaded once, on the first call, and kept for the life of the program.
const platform::LoadedModule& encoderModule()
{
    static const platform::LoadedModule module = platform::loadModule({.file = "pixelvane-encoders.so",
                                                                       .environment = "PIXELVANE_ENCODERS",
                                                                       .title = "the encoders' module",
                                                                       .entry = "pixelvane_encode",
                                                                       .version = kEncodersVersion});
    return module;
}

} // namespace

LibraryEncoded encodeWithLibrary(FIBITMAP* image, int formatId, const EncoderOptions& options,
                                 std::span<const unsigned char> icc, const MetadataBlocks& metadata) noexcept
{
    try {
        const platform::LoadedModule& module = encoderModule();
        if (!module.entry) return LibraryEncoded{{}, module.problem};
        const EncodeCall call{image, formatId, &options, icc, &metadata};
        LibraryEncoded made;
        // The entry is cast to the signature pixelvane_encode exports and writes its bytes or
        // error into `made` in place.
        reinterpret_cast<EncodeEntry>(module.entry)(&call, &made);
        return made;
    } catch (const std::bad_alloc&) {
        // Allocation failure, from loading or encoding, becomes an error result rather than
        // leaving this noexcept function.
        return LibraryEncoded{{}, "out of memory"};
    }
}

} // namespace engine
