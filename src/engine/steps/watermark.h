// The watermark: a text box or an image, rendered into a 32-bit overlay with straight alpha,
// turned, cut to fit, placed by one of nine anchors and blended over the picture.
#pragma once

#include "engine/bitmap.h"
#include "engine/decode/loading_limits.h"
#include "engine/failure.h"
#include "engine/pixel_rect.h"
#include "settings/conversion_settings.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Font;
}

namespace engine {

class Decoder;

// The watermark images one worker (or one preview pane) stamps: each decoded once, by the decoder
// helper under the run's limits (the program decodes no file itself), and kept for every file
// after. A file changed on disk since is decoded again. One object serves one thread at a time.
class WatermarkPictures {
  public:
    explicit WatermarkPictures(Decoder& decoder) : m_decoder(decoder) {}

    // The picture of `path` as its decoder stores it, or null with the reason in `why`; owned
    // here and left as it is (the caller copies what it changes).
    [[nodiscard]] FIBITMAP* picture(const std::string& path, const LoadLimits& limits, Failure& why);

  private:
    struct Entry {
        std::string path;
        std::uint64_t maxPixels = 0;
        bool keepDamaged = false;
        std::array<long long, 4> changed{}; // inode, size, modification and change times when decoded
        Bitmap picture;
        Failure failure;
    };
    Decoder& m_decoder;
    std::vector<Entry> m_entries;
};

// The whole width x height picture; with `boundary` 1 and a frame switched on, the part inside
// the frame's bands.
[[nodiscard]] PixelRect watermarkArea(const settings::FrameSettings& frame, settings::Boundary boundary,
                                      int width, int height);

// Cuts an overlay of overlayWidth x overlayHeight to the area less the offsets (keeping its
// top-left part) and places it by `anchor` (an anchor outside the list, from a damaged settings
// file, puts it at the area's corner). Divisions truncate toward zero. A size of 0 or less means
// nothing fits.
[[nodiscard]] PixelRect placeOverlay(const PixelRect& area, int overlayWidth, int overlayHeight,
                                     settings::OverlayAnchor anchor, int offsetX, int offsetY);

// The lines of an expanded watermark text: split at every "%eol%", in any letter case.
[[nodiscard]] std::vector<std::string> splitWatermarkLines(std::string_view text);

// Measured size of one line, in pixels.
struct LineSize {
    int width = 0;
    int height = 0;
};

// Where the lines of a text box go.
struct TextBoxLayout {
    int width = 0;          // box width: text width + 2 x padding
    int height = 0;         // box height: text height + 2 x padding
    int pitch = 0;          // distance between the tops of two lines
    std::vector<int> lineX; // left edge of each line
    std::vector<int> lineY; // top edge of each line
};

// Lays out the lines of a text box. One line sits at (padding, padding) with its own size.
// Several lines are at least 10 x 10 each, one tallest line plus `leading` apart, and aligned
// 0 left, 1 centred, 2 right (other codes: left) within the box.
[[nodiscard]] TextBoxLayout layoutTextBox(std::span<const LineSize> lines, int padding, int leading,
                                          settings::TextAlignment alignment);

// The text box of an already expanded watermark text in `font`, as a 32-bit bitmap with
// straight alpha. Empty when the box has no area or cannot be drawn.
[[nodiscard]] Bitmap renderTextOverlay(std::string_view text, const settings::WatermarkSettings& s,
                                       const platform::Font& font);

// The decoded watermark image `picture` (left unchanged) at `Image Opacity` (and in grey with
// `Image Greyscale`), as a 32-bit bitmap with straight alpha: an image with transparency keeps it,
// any other is blended toward opaque black. Empty when there is no picture or it cannot be converted.
[[nodiscard]] Bitmap renderImageOverlay(FIBITMAP* picture, const settings::WatermarkSettings& s);

// Turns the overlay counter-clockwise by `degrees` when 0 < degrees < 360, onto a larger
// transparent bitmap; other angles leave it as it is. Empty when FreeImage cannot turn it.
[[nodiscard]] Bitmap rotateOverlay(Bitmap overlay, int degrees);

} // namespace engine
