// Metadata of the picture in hand: a holder that carries FreeImage's metadata across the steps
// that replace the bitmap, and the copy of the source file's EXIF, IPTC and XMP into the written
// file (FreeImage keeps only part of a RAW's EXIF; the capture time, for one, is lost).
#pragma once

#include "engine/bitmap.h"
#include "engine/failure.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace engine {

// A 10 x 10 bitmap that only holds metadata: every model of the source bitmap is cloned into it,
// and later back onto the final bitmap. Empty (and restoring does nothing) when allocation fails.
class MetadataHolder {
  public:
    explicit MetadataHolder(FIBITMAP* source);
    void restoreTo(FIBITMAP* target) const;

  private:
    Bitmap m_holder;
};

// The EXIF orientation (1..8) stored in the file at `path`; 1 when there is none or the file
// cannot be read.
[[nodiscard]] int readOrientation(const std::string& path) noexcept;

// An encoded image file in memory.
using EncodedFile = std::span<const unsigned char>;

// Copies the EXIF, IPTC and XMP of `sourcePath` into the encoded image file `encoded`, leaving out
// what describes the source's own storage (strips, tiles, sub-images, thumbnails, raw-format
// tags), with the orientation set to upright and the pixel size set to `width` x `height`.
// Metadata that the encoder already wrote is corrected the same way. Then calls `write` once:
// with the file holding the copied metadata, or with `encoded` unchanged when there was nothing
// to copy or the metadata could not go in (that is no error of the file). Returns what `write`
// returned; nothing is written to disk here.
[[nodiscard]] Failure writeWithSourceMetadata(const std::string& sourcePath, EncodedFile encoded, int width,
                                              int height, const std::function<Failure(EncodedFile)>& write);

// The file writeWithSourceMetadata would write, kept for a write later: `bytes` are the file with
// the copied metadata and stay valid while `owner` lives, or `encoded` itself (no owner) when
// nothing went in.
struct FileWithMetadata {
    EncodedFile bytes;
    std::shared_ptr<void> owner;
};
[[nodiscard]] FileWithMetadata withSourceMetadata(const std::string& sourcePath, EncodedFile encoded,
                                                  int width, int height);

// The source's metadata as the encoders of containers Exiv2 cannot write (AVIF, JPEG XL) take it:
// the EXIF as a TIFF structure ("II*\0" first) and the XMP packet, chosen and corrected as
// withSourceMetadata does (upright, `width` x `height`). IPTC has no place there and is left out.
// Both empty when the source has none or cannot be read.
struct MetadataBlocks {
    std::vector<unsigned char> exif;
    std::string xmp;
};
[[nodiscard]] MetadataBlocks sourceMetadataBlocks(const std::string& sourcePath, int width,
                                                  int height) noexcept;

} // namespace engine
