/*
 * Builds a watermark overlay and blends it over the picture. applyWatermark first turns the
 * picture into 24 bits, then renders either the expanded text into a padded box or a decoded image
 * at its opacity, rotates it, finds the area it may cover (the whole picture or the inside of the
 * frame), places it by anchor and offsets, cuts it to that size and composites it with
 * compositeOnto. Text and image overlays both leave the renderers as 32-bit bitmaps with straight
 * alpha, so the placing and blending code is shared. WatermarkPictures keeps each decoded
 * watermark image between files and decodes it again only when the file's stat data changes.
 */
#include "engine/steps/watermark.h"

#include "engine/decode/decoder.h"
#include "engine/decode/library_messages.h"
#include "engine/output/output_encoding.h"
#include "engine/run/naming.h"
#include "engine/steps/overlays.h"
#include "platform/drawing.h"
#include "platform/fonts.h"

#include "platform/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace engine {

namespace {

// The opacity is clamped into the alpha byte, so 300 gives 255 and -5 gives 0.
platform::Rgba colourWithOpacity(const settings::Color& colour, int opacity)
{
    const settings::Rgb c = colour.rgb();
    return platform::Rgba{c.r, c.g, c.b, static_cast<std::uint8_t>(std::clamp(opacity, 0, 255))};
}

// Case-insensitive match of the five-character marker starting at `at`; splitWatermarkLines skips
// exactly those five characters.
bool startsWithEol(std::string_view text, std::size_t at)
{
    return platform::startsWithIgnoreCase(text.substr(at), "%eol%");
}

// The placement of the kind in hand: the text one for a text watermark, the image one otherwise.
const settings::OverlayPlacement& placementFor(const settings::WatermarkSettings& s)
{
    return s.doWatermark == settings::WatermarkKind::Text ? s.textPlacement : s.imagePlacement;
}

// The anchor's column (0 left, 1 centre, 2 right) and row (0 top, 1 middle, 2 bottom).
struct AnchorCell {
    int column, row;
};

// Maps the nine anchors onto a 3 x 3 grid so placeOverlay can treat each column and row with one
// formula.
std::optional<AnchorCell> anchorCell(settings::OverlayAnchor anchor)
{
    using settings::OverlayAnchor;
    switch (anchor) {
    case OverlayAnchor::TopLeft:
        return AnchorCell{0, 0};
    case OverlayAnchor::TopCenter:
        return AnchorCell{1, 0};
    case OverlayAnchor::TopRight:
        return AnchorCell{2, 0};
    case OverlayAnchor::MiddleLeft:
        return AnchorCell{0, 1};
    case OverlayAnchor::MiddleCenter:
        return AnchorCell{1, 1};
    case OverlayAnchor::MiddleRight:
        return AnchorCell{2, 1};
    case OverlayAnchor::BottomLeft:
        return AnchorCell{0, 2};
    case OverlayAnchor::BottomCenter:
        return AnchorCell{1, 2};
    case OverlayAnchor::BottomRight:
        return AnchorCell{2, 2};
    }
    return std::nullopt; // an anchor no settings file should hold
}

} // namespace

// Inside the frame the area shrinks by each solid band: a 200-wide picture with 10-pixel left and
// right bands gives x 10 and width 180. Bands wider than the picture give a width of 0 or less,
// and applyWatermark then draws nothing.
PixelRect watermarkArea(const settings::FrameSettings& frame, settings::Boundary boundary, int width,
                        int height)
{
    if (boundary != settings::Boundary::Frame || frame.doFrame == settings::FrameKind::None)
        return PixelRect{0, 0, width, height};
    return PixelRect{frame.solidLeft, frame.solidTop, width - frame.solidLeft - frame.solidRight,
                     height - frame.solidTop - frame.solidBottom};
}

PixelRect placeOverlay(const PixelRect& area, int overlayWidth, int overlayHeight,
                       settings::OverlayAnchor anchor, int offsetX, int offsetY)
{
    // The offsets shrink the room on every anchor, but they only move the overlay on the left/top
    // and right/bottom anchors; centred columns and rows ignore them. Example: W 400, overlay 100,
    // X 20 gives w 100, centre x (400-100)/2 = 150, right x 400-100-20 = 280.
    const int W = area.width, H = area.height, X = offsetX, Y = offsetY;
    const int w = std::min(overlayWidth, W - X);
    const int h = std::min(overlayHeight, H - Y);
    const std::optional<AnchorCell> cell = anchorCell(anchor);
    // An unknown anchor lands on the area's own corner with no offset applied.
    if (!cell) return PixelRect{area.x, area.y, w, h};
    const int column = cell->column, row = cell->row;
    const int x = column == 0 ? X : column == 1 ? (W - w) / 2 : W - w - X;
    const int y = row == 0 ? Y : row == 1 ? (H - h) / 2 : H - h - Y;
    return PixelRect{area.x + x, area.y + y, w, h};
}

