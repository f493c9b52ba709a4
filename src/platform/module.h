// The program's modules: shared objects holding what only some files need (the drawing over
// Cairo, Pango and fontconfig; the WebP, AVIF and JPEG XL encoders), loaded on the first file
// that needs one and kept for the life of the program. Program and module talk plain C++ across
// the boundary, so each module exports the version of its interface, and a module whose version
// is not the one the program was built with (an older installation's, a stray copy) is never
// called: the files that need it fail with that reason.
#pragma once

#include <string>

namespace platform {

// The name of the version every module exports (an `unsigned`).
inline constexpr const char* kModuleVersionSymbol = "pixelvane_module_abi";

// Put once in a module's source, with the version of the interface it was built against.
#define PIXELVANE_MODULE_VERSION(version)                                                                    \
    extern "C" [[gnu::visibility("default"), gnu::used]] const unsigned pixelvane_module_abi = (version)

// What the program asks of one module.
struct ModuleRequest {
    const char* file = "";        // its file name, found as findHelperFile finds helper files
    const char* environment = ""; // the variable that names another file instead (diagnostics, tests)
    const char* title = "";       // how messages name it: "the drawing module"
    const char* entry = "";       // the symbol the program calls
    unsigned version = 0;         // the interface version the program was built with
};

// A module as loading left it: its entry, or none and the reason.
struct LoadedModule {
    void* entry = nullptr;
    // Empty when `entry` is there; otherwise "<title> cannot be loaded: <why>", "<title> is of
    // another version (...)" or "<title> <path> has no entry".
    std::string problem;
};

// Finds `wanted.file`, loads it, checks the version it exports against `wanted.version` and looks up
// its entry. A module that passes stays loaded for the life of the program (the objects it hands
// out live in it); one that fails is unloaded again. Never throws.
[[nodiscard]] LoadedModule loadModule(const ModuleRequest& wanted) noexcept;

} // namespace platform
