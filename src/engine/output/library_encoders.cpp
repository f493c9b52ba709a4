#include "engine/output/library_encoders.h"

#include "engine/decode/decoder.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace engine {

namespace {

using EncodeEntry = void (*)(const EncodeCall*, LibraryEncoded*);

struct EncoderModule {
    EncodeEntry entry = nullptr;
    std::string problem; // why there is no entry
};

// The module's file: PIXELVANE_ENCODERS, else beside the decoder helper.
std::string modulePath()
{
    const char* choice = std::getenv("PIXELVANE_ENCODERS");
    if (choice && *choice) return choice;
    const std::string helper = defaultDecoderHelper();
    if (helper.empty()) return std::string();
    return helper.substr(0, helper.rfind('/') + 1) + "pixelvane-encoders.so";
}

// Loaded once, on the first call, and kept for the life of the program.
const EncoderModule& encoderModule()
{
    static const EncoderModule module = [] {
        EncoderModule m;
        const std::string path = modulePath();
        if (path.empty()) {
            m.problem = "pixelvane-encoders.so not found (no decoder helper beside the program)";
            return m;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            m.problem = why ? why : "cannot load " + path;
            return m;
        }
        m.entry = reinterpret_cast<EncodeEntry>(dlsym(handle, "pixelvane_encode"));
        if (!m.entry) m.problem = path + " has no encoder entry";
        return m;
    }();
    return module;
}

} // namespace

LibraryEncoded encodeWithLibrary(FIBITMAP* image, int formatId, const EncoderOptions& options,
                                 std::span<const unsigned char> icc, const MetadataBlocks& metadata) noexcept
{
    try {
        const EncoderModule& module = encoderModule();
        if (!module.entry) return LibraryEncoded{{}, "the encoders cannot be loaded: " + module.problem};
        const EncodeCall call{image, formatId, &options, icc, &metadata};
        LibraryEncoded made;
        module.entry(&call, &made);
        return made;
    } catch (const std::bad_alloc&) {
        return LibraryEncoded{{}, "out of memory"};
    }
}

} // namespace engine
