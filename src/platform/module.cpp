/*
 * Loads one module with dlopen and checks the version symbol it exports before anything else of it
 * is used. It returns the module's entry, or the reason there is none as text; a module that fails
 * after opening is closed again.
 */
#include "platform/module.h"

#include "platform/executable_folder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <new>

namespace platform {

LoadedModule loadModule(const ModuleRequest& wanted) noexcept
{
    LoadedModule loaded;
    try {
        const std::string title = wanted.title;
        const std::string path = findHelperFile(wanted.file, R_OK, wanted.environment);
        if (path.empty()) {
            loaded.problem = title + " cannot be loaded: " + wanted.file +
                             " is neither beside the program nor in ../libexec/pixelvane/";
            return loaded;
        }
        // RTLD_NOW resolves every symbol of the module here, so a missing dependency fails the
        // load rather than a later call; RTLD_LOCAL keeps the module's symbols from modules loaded
        // after it.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            loaded.problem = title + " cannot be loaded: " + (why ? std::string(why) : path);
            return loaded;
        }
        // Checked before anything of the module is called: with another interface, even its
        // entry's signature may differ.
        const auto* version = static_cast<const unsigned*>(dlsym(handle, kModuleVersionSymbol));
        if (!version || *version != wanted.version) {
            loaded.problem = title + " is of another version (" + path + ": " +
                             (version ? std::to_string(*version) : std::string("none")) +
                             ", this program needs " + std::to_string(wanted.version) + ")";
            dlclose(handle);
            return loaded;
        }
        loaded.entry = dlsym(handle, wanted.entry);
        if (!loaded.entry) {
            loaded.problem = title + " " + path + " has no entry";
            dlclose(handle);
        }
    } catch (const std::bad_alloc&) {
        loaded.entry = nullptr;
        loaded.problem = "out of memory";
    }
    return loaded;
}

} // namespace platform
