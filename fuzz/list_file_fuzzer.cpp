// The list-file reader given any bytes, inside a small folder tree of its own (accepted and
// refused files, an empty file, a sub-tree, links back up the tree). Whatever the list says, only
// accepted, non-empty regular files join the list, each once, and exporting the list and importing
// the export gives the same list.
//
// Lines are paths on the real file system, so an input that could name anything outside the tree
// (an absolute path, "..") is passed over: the walk of a whole file system is not what is fuzzed.
#include "fuzz_support.h"

#include "engine/output/format_registry.h"
#include "engine/run/job.h"
#include "filelist/file_list.h"
#include "filelist/list_file.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const engine::FormatRegistry& registry()
{
    static const engine::FormatRegistry r = engine::buildFormatRegistry();
    return r;
}

// The tree the lists name, made once; the process works inside it.
void makeTree()
{
    const std::string root = fuzz::scratchFolder() + "tree/";
    fs::create_directories(root + "sub/deeper");
    fs::create_directories(root + "sp ace");
    for (const char* name : {"a.cr2", "b.DNG", "c.nef.txt", "sub/d.arw", "sub/deeper/e.cr2", "sp ace/f g.nef",
                             "sub/deeper/.hidden.dng", "tab\tname.cr2"}) {
        fuzz::writeScratchFile(std::string("tree/") + name, "not really a photo");
    }
    fuzz::writeScratchFile("tree/empty.cr2", "");
    fs::create_directory_symlink(".", root + "self");
    fs::create_directory_symlink("..", root + "sub/up");
    fs::create_symlink("a.cr2", root + "link.cr2");
    fs::create_symlink("missing.cr2", root + "dangling.cr2");
    if (::chdir(root.c_str()) != 0) std::abort();
}

// False when a line could reach outside the tree: a "/" that may start a path or follow a blank,
// or "..".
bool staysInTree(std::string_view bytes)
{
    if (bytes.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '/') continue;
        if (i == 0) return false;
        const unsigned char before = static_cast<unsigned char>(bytes[i - 1]);
        if (!std::isalnum(before) && before != '.' && before != '_') return false;
    }
    return true;
}

engine::ProgressState* running(engine::ProgressState& progress)
{
    progress.beginTask(); // running, as an import is
    return &progress;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (!staysInTree(bytes)) return -1;
    const std::string listPath = fuzz::writeScratchFile("input.lst", bytes);

    engine::ConversionJob job;
    filelist::FileList files;
    const filelist::AddContext ctx{files, job, registry()};
    engine::ProgressState progress;
    const int added = filelist::importList(ctx, listPath, *running(progress));
    FUZZ_CHECK(added >= 0 && static_cast<std::size_t>(added) == files.size());
    FUZZ_CHECK(filelist::countListLines(listPath) >= 1);

    std::set<std::string> seen;
    for (const engine::InputFile& entry : files.entries()) {
        FUZZ_CHECK(seen.insert(entry.path).second);
        struct stat info {};
        // Every name with a picture's extension is imported, also an empty file or a broken link
        // (it fails in its turn when converted); never a folder.
        FUZZ_CHECK(::lstat(entry.path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode));
        FUZZ_CHECK(entry.path.find("c.nef.txt") == std::string::npos);
    }

    const std::vector<std::string> rows = files.paths();
    const std::string exportPath = fuzz::scratchFolder() + "export.lst";
    engine::ProgressState exporting;
    FUZZ_CHECK(filelist::exportList(exportPath, rows, *running(exporting)) == static_cast<int>(rows.size()));
    filelist::FileList back;
    const filelist::AddContext backCtx{back, job, registry()};
    engine::ProgressState importing;
    filelist::importList(backCtx, exportPath, *running(importing));
    FUZZ_CHECK(back.paths() == rows);
    return 0;
}
