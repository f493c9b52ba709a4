#include "filelist/list_file.h"

#include "filelist/folder_scan.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filelist {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The length of a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte order) at the start of
// `head`, or 0.
std::size_t byteOrderMarkLength(std::string_view head)
{
    using namespace std::string_view_literals;
    for (const std::string_view mark :
         {"\xEF\xBB\xBF"sv, "\xFF\xFE\0\0"sv, "\0\0\xFE\xFF"sv, "\xFF\xFE"sv, "\xFE\xFF"sv}) {
        if (head.starts_with(mark)) return mark.size();
    }
    return 0;
}

// Hands out the lines of an open list file (ended by CR LF, LF or CR; the last may have no
// ending), reading in blocks. No path is longer than kMaxLine bytes, so a longer line (binary
// junk without line breaks) is handed out marked as too long without being kept in memory.
class ListLines {
  public:
    static constexpr std::size_t kMaxLine = 64 * 1024;

    ListLines(int fd, engine::ProgressState& progress) : m_fd(fd), m_progress(progress) {}

    // Up to `n` bytes from the current position, without taking them.
    std::string_view peek(std::size_t n)
    {
        while (m_buffer.size() - m_pos < n && fill()) {
        }
        return std::string_view(m_buffer).substr(m_pos, n);
    }
    void skip(std::size_t n) { m_pos = std::min(m_buffer.size(), m_pos + n); }

    // The next line without its ending; false at the end of the file (or once the run stops).
    bool next(std::string& line, bool& tooLong)
    {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            const std::string_view rest = std::string_view(m_buffer).substr(m_pos);
            const std::size_t end = rest.find_first_of("\r\n");
            take(line, rest.substr(0, end), tooLong);
            if (end == std::string_view::npos) {
                any = any || !rest.empty();
                m_pos = m_buffer.size();
                if (!fill()) return any;
                continue;
            }
            const bool carriageReturn = rest[end] == '\r';
            m_pos += end + 1;
            if (carriageReturn && !peek(1).empty() && peek(1).front() == '\n') ++m_pos; // CR LF
            return true;
        }
    }

  private:
    static void take(std::string& line, std::string_view piece, bool& tooLong)
    {
        if (tooLong) return;
        if (line.size() + piece.size() > kMaxLine) {
            tooLong = true;
            line.clear();
            return;
        }
        line.append(piece);
    }

    // Reads one more block; false at the end, on an error, or once the running flag is cleared
    // (an endless source must not hold the import).
    bool fill()
    {
        if (m_end) return false;
        if (!stillRunning(m_progress)) {
            m_end = true;
            return false;
        }
        m_buffer.erase(0, m_pos);
        m_pos = 0;
        std::array<char, 64 * 1024> block{};
        for (;;) {
            const ssize_t n = ::read(m_fd, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_end = true;
                return false;
            }
            m_buffer.append(block.data(), static_cast<std::size_t>(n));
            return true;
        }
    }

    int m_fd;
    engine::ProgressState& m_progress;
    std::string m_buffer;
    std::size_t m_pos = 0;
    bool m_end = false;
};

// Bytes no text file holds: NUL and the control characters other than the white space that
// editors write (tab, line feed, vertical tab, form feed, carriage return). A file holding one
// is a picture, an archive, a UTF-16 list or random data, and its "lines" ("/", ".") would name
// whole disks.
bool isBinaryByte(unsigned char b)
{
    return (b < 0x20 && (b < 0x09 || b > 0x0D)) || b == 0x7F;
}

bool holdsBinary(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return isBinaryByte(static_cast<unsigned char>(c)); });
}