std::vector<std::string> splitWatermarkLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a%EOL%b" gives "a" and "b"; an empty text or a trailing marker gives an empty line, so
    // there is always at least one line.
    for (std::size_t i = 0; i < text.size();) {
        if (startsWithEol(text, i)) {
            lines.emplace_back(text.substr(start, i - start));
            i += 5;
            start = i;
        } else {
            ++i;
        }
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

// Example with widths 50 and 80, heights 12 and 14, padding 4, leading 2: pitch 16, box 88 x 54,
// lines at y 4 and 20. Centred, the 50-wide line gets x lround(38 / 2.0) = 19; right-aligned it
// gets 88-50-4 = 34.
TextBoxLayout layoutTextBox(std::span<const LineSize> lines, int padding, int leading,
                            settings::TextAlignment alignment)
{
    TextBoxLayout box;
    if (lines.empty()) return box;
    // A single line keeps its measured size exactly, without the 10-pixel minimum that several
    // lines get.
    if (lines.size() == 1) {
        box.width = lines[0].width + 2 * padding;
        box.height = lines[0].height + 2 * padding;
        box.pitch = lines[0].height + leading;
        box.lineX = {padding};
        box.lineY = {padding};
        return box;
    }
    int textWidth = 10, lineHeight = 10;
    for (const LineSize& l : lines) {
        textWidth = std::max(textWidth, l.width);
        lineHeight = std::max(lineHeight, l.height);
    }
    const int breaks = static_cast<int>(lines.size()) - 1;
    box.pitch = lineHeight + leading;
    box.width = textWidth + 2 * padding;
    box.height = lineHeight + breaks * box.pitch + 2 * padding;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lw = lines[i].width;
        int x = padding;
        if (alignment == settings::TextAlignment::Center)
            x = static_cast<int>(std::lround((box.width - lw) / 2.0));
        else if (alignment == settings::TextAlignment::Right)
            x = box.width - lw - padding;
        box.lineX.push_back(x);
        box.lineY.push_back(padding + static_cast<int>(i) * box.pitch);
    }
    return box;
}

Bitmap renderTextOverlay(std::string_view text, const settings::WatermarkSettings& s,
                         const platform::Font& font)
{
    using platform::TextRendering;
    const TextRendering rendering = s.textAntialiasing ? TextRendering::Antialiased : TextRendering::Aliased;
    const std::vector<std::string> lines = splitWatermarkLines(text);
    std::vector<LineSize> sizes;
    sizes.reserve(lines.size());
    for (const std::string& line : lines) {
        const platform::TextExtent e = platform::measureText(font, line, rendering);
        // Vector text is aligned by its outline width rounded to whole pixels.
        const int width =
            rendering == TextRendering::Antialiased ? static_cast<int>(std::lround(e.exactWidth)) : e.width;
        sizes.push_back(LineSize{width, e.height});
    }
    const TextBoxLayout box = layoutTextBox(sizes, s.textPadding, s.fontLeading, s.textAlignment);
    // A box beyond 64 megapixels (a huge font size by mistake) would need gigabytes of drawing
    // memory for a watermark that cannot fit any picture; leave it out instead.
    constexpr long long kMaxBoxPixels = 1LL << 26;
    // 1 << 26 is 64 Mi pixels; the product is taken in long long so a huge box cannot overflow
    // int.
    if (box.width <= 0 || box.height <= 0 || static_cast<long long>(box.width) * box.height > kMaxBoxPixels)
        return {};

    const platform::Rgba back = colourWithOpacity(s.backColor, s.backOpacity);
    const platform::Rgba fore = colourWithOpacity(s.fontColor, s.textOpacity);
    // The result canvas is allocated before either path so that both draw into it and return it
    // the same way.
    platform::Canvas overlay(box.width, box.height);
    if (!overlay.valid()) return {};

    if (rendering == TextRendering::Aliased) {
        // Written straight into the pixels: the box in the back colour, the glyphs in the font
        // colour, each with its own opacity and no blending between them.
        overlay.fill(back);
        for (std::size_t i = 0; i < lines.size(); ++i)
            overlay.drawText(font, lines[i], box.lineX[i], box.lineY[i], fore, rendering, &back);
        return bitmapFromCanvas(overlay);
    }

    // Box and text are drawn opaque on layers of their own and then laid down at their opacities.
    platform::Canvas boxLayer(box.width, box.height);
    platform::Canvas textLayer(box.width, box.height);
    if (!boxLayer.valid() || !textLayer.valid()) return {};
    // Both layers are drawn fully opaque so antialiased glyph edges are not faded twice; each
    // opacity is applied once, when the layer is laid down.
    boxLayer.fill(platform::Rgba{back.r, back.g, back.b, 255});
    const platform::Rgba opaqueFore{fore.r, fore.g, fore.b, 255};
    for (std::size_t i = 0; i < lines.size(); ++i)
        textLayer.drawText(font, lines[i], box.lineX[i], box.lineY[i], opaqueFore, rendering);
    // The box goes down before the text so the glyphs end up on top of it.
    overlay.drawCanvas(boxLayer, back.a);
    overlay.drawCanvas(textLayer, fore.a);
    return bitmapFromCanvas(overlay);
}

