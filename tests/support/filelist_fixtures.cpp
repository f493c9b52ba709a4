/*
 * Out-of-line parts of the file-list test helpers: writing files and folders under a TempFolder,
 * reading a file back whole, and starting a ProgressState.
 */
#include "filelist_fixtures.h"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace filelist_fixtures {

std::string TempFolder::write(std::string_view relative, std::string_view bytes) const
{
    // path() already ends in "/", so `relative` is joined as given and should not start with a
    // slash.
    const std::string full = *this / relative;
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked once after the write, so a failed open and a short write both throw, naming the
    // path.
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

std::string TempFolder::file(std::string_view relative, std::size_t size) const
{
    return write(relative, std::string(size, 'x'));
}

std::string TempFolder::folder(std::string_view relative) const
{
    std::string full = *this / relative;
    fs::create_directories(full);
    // The slash is added so that a folder() result can take more names by plain concatenation,
    // like path().
    if (full.back() != '/') full.push_back('/');
    return full;
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A file that cannot be opened gives a stream with nothing to insert, so the result is empty.
    all << in.rdbuf();
    return all.str();
}

void startProgress(engine::ProgressState& progress)
{
    progress.beginTask();
}

} // namespace filelist_fixtures