// Whether the rest of the file from `offset` is text, read without moving the file's position.
// Only for regular files: a pipe can be read once only.
bool restIsText(int fd, off_t offset)
{
    std::array<char, 64 * 1024> block{};
    for (;;) {
        const ssize_t n = ::pread(fd, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (holdsBinary(std::string_view(block.data(), static_cast<std::size_t>(n)))) return false;
        offset += n;
    }
}

std::string_view trimSpaces(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool isUtf8(std::string_view bytes)
{
    platform::Utf8Check check;
    check.feed(bytes);
    return check.valid();
}

// Whether `path` names something: what it leads to, or a link that leads nowhere (a broken link
// is imported as a folder scan imports it, and fails in its turn).
bool namesSomething(const std::string& path, struct stat& info)
{
    return ::stat(path.c_str(), &info) == 0 || ::lstat(path.c_str(), &info) == 0;
}

// The path a line names: the line as it is when it names something, else, for a line that is
// not UTF-8, the line read as Latin-1 (a list written on another system) when that names
// something. A relative line is taken against the list's own folder (`base`, ending in "/").
// Empty when neither exists.
std::string namedPath(std::string_view line, const std::string& base, struct stat& info)
{
    // A relative line is spelt without its "." and ".." steps, so that the same file reached
    // from two lists is one entry.
    const auto resolved = [&base](std::string_view text) {
        if (text.starts_with('/')) return std::string(text);
        return std::filesystem::path(base + std::string(text)).lexically_normal().string();
    };
    if (std::string path = resolved(line); namesSomething(path, info)) return path;
    if (isUtf8(line)) return {};
    if (std::string path = resolved(platform::latin1ToUtf8(line)); namesSomething(path, info)) return path;
    return {};
}

// One line of a list: adds what it names, returns the number of files added.
int importLine(const AddContext& ctx, FolderScan& scan, std::string_view line, const std::string& base,
               engine::ProgressState& progress)
{
    const std::string_view text = trimSpaces(line);
    if (text.empty()) return 0;
    struct stat info {};
    const std::string path = namedPath(text, base, info);
    if (path.empty()) return 0;
    progress.step();
    if (S_ISDIR(info.st_mode)) return scan.addTreeOnItsFileSystem(withTrailingSlash(path));
    return addFile(ctx, path) ? 1 : 0;
}

// The folder relative lines are taken against: the list file's own, absolute, ending in "/".
std::string listFolder(const std::string& listFile)
{
    std::error_code ec;
    std::string folder = std::filesystem::absolute(listFile, ec).parent_path().string();
    if (ec) folder.clear();
    return withTrailingSlash(folder);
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

int importList(const AddContext& ctx, const std::string& listFile, engine::ProgressState& progress,
               std::string* why)
{
    int added = 0;
    const int fd =
        listFile.find('\0') == std::string::npos ? ::open(listFile.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        ListLines lines(fd, progress);
        lines.skip(byteOrderMarkLength(lines.peek(4)));
        // A file is judged whole before its first line is used; a pipe, which can be read once
        // only, line by line up to the first line that is not text.
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        bool refused = regular && !restIsText(fd, 0);
        if (!refused) {
            const std::string base = listFolder(listFile);
            FolderScan scan(ctx, &progress);
            std::string line;
            bool tooLong = false;
            while (stillRunning(progress) && lines.next(line, tooLong)) {
                if (tooLong) continue;
                if (holdsBinary(line)) {
                    refused = true;
                    break;
                }
                added += importLine(ctx, scan, line, base, progress);
            }
        }
        ::close(fd);
        if (refused && why != nullptr) *why = "not a list file: " + listFile;
    }
    progress.addListed(added);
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
            progress.setIndex(++taken);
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
    progress.addListed(written);
    return written;
}

std::int64_t countListLines(const std::string& listFile)
{
    const int fd = ::open(listFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    std::int64_t feeds = 0;
    std::array<char, 64 * 1024> block{};
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return 0;
        }
        if (got == 0) break;
        feeds += std::count(block.data(), block.data() + got, '\n');
    }
    ::close(fd);
    return feeds + 1;
}

LineImport::LineImport(const AddContext& ctx, std::string base, engine::ProgressState& progress)
    : m_ctx(ctx), m_base(withTrailingSlash(std::move(base))), m_progress(progress),
      m_scan(std::make_unique<FolderScan>(ctx, &progress))
{
}

LineImport::~LineImport() = default;

int LineImport::addLine(std::string_view line)
{
    std::string_view text = trimSpaces(line);
    while (text.starts_with("./"))
        text.remove_prefix(2);
    if (text.empty()) return 0;
    const auto resolved = [this](std::string_view name) {
        return name.starts_with('/') ? std::string(name) : m_base + std::string(name);
    };
    struct stat info {};
    std::string path = resolved(text);
    if (!namesSomething(path, info)) {
        // A line from a system that writes Latin-1 names the file its UTF-8 spelling names here.
        if (platform::isValidUtf8(text)) return 0;
        path = resolved(platform::latin1ToUtf8(text));
        if (!namesSomething(path, info)) return 0;
    }
    m_progress.step();
    const int added = S_ISDIR(info.st_mode) ? m_scan->addTreeOnItsFileSystem(withTrailingSlash(path))
                                            : (addFile(m_ctx, path) ? 1 : 0);
    m_progress.addListed(added);
    return added;
}

} // namespace filelist