FIBITMAP* WatermarkPictures::picture(const std::string& path, const LoadLimits& limits, Failure& why)
{
    // The file's identity and version: a replaced or rewritten file is decoded again.
    struct stat info {};
    // When stat fails the key stays all -1, so a file that cannot be examined is decoded once and
    // then reused for as long as stat keeps failing.
    std::array<long long, 4> changed{-1, -1, -1, -1};
    if (::stat(path.c_str(), &info) == 0)
        changed = {static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
                   info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                   info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
    // An entry matches only for the same path and the same pixel and damage limits, so one path
    // loaded under different limits gets separate entries.
    const auto same = [&](const Entry& e) {
        return e.path == path && e.maxPixels == limits.maxPixels && e.keepDamaged == limits.keepDamaged;
    };
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), same);
    if (entry == m_entries.end() || entry->changed != changed) {
        if (entry == m_entries.end())
            entry = m_entries.insert(m_entries.end(), Entry{path, limits.maxPixels, limits.keepDamaged});
        entry->changed = changed;
        entry->failure = Failure{};
        entry->picture.reset(); // the older picture goes before the new one is decoded
        // The preview resize is dropped because the cache key holds only maxPixels and
        // keepDamaged; a picture shrunk for one preview must not be handed out at another size.
        LoadLimits whole = limits;
        whole.previewResize.reset();
        entry->picture = m_decoder.loadPicture(path, &entry->failure, whole);
        // A decode that returns nothing yet reports no failure is given a reason, so `why` always
        // explains a null result.
        if (!entry->picture && entry->failure.ok()) entry->failure.kind = FailureKind::UnknownFormat;
        if (entry->failure.failed() && libraryMessagesShown())
            writeLibraryText("Watermark image " + path + ": " + describe(entry->failure) + "\n");
    }
    // A failed decode is remembered along with its reason, and the file is not tried again until
    // its stat data changes.
    why = entry->failure;
    return entry->picture.get();
}

Bitmap renderImageOverlay(FIBITMAP* picture, const settings::WatermarkSettings& s)
{
    if (!picture || !FreeImage_HasPixels(picture)) return {};
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(picture);
    // A palette image with a transparent entry has transparency too, not only 32-bit ones.
    const bool hasAlpha = (type == FIT_BITMAP && FreeImage_GetBPP(picture) == 32) || type == FIT_RGBA16 ||
                          type == FIT_RGBAF || FreeImage_IsTransparent(picture);
    Bitmap standard;
    // Float and other non-standard types are first scaled to 8 bits per channel; 16-bit RGB and
    // RGBA are passed straight to the 32-bit conversion.
    if (type != FIT_BITMAP && type != FIT_RGB16 && type != FIT_RGBA16) {
        standard.reset(FreeImage_ConvertToStandardType(picture, TRUE));
        if (!standard) return {};
    }
    // A copy in any case: the decoded picture serves every file of the run.
    Bitmap pixels(FreeImage_ConvertTo32Bits(standard ? standard.get() : picture));
    if (!pixels) return {};
    // The intermediate conversion is freed as soon as the 32-bit copy exists, so both are not kept
    // through the pixel loop.
    standard.reset();

    const int opacity = std::clamp(s.imageOpacity, 0, 255);
    const unsigned w = FreeImage_GetWidth(pixels.get());
    const unsigned h = FreeImage_GetHeight(pixels.get());
    for (unsigned y = 0; y < h; ++y) {
        BYTE* p = FreeImage_GetScanLine(pixels.get(), static_cast<int>(y));
        for (unsigned x = 0; x < w; ++x, p += 4) {
            unsigned r = p[FI_RGBA_RED], g = p[FI_RGBA_GREEN], b = p[FI_RGBA_BLUE];
            const unsigned a = hasAlpha ? p[FI_RGBA_ALPHA] : 255;
            // The weights add up to 256, so white stays white: 256 * 255 / 256 = 255.
            if (s.imageGreyscale) r = g = b = (77 * r + 150 * g + 29 * b) / 256;
            // Coverage is rounded: alpha 255 at opacity 128 gives (32640 + 127) / 255 = 128.
            const unsigned drawn = (a * opacity + 127) / 255;
            if (hasAlpha) {
                // Over a transparent canvas the colour stays and only the coverage changes.
                if (drawn == 0) r = g = b = 0;
                p[FI_RGBA_ALPHA] = static_cast<BYTE>(drawn);
            } else {
                // Over opaque black: the colour fades toward black and the pixel stays opaque.
                r = (r * drawn + 127) / 255;
                g = (g * drawn + 127) / 255;
                b = (b * drawn + 127) / 255;
                p[FI_RGBA_ALPHA] = 255;
            }
            p[FI_RGBA_RED] = static_cast<BYTE>(r);
            p[FI_RGBA_GREEN] = static_cast<BYTE>(g);
            p[FI_RGBA_BLUE] = static_cast<BYTE>(b);
        }
    }
    return pixels;
}

