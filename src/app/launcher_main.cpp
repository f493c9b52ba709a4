// pixelvane: answers the version at once and otherwise becomes (exec) the program proper,
// pixelvane-console, with the same arguments. Asking for the version so loads no image library;
// everything else, the choice of the mode included, is the console program's.
#include "catalogue/product.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <limits.h>
#include <unistd.h>

namespace {

// The option name as the console program reads it (cli::optionName): spaces trimmed, a long
// option cut at "=", in upper case; empty for a parameter that is no option.
std::string optionName(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.starts_with('-')) return {};
    if (text.starts_with("--")) text = text.substr(0, text.find('='));
    std::string name(text);
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
}

// The folder of this program, ending in "/"; empty when it cannot be read.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string folder(path, static_cast<std::size_t>(n));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const std::string first = optionName(argv[1]);
        if (first == "-V" || first == "--VERSION") {
            const std::string line = catalogue::versionText() + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    const std::string folder = ownFolder();
    for (const std::string& program :
         {folder + "pixelvane-console", folder + "../libexec/pixelvane/pixelvane-console"}) {
        if (folder.empty() || ::access(program.c_str(), X_OK) != 0) continue;
        // The console program works from this program's folder (decoder helper, desktop program).
        ::setenv("PIXELVANE_PROGRAM_FOLDER", folder.c_str(), 1);
        ::execv(program.c_str(), argv);
    }
    std::fprintf(stderr,
                 "pixelvane: cannot start pixelvane-console (beside %s or in ../libexec/pixelvane/)\n",
                 folder.c_str());
    return 1;
}
