#include "thumbnails/thumbnail_cache.h"

#include "catalogue/product.h"
#include "engine/decode/decoder.h"
#include "platform/atomic_file.h"
#include "platform/unix_channel.h"

#include <glib.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace thumbnails {

namespace {

// A thumbnail file larger than this is nobody's thumbnail: it is ignored unread.
constexpr off_t MaxThumbnailFileBytes = 8 << 20;

struct GFreeDeleter {
    void operator()(void* p) const noexcept { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::string md5Name(const std::string& uri)
{
    GString_ hex{g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.data(), static_cast<gssize>(uri.size()))};
    return std::string(hex.get()) + ".png";
}

const char* folderOf(ThumbSize size)
{
    return size == ThumbSize::Large ? "large/" : "normal/";
}

// What a cached thumbnail says of itself, read from its chunks without decoding its pixels (the
// program decodes no picture itself; the cache is written by every program of the user).
struct PngFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::pair<std::string, std::string>> texts; // tEXt and uncompressed iTXt, in order
};

std::uint32_t bigEndian(const unsigned char* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The header and text chunks of the PNG at `path`; empty when it is no PNG or its header is cut
// or damaged. A text chunk whose checksum fails is left out, as libpng leaves it out.
std::optional<PngFacts> readPngFacts(const std::string& path)
{
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxThumbnailFileBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() < 8 + 25 || std::memcmp(data, kSignature, 8) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0 || bigEndian(data + 8) != 13)
        return std::nullopt;
    PngFacts facts;
    facts.width = bigEndian(data + 16);
    facts.height = bigEndian(data + 20);
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
        const std::uint32_t length = bigEndian(data + at);
        if (length > bytes.size() - at - 12) break;
        const unsigned char* type = data + at + 4;
        const std::string_view body(bytes.data() + at + 8, length);
        const std::uint32_t stored = bigEndian(data + at + 8 + length);
        at += 12 + std::size_t{length};
        if (std::memcmp(type, "IEND", 4) == 0) break;
        const bool text = std::memcmp(type, "tEXt", 4) == 0;
        const bool international = std::memcmp(type, "iTXt", 4) == 0;
        if (!text && !international) continue;
        if (crc32(0L, type, static_cast<uInt>(4 + length)) != stored) continue;
        const std::size_t keyEnd = body.find('\0');
        if (keyEnd == std::string_view::npos || keyEnd == 0) continue;
        std::string_view value = body.substr(keyEnd + 1);
        if (international) {
            // Compression flag and method, then a language tag and a translated keyword, each
            // ending in NUL; only uncompressed text is taken.
            if (value.size() < 2 || value[0] != 0) continue;
            value.remove_prefix(2);
            for (int field = 0; field < 2; ++field) {
                const std::size_t end = value.find('\0');
                if (end == std::string_view::npos) {
                    value = {};
                    break;
                }
                value.remove_prefix(end + 1);
            }
        }
        facts.texts.emplace_back(std::string(body.substr(0, keyEnd)), std::string(value));
    }
    return facts;
}

// The text of one key of the PNG; empty when it is absent.
std::string textKey(const PngFacts& facts, const char* key)
{
    for (const auto& [name, value] : facts.texts)
        if (name == key) return value.substr(0, value.find('\0'));
    return {};
}

bool readsAsNumber(const std::string& text, std::int64_t expected)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && value == expected;
}

// Makes `path` and every missing folder above it, new ones with mode 0700 as the cache wants.
int makeFolders(const std::string& path)
{
    std::string built;
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t next = path.find('/', at + 1);
        built = path.substr(0, next == std::string::npos ? path.size() : next);
        at = next == std::string::npos ? path.size() : next;
        if (built.empty() || built == "/") continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

using TextChunks = std::vector<std::pair<std::string, std::string>>;

void appendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// One tEXt chunk (keyword, NUL, text), the form every reader of the cache understands.
void appendTextChunk(std::string& out, const std::string& key, const std::string& value)
{
    std::string body = "tEXt" + key;
    body += '\0';
    body += value;
    appendBigEndian(out, static_cast<std::uint32_t>(body.size() - 4));
    out += body;
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

// Writes `dib` as a PNG at `path` through the atomic writer, readable by the user only, with the
// keys as tEXt chunks right after the header (FreeImage itself would write iTXt). Without syncs: a
// thumbnail lost to a power cut is simply made again.
int writePng(FIBITMAP* dib, const TextChunks& keys, const std::string& path)
{
    const std::string folder = path.substr(0, path.rfind('/'));
    if (const int error = makeFolders(folder)) return error;
    // Text the picture brought along would be written beside the keys, as iTXt.
    FreeImage_SetMetadata(FIMD_COMMENTS, dib, nullptr, nullptr);
    std::unique_ptr<FIMEMORY, decltype(&FreeImage_CloseMemory)> memory{FreeImage_OpenMemory(),
                                                                       FreeImage_CloseMemory};
    if (!memory || !FreeImage_SaveToMemory(FIF_PNG, dib, memory.get(), PNG_Z_DEFAULT_COMPRESSION)) return EIO;
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (!FreeImage_AcquireMemory(memory.get(), &bytes, &size)) return EIO;
    // Signature (8 bytes) and the header chunk (4 + 4 + 13 + 4 bytes) come first in every PNG.
    constexpr DWORD HeaderEnd = 8 + 25;
    if (size < HeaderEnd || std::memcmp(bytes + 12, "IHDR", 4) != 0) return EIO;
    std::string text;
    for (const auto& [key, value] : keys)
        appendTextChunk(text, key, value);
    platform::AtomicWriteOptions options;
    options.syncToDisk = false;
    platform::AtomicFile file(path, options);
    file.write(bytes, HeaderEnd);
    file.write(text);
    file.write(bytes + HeaderEnd, size - HeaderEnd);
    if (!file.temporaryPath().empty() && ::chmod(file.temporaryPath().c_str(), 0600) != 0 &&
        file.error() == 0)
        return errno;
    return file.commit();
}

TextChunks describeSource(const SourceFile& file)
{
    TextChunks keys{{"Thumb::URI", file.uri}, {"Thumb::MTime", std::to_string(file.mtime)}};
    if (file.size >= 0) keys.emplace_back("Thumb::Size", std::to_string(file.size));
    keys.emplace_back("Software", catalogue::appTitle());
    return keys;
}

} // namespace

std::string cacheRoot()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + (std::string_view(xdg).ends_with('/') ? "" : "/") + "thumbnails/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + (std::string_view(home).ends_with('/') ? "" : "/") + ".cache/thumbnails/";
    return {};
}