Bitmap rotateOverlay(Bitmap overlay, int degrees)
{
    // An angle of 0, a negative angle or a full turn or more returns the overlay unrotated.
    if (!overlay || degrees <= 0 || degrees >= 360) return overlay;
    return Bitmap(FreeImage_Rotate(overlay.get(), static_cast<double>(degrees), nullptr));
}

Bitmap applyWatermark(Bitmap image, const OverlayContext& ctx)
{
    const settings::WatermarkSettings& s = ctx.settings.watermark;
    const settings::WatermarkKind kind = s.doWatermark;
    if (!image || kind == settings::WatermarkKind::None) return image;
    // The conversion comes first, so even a missing font or image returns a 24-bit picture once
    // the watermark is switched on.
    image = convertTo24Bits(std::move(image));
    if (!image) return image;

    Bitmap overlay;
    if (kind == settings::WatermarkKind::Text) {
        const platform::Font* font = ctx.fonts ? ctx.fonts->font(platform::kWatermarkFontSlot) : nullptr;
        if (!font) return image;
        const std::string text = expandWatermarkText(s.text, TokenSource{ctx.job, ctx.current, ctx.counters});
        overlay = renderTextOverlay(text, s, *font);
    } else if (kind == settings::WatermarkKind::Image && ctx.watermarks && !s.image.empty()) {
        // An image that gives no picture leaves the picture without a watermark, as a missing
        // font does; the reason shows in a debug run.
        Failure why;
        overlay =
            renderImageOverlay(ctx.watermarks->picture(s.image, loadLimits(ctx.settings.advanced), why), s);
    }
    const settings::OverlayPlacement& p = placementFor(s);
    // The overlay is rotated before it is placed, so the anchor and the cut apply to the rotated
    // size.
    overlay = rotateOverlay(std::move(overlay), p.rotation);
    if (!overlay) return image;

    // The bitmap's own size rules, should it ever differ from the size recorded after resizing.
    const int W = static_cast<int>(FreeImage_GetWidth(image.get()));
    const int H = static_cast<int>(FreeImage_GetHeight(image.get()));
    const PixelRect area = watermarkArea(ctx.settings.frame, p.boundary, W, H);
    const int ow = static_cast<int>(FreeImage_GetWidth(overlay.get()));
    const int oh = static_cast<int>(FreeImage_GetHeight(overlay.get()));
    const PixelRect at = placeOverlay(area, ow, oh, p.position, p.xOffset, p.yOffset);
    if (at.width <= 0 || at.height <= 0) return image;
    // FreeImage_Copy takes left, top, right and bottom, so (0, 0, w, h) keeps the overlay's
    // top-left w x h part.
    if (at.width != ow || at.height != oh) {
        overlay.reset(FreeImage_Copy(overlay.get(), 0, 0, at.width, at.height));
        if (!overlay) return image;
    }
    // An empty bitmap is how a failed blend is reported; every other way out of this step returns
    // the picture.
    if (!compositeOnto(image.get(), overlay.get(), at.x, at.y)) return {};
    return image;
}

} // namespace engine
