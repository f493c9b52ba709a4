/*
 * Builds small FreeImage bitmaps for colour tests and reads pixels back as settings::Rgb. Each
 * builder wraps a freshly allocated FIBITMAP in engine::Bitmap and fills it with one colour, a
 * pattern derived from position, a constant 16-bit RGB value or a palettised grey ramp. pixelAt
 * and samePixels read images of 8 bits or fewer through their palette and deeper ones by pixel
 * colour, so images of different depths can be compared.
 */
#include "support/colour_fixtures.h"

namespace fixtures {

engine::Bitmap solidBitmap(int width, int height, int bpp, settings::Rgb colour)
{
    engine::Bitmap image(FreeImage_Allocate(width, height, bpp));
    // A failed allocation is returned as the empty bitmap instead of being filled.
    if (!image) return image;
    // RGBQUAD's fields are blue, green, red, reserved, hence the reversed order.
    RGBQUAD q{colour.b, colour.g, colour.r, 255};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            FreeImage_SetPixelColor(image.get(), x, y, &q);
    return image;
}

engine::Bitmap patternBitmap(int width, int height)
{
    engine::Bitmap image(FreeImage_Allocate(width, height, 24));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Channels depend on position and wrap modulo 256 through the BYTE casts: at x=3, y=2
            // blue is 5, green 16 and red 16.
            RGBQUAD q{static_cast<BYTE>(x + y), static_cast<BYTE>(7 * y + 2), static_cast<BYTE>(5 * x + 1),
                      0};
            FreeImage_SetPixelColor(image.get(), x, y, &q);
        }
    return image;
}

engine::Bitmap rgb16Bitmap(int width, int height, std::uint16_t r, std::uint16_t g, std::uint16_t b)
{
    engine::Bitmap image(FreeImage_AllocateT(FIT_RGB16, width, height, 48));
    for (int y = 0; y < height; ++y) {
        // A scanline of an FIT_RGB16 image is an array of FIRGB16 (red, green, blue), so rows are
        // filled directly.
        auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(image.get(), y));
        for (int x = 0; x < width; ++x)
            row[x] = FIRGB16{r, g, b};
    }
    return image;
}

engine::Bitmap greyRamp(int height, std::initializer_list<std::uint8_t> levels)
{
    // One column per level: {0, 128, 255} gives a 3-pixel-wide image whose rows all read 0, 128,
    // 255.
    const int width = static_cast<int>(levels.size());
    engine::Bitmap image(FreeImage_Allocate(width, height, 8));
    RGBQUAD* palette = FreeImage_GetPalette(image.get());
    // An identity grey palette makes each 8-bit index equal to its grey level when pixelAt reads
    // it back.
    for (int i = 0; i < 256; ++i)
        palette[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), y);
        int x = 0;
        for (std::uint8_t level : levels)
            row[x++] = level;
    }
    return image;
}

settings::Rgb pixelAt(FIBITMAP* image, int x, int y)
{
    RGBQUAD q{};
    // Palettised images store indices, so the colour is looked up in the palette; deeper images
    // are read directly.
    if (FreeImage_GetBPP(image) <= 8) {
        BYTE index = 0;
        FreeImage_GetPixelIndex(image, x, y, &index);
        q = FreeImage_GetPalette(image)[index];
    } else {
        FreeImage_GetPixelColor(image, x, y, &q);
    }
    return {q.rgbRed, q.rgbGreen, q.rgbBlue};
}

bool samePixels(FIBITMAP* a, FIBITMAP* b)
{
    // Sizes are compared first; pixels then compare by RGB only, so bit depth and palette do not
    // matter.
    const int w = static_cast<int>(FreeImage_GetWidth(a));
    const int h = static_cast<int>(FreeImage_GetHeight(a));
    if (w != static_cast<int>(FreeImage_GetWidth(b)) || h != static_cast<int>(FreeImage_GetHeight(b)))
        return false;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (!(pixelAt(a, x, y) == pixelAt(b, x, y))) return false;
    return true;
}

} // namespace fixtures
