#include "thumbnails/thumbnail_cache.h"

#include "catalogue/product.h"
#include "platform/atomic_file.h"

#include <glib.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// The text of one tEXt key of a loaded PNG; empty when it is absent.
std::string textKey(FIBITMAP* dib, const char* key)
{
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_COMMENTS, dib, key, &tag) || !tag) return {};
    if (FreeImage_GetTagType(tag) != FIDT_ASCII) return {};
    const auto* value = static_cast<const char*>(FreeImage_GetTagValue(tag));
    if (!value) return {};
    return std::string(value, strnlen(value, FreeImage_GetTagLength(tag)));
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

engine::Bitmap readThumbnail(const std::string& root, const SourceFile& file, ThumbSize size)
{
    const std::string path = thumbnailPath(root, file.uri, size);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxThumbnailFileBytes)
        return {};
    // The header and text chunks first: a stale or foreign file is not decoded at all.
    engine::Bitmap header{FreeImage_Load(FIF_PNG, path.c_str(), FIF_LOAD_NOPIXELS)};
    if (!header) return {};
    if (textKey(header.get(), "Thumb::URI") != file.uri) return {};
    if (!readsAsNumber(textKey(header.get(), "Thumb::MTime"), file.mtime)) return {};
    const std::string storedSize = textKey(header.get(), "Thumb::Size");
    if (!storedSize.empty() && file.size >= 0 && !readsAsNumber(storedSize, file.size)) return {};
    const int limit = pixels(size);
    const auto width = static_cast<int>(FreeImage_GetWidth(header.get()));
    const auto height = static_cast<int>(FreeImage_GetHeight(header.get()));
    if (width <= 0 || height <= 0 || width > limit || height > limit) return {};
    engine::Bitmap picture{FreeImage_Load(FIF_PNG, path.c_str(), PNG_DEFAULT)};
    if (!picture || static_cast<int>(FreeImage_GetWidth(picture.get())) != width ||
        static_cast<int>(FreeImage_GetHeight(picture.get())) != height)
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
    const std::string path = failurePath(root, file.uri);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxThumbnailFileBytes)
        return false;
    engine::Bitmap header{FreeImage_Load(FIF_PNG, path.c_str(), FIF_LOAD_NOPIXELS)};
    if (!header) return false;
    const std::string storedSize = textKey(header.get(), "Thumb::Size");
    return textKey(header.get(), "Thumb::URI") == file.uri &&
           readsAsNumber(textKey(header.get(), "Thumb::MTime"), file.mtime) &&
           (storedSize.empty() || file.size < 0 || readsAsNumber(storedSize, file.size));
}

bool isInsideCache(const std::string& root, const std::string& absolutePath)
{
    return !root.empty() && absolutePath.starts_with(root);
}

} // namespace thumbnails
