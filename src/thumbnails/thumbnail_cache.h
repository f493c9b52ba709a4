// The thumbnail cache that file managers and image viewers share on freedesktop systems
// ($XDG_CACHE_HOME/thumbnails): one PNG per file, named after the MD5 of the file's URI, whose
// text chunks say which file (Thumb::URI) and which version of it (Thumb::MTime, Thumb::Size) it
// shows. A thumbnail made here serves a file manager and the other way round; one whose file has
// changed since is stale and made again.
#pragma once

#include "engine/bitmap.h"

#include <cstdint>
#include <optional>
#include <string>

namespace engine {
class Decoder;
}

namespace thumbnails {

// The cache's size classes: the longer side of a thumbnail is at most this many pixels.
enum class ThumbSize { Normal = 128, Large = 256 };

[[nodiscard]] constexpr int pixels(ThumbSize size) noexcept
{
    return static_cast<int>(size);
}

// What identifies the version of a file a thumbnail was made from.
struct SourceFile {
    std::string uri;        // file:///... as fileUri() gives it
    std::int64_t mtime = 0; // seconds since 1970, as stat() says
    std::int64_t size = -1; // bytes; -1 when unknown (then not compared)
};

// Where the cache lives: `$XDG_CACHE_HOME/thumbnails/` when that variable holds an absolute path,
// else `$HOME/.cache/thumbnails/`; empty when neither can be had.
[[nodiscard]] std::string cacheRoot();

// The file's URI in the cache's canonical form (file:// and the absolute path, percent-escaped as
// GLib escapes it); empty for a relative path.
[[nodiscard]] std::string fileUri(const std::string& absolutePath);

// Stat of the file, as a SourceFile; empty when it cannot be read.
[[nodiscard]] std::optional<SourceFile> describeFile(const std::string& absolutePath);

// The cache file for `uri` in `root` (which ends in "/"): <root>normal/<md5>.png or large/.
[[nodiscard]] std::string thumbnailPath(const std::string& root, const std::string& uri, ThumbSize size);
// The failure mark for `uri` that this program leaves: <root>fail/pixelvane-<version>/<md5>.png.
[[nodiscard]] std::string failurePath(const std::string& root, const std::string& uri);

// The cached thumbnail of `file` when there is one that was made from this version of the file
// (URI, modification time and, where both know it, size agree); empty otherwise. Its keys are read
// here, its pixels are decoded by `decoder` (the helper: the program decodes no picture).
[[nodiscard]] engine::Bitmap readThumbnail(const std::string& root, const SourceFile& file, ThumbSize size,
                                           engine::Decoder& decoder);

// The picture scaled (never enlarged) to fit the size class, as 8-bit RGB or RGBA; empty when
// the picture cannot be scaled.
[[nodiscard]] engine::Bitmap makeThumbnail(FIBITMAP* picture, ThumbSize size);

// Stores `thumbnail` (already at its size) for `file`, with the keys the cache requires and the
// source's pixel size when known (0 = unknown). The folders are made with mode 0700, the file
// with 0600 and written atomically. 0 or an errno value.
int storeThumbnail(const std::string& root, const SourceFile& file, FIBITMAP* thumbnail, ThumbSize size,
                   int sourceWidth = 0, int sourceHeight = 0);

// Remembers that no thumbnail could be made of this version of `file`, so that it is not tried
// again until the file changes; and asks whether such a mark exists.
int storeFailure(const std::string& root, const SourceFile& file);
[[nodiscard]] bool hasFailure(const std::string& root, const SourceFile& file);

// True for paths inside the cache itself, of which no thumbnails are made.
[[nodiscard]] bool isInsideCache(const std::string& root, const std::string& absolutePath);

} // namespace thumbnails
