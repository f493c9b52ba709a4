#include "filelist/list_file.h"

#include "filelist/folder_scan.h"
#include "platform/atomic_file.h"

#include <array>
#include <cstring>
#include <fstream>

#include <sys/stat.h>

namespace filelist {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The length of a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order) at the start of
// `head`, or 0. Only the mark is skipped: the rest is always read as UTF-8.
std::size_t byteOrderMarkLength(std::string_view head)
{
    using namespace std::string_view_literals;
    for (const std::string_view mark :
         {"\xEF\xBB\xBF"sv, "\xFF\xFE\0\0"sv, "\0\0\xFE\xFF"sv, "\xFF\xFE"sv, "\xFE\xFF"sv}) {
        if (head.starts_with(mark)) return mark.size();
    }
    return 0;
}

void skipByteOrderMark(std::ifstream& in)
{
    std::array<char, 4> head{};
    in.read(head.data(), head.size());
    const auto got = static_cast<std::size_t>(in.gcount());
    in.clear();
    in.seekg(static_cast<std::streamoff>(byteOrderMarkLength(std::string_view(head.data(), got))));
}

std::string_view trimSpaces(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One line of a list: adds what it names, returns the number of files added.
int importLine(const AddContext& ctx, FolderScan& scan, std::string_view line,
               engine::ProgressState& progress)
{
    const std::string path(trimSpaces(line));
    // A NUL (a UTF-16 list read as UTF-8 is full of them) would make the system see a shorter path,
    // "/" in the worst case: such a line names nothing.
    if (path.empty() || path.find('\0') != std::string::npos) return 0;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    {
        std::lock_guard guard(progress.lock);
        ++progress.currentIndex;
    }
    if (S_ISDIR(info.st_mode)) return scan.addTree(withTrailingSlash(path));
    return addFile(ctx, path) ? 1 : 0;
}

// Gathers small writes into blocks for the atomic writer.
class BufferedWriter {
  public:
    explicit BufferedWriter(platform::AtomicFile& file) : m_file(file) {}

    void write(std::string_view bytes)
    {
        m_buffer.append(bytes);
        if (m_buffer.size() >= kBlockSize) flush();
    }

    void flush()
    {
        m_file.write(m_buffer);
        m_buffer.clear();
    }

  private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    platform::AtomicFile& m_file;
    std::string m_buffer;
};

} // namespace

int importList(const AddContext& ctx, const std::string& listFile, engine::ProgressState& progress)
{
    int added = 0;
    std::ifstream in(listFile, std::ios::binary);
    if (in) {
        skipByteOrderMark(in);
        FolderScan scan(ctx, &progress);
        std::string chunk;
        bool stopped = false;
        // getline splits at LF; what is left of a CR LF is the CR, and a lone CR ends a line too.
        while (!stopped && std::getline(in, chunk, '\n')) {
            if (!chunk.empty() && chunk.back() == '\r') chunk.pop_back();
            std::string_view rest = chunk;
            for (;;) {
                if (!stillRunning(progress)) {
                    stopped = true;
                    break;
                }
                const std::size_t cr = rest.find('\r');
                added += importLine(ctx, scan, rest.substr(0, cr), progress);
                if (cr == std::string_view::npos) break;
                rest.remove_prefix(cr + 1);
            }
        }
    }
    std::lock_guard guard(progress.lock);
    progress.listedCount += added;
    return added;
}

int exportList(const std::string& listFile, std::span<const std::string> rows,
               engine::ProgressState& progress, std::string* why)
{
    int written = 0;
    platform::AtomicWriteOptions options;
    options.abandonOnStop = true;
    platform::AtomicFile file(listFile, options);
    if (file.error() == 0) {
        BufferedWriter out(file);
        out.write(kUtf8Mark);
        int taken = 0;
        for (const std::string& row : rows) {
            if (!stillRunning(progress)) break;
            {
                std::lock_guard guard(progress.lock);
                progress.currentIndex = ++taken;
            }
            if (row.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                continue; // it would read back as several lines naming other paths
            out.write(row);
            out.write("\r\n");
            ++written;
        }
        out.flush();
    }
    if (const int error = file.commit(); error != 0) {
        written = 0;
        if (why != nullptr) *why = std::strerror(error);
    }
    std::lock_guard guard(progress.lock);
    progress.listedCount += written;
    return written;
}

std::int64_t countListLines(const std::string& listFile)
{
    std::ifstream in(listFile, std::ios::binary);
    if (!in) return 0;
    std::int64_t feeds = 0;
    std::array<char, 64 * 1024> block{};
    while (in) {
        in.read(block.data(), block.size());
        const std::streamsize got = in.gcount();
        for (std::streamsize i = 0; i < got; ++i)
            feeds += block[static_cast<std::size_t>(i)] == '\n' ? 1 : 0;
    }
    if (in.bad()) return 0;
    return feeds + 1;
}

} // namespace filelist