std::string fileUri(const std::string& absolutePath)
{
    if (absolutePath.empty() || absolutePath[0] != '/') return {};
    GString_ uri{g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr)};
    return uri ? std::string(uri.get()) : std::string{};
}

std::optional<SourceFile> describeFile(const std::string& absolutePath)
{
    struct stat st {};
    if (::stat(absolutePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    SourceFile file;
    file.uri = fileUri(absolutePath);
    if (file.uri.empty()) return std::nullopt;
    file.mtime = st.st_mtim.tv_sec;
    file.size = st.st_size;
    return file;
}

std::string thumbnailPath(const std::string& root, const std::string& uri, ThumbSize size)
{
    return root + folderOf(size) + md5Name(uri);
}

std::string failurePath(const std::string& root, const std::string& uri)
{
    return root + "fail/pixelvane-" + catalogue::versionText() + "/" + md5Name(uri);
}

engine::Bitmap readThumbnail(const std::string& root, const SourceFile& file, ThumbSize size,
                             engine::Decoder& decoder)
{
    const std::string path = thumbnailPath(root, file.uri, size);
    // The header and text chunks first: a stale or foreign file is not decoded at all.
    const std::optional<PngFacts> facts = readPngFacts(path);
    if (!facts) return {};
    if (textKey(*facts, "Thumb::URI") != file.uri) return {};
    if (!readsAsNumber(textKey(*facts, "Thumb::MTime"), file.mtime)) return {};
    const std::string storedSize = textKey(*facts, "Thumb::Size");
    if (!storedSize.empty() && file.size >= 0 && !readsAsNumber(storedSize, file.size)) return {};
    const auto limit = static_cast<std::uint32_t>(pixels(size));
    if (facts->width == 0 || facts->height == 0 || facts->width > limit || facts->height > limit) return {};
    // The pixels come from the decoder helper, held to the size the header gave.
    engine::LoadLimits limits;
    limits.maxPixels = std::uint64_t{facts->width} * facts->height;
    engine::Failure why;
    engine::Bitmap picture = decoder.loadPicture(path, &why, limits);
    if (!picture || FreeImage_GetWidth(picture.get()) != facts->width ||
        FreeImage_GetHeight(picture.get()) != facts->height)
        return {};
    return picture;
}

engine::Bitmap makeThumbnail(FIBITMAP* picture, ThumbSize size)
{
    if (!picture || !FreeImage_HasPixels(picture)) return {};
    engine::Bitmap thumb{FreeImage_MakeThumbnail(picture, pixels(size), TRUE)};
    if (!thumb) return {};
    const unsigned bpp = FreeImage_GetBPP(thumb.get());
    if (FreeImage_GetImageType(thumb.get()) == FIT_BITMAP && (bpp == 24 || bpp == 32)) return thumb;
    return engine::Bitmap{FreeImage_ConvertTo24Bits(thumb.get())};
}

int storeThumbnail(const std::string& root, const SourceFile& file, FIBITMAP* thumbnail, ThumbSize size,
                   int sourceWidth, int sourceHeight)
{
    if (root.empty() || file.uri.empty() || !thumbnail) return EINVAL;
    TextChunks keys = describeSource(file);
    if (sourceWidth > 0 && sourceHeight > 0) {
        keys.emplace_back("Thumb::Image::Width", std::to_string(sourceWidth));
        keys.emplace_back("Thumb::Image::Height", std::to_string(sourceHeight));
    }
    return writePng(thumbnail, keys, thumbnailPath(root, file.uri, size));
}

int storeFailure(const std::string& root, const SourceFile& file)
{
    if (root.empty() || file.uri.empty()) return EINVAL;
    engine::Bitmap mark{FreeImage_Allocate(1, 1, 32)};
    if (!mark) return ENOMEM;
    return writePng(mark.get(), describeSource(file), failurePath(root, file.uri));
}

bool hasFailure(const std::string& root, const SourceFile& file)
{
    const std::optional<PngFacts> facts = readPngFacts(failurePath(root, file.uri));
    if (!facts) return false;
    const std::string storedSize = textKey(*facts, "Thumb::Size");
    return textKey(*facts, "Thumb::URI") == file.uri &&
           readsAsNumber(textKey(*facts, "Thumb::MTime"), file.mtime) &&
           (storedSize.empty() || file.size < 0 || readsAsNumber(storedSize, file.size));
}

bool isInsideCache(const std::string& root, const std::string& absolutePath)
{
    return !root.empty() && absolutePath.starts_with(root);
}

} // namespace thumbnails
