// The drawing module: Canvas surfaces, text and font matching over Cairo, Pango and fontconfig
// (platform/drawing_backend.h). Loaded by the program on the first drawing a run makes.
#include "platform/drawing_backend.h"
#include "platform/module.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pango.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Font sizes are points on a 96 pixels-per-inch screen, as the settings have always meant them.
constexpr double kDotsPerInch = 96.0;
// Cairo's own limit for image surfaces.
constexpr int kMaxSide = 32767;

// Clamps first, then scales to Cairo's 0–1 range: 128 gives about 0.502, 300 gives 1.0 and -5
// gives 0.
double unit(int value)
{
    return std::clamp(value, 0, 255) / 255.0;
}

// Each 0–255 channel is divided by 255. Cairo takes straight (not premultiplied) colour here and
// premultiplies it itself.
void setSource(cairo_t* cr, Rgba c)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// Pango wants valid UTF-8; a stray byte from an old settings file becomes U+FFFD instead of a
// warning on the console.
std::string validUtf8(std::string_view text)
{
    // The length is passed, so the view need not end in a nul. GLib returns a new nul-terminated
    // copy.
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    // The GLib copy is freed once it has been copied into the std::string.
    g_free(valid);
    return out;
}

// Drops the layout's reference when the owning unique_ptr goes out of scope.
struct LayoutDeleter {
    void operator()(PangoLayout* l) const noexcept { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// Builds a one-line layout tied to `cr` at 96 dpi, so a 12-point font is 12 × 96 / 72 = 16 pixels.
Layout makeLayout(cairo_t* cr, const Font& font, std::string_view text, TextRendering rendering)
{
    Layout layout(pango_cairo_create_layout(cr));
    PangoContext* context = pango_layout_get_context(layout.get());
    pango_cairo_context_set_resolution(context, kDotsPerInch);

    cairo_font_options_t* options = cairo_font_options_create();
    // Aliased text uses no smoothing, full hinting and hinted metrics, so glyph outlines and
    // advances snap to the pixel grid.
    if (rendering == TextRendering::Aliased) {
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    } else {
        // Outlines as designed: no grid fitting, fractional advances.
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        // Glyph positions are also kept fractional rather than rounded to whole pixels.
        pango_context_set_round_glyph_positions(context, FALSE);
    }
    pango_cairo_context_set_font_options(context, options);
    // Pango keeps a copy of the options, so they can be destroyed at once.
    cairo_font_options_destroy(options);
    // Without this call the layout would keep metrics computed before the resolution and options
    // were set.
    pango_layout_context_changed(layout.get());

    // font.face() holds the PangoFontDescription that newFace made, stored as an untyped pointer.
    pango_layout_set_font_description(layout.get(), static_cast<const PangoFontDescription*>(font.face()));
    // Newlines are not treated as paragraph breaks here; a glyph is shown for them, so the text
    // stays on one line.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    const FontRequest& request = font.request();
    if (request.underline || request.strikethrough) {
        // New attributes span the whole text. The layout takes its own reference, so the list is
        // unreferenced right after.
        PangoAttrList* attrs = pango_attr_list_new();
        if (request.underline)
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (request.strikethrough) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
    }
    const std::string valid = validUtf8(text);
    pango_layout_set_text(layout.get(), valid.c_str(), static_cast<int>(valid.size()));
    return layout;
}

// Measures the logical rectangle, not the ink. Converting with the inclusive rounding widens it to
// whole pixels: a logical width of 10.4 pixels from x 0 gives a pixel width of 11, while the third
// field keeps 10.4.
TextExtent extentOf(PangoLayout* layout)
{
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    PangoRectangle pixels = logical;
    pango_extents_to_pixels(&pixels, nullptr);
    return TextExtent{pixels.width, pixels.height, static_cast<double>(logical.width) / PANGO_SCALE};
}

// Straight value of a premultiplied channel, round(c * 255 / a), looked up by [a][c].
const std::uint8_t* unpremultiplyTable()
{
    // The table is built once, on the first call. Row a = 0 and entries with c > a stay 0, since a
    // valid premultiplied channel never exceeds its alpha. For example, a = 128 and c = 64 gives
    // (16320 + 64) / 128 = 128.
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> t(256 * 256, 0);
        for (unsigned a = 1; a < 256; ++a)
            for (unsigned c = 0; c <= a; ++c)
                t[a * 256 + c] = static_cast<std::uint8_t>((c * 255 + a / 2) / a);
        return t;
    }();
    return table.data();
}

// A drawing context whose coordinates are those of the whole drawing, not of this canvas.
struct Context {
    // Shifting by minus the origin places whole-drawing coordinates onto this canvas. With origin
    // (100, 50), the point (110, 60) lands on pixel (10, 10). A fresh context per call means
    // operator and antialias changes never carry over.
    Context(cairo_surface_t* surface, int originX, int originY) : cr(cairo_create(surface))
    {
        cairo_translate(cr, -originX, -originY);
    }
    ~Context() { cairo_destroy(cr); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    cairo_t* cr;
};

// Owns one ARGB32 image surface, destroyed with it. m_width is the number of pixels
// copyStraightRow writes per row.
class CairoSurface final : public CanvasSurface {
  public:
    CairoSurface(cairo_surface_t* surface, int width, int height, int originX, int originY)
        : m_surface(surface), m_width(width), m_height(height), m_originX(originX), m_originY(originY)
    {
    }
    ~CairoSurface() override { cairo_surface_destroy(m_surface); }
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;

    void fill(Rgba colour) override
    {
        // fill ignores the origin and uses SOURCE, so every pixel, alpha included, is replaced
        // rather than blended.
        Context c(m_surface, 0, 0);
        cairo_set_operator(c.cr, CAIRO_OPERATOR_SOURCE);
        setSource(c.cr, colour);
        cairo_paint(c.cr);
    }

    void fillRect(double x, double y, double w, double h, Rgba colour, bool antialias) override
    {
        Context c(m_surface, m_originX, m_originY);
        // Otherwise Cairo's default antialiasing applies.
        if (!antialias) cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
        setSource(c.cr, colour);
        cairo_rectangle(c.cr, x, y, w, h);
        cairo_fill(c.cr);
    }

    void fillPolygon(std::span<const Point> points, Rgba colour, bool antialias) override
    {
        Context c(m_surface, m_originX, m_originY);
        if (!antialias) cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
        setSource(c.cr, colour);
        // At least one point is required, since points[0] is read unconditionally.
        cairo_move_to(c.cr, points[0].x, points[0].y);
        for (std::size_t i = 1; i < points.size(); ++i)
            cairo_line_to(c.cr, points[i].x, points[i].y);
        // The last point joins the first, and Cairo's default nonzero winding rule decides what is
        // inside.
        cairo_close_path(c.cr);
        cairo_fill(c.cr);
    }

    void drawSurface(const CanvasSurface& source, int opacity) override
    {
        // The source must come from this module's newSurface.
        const auto& from = static_cast<const CairoSurface&>(source);
        Context c(m_surface, m_originX, m_originY);
        // The source sits at its own origin in drawing coordinates. With this canvas at (0, 0) and
        // the source at (20, 30), the source's first pixel lands at (20, 30).
        cairo_set_source_surface(c.cr, from.m_surface, from.m_originX, from.m_originY);
        // Opacity is 0–255, clamped: 255 is opaque and 0 draws nothing.
        cairo_paint_with_alpha(c.cr, unit(opacity));
    }

    void drawText(const Font& font, std::string_view text, double x, double y, Rgba colour,
                  TextRendering rendering, const Rgba* cellBackground) override
    {
        Context c(m_surface, m_originX, m_originY);
        Layout layout = makeLayout(c.cr, font, text, rendering);
        PangoRectangle logical;
        pango_layout_get_extents(layout.get(), nullptr, &logical);
        // Subtracting the logical rectangle's offset makes (x, y) its top-left corner.
        const double left = x - static_cast<double>(logical.x) / PANGO_SCALE;
        const double top = y - static_cast<double>(logical.y) / PANGO_SCALE;

        if (rendering == TextRendering::Aliased) {
            // Every covered pixel takes the colour as given, alpha included, like text written
            // straight into the pixels of a bitmap.
            cairo_set_antialias(c.cr, CAIRO_ANTIALIAS_NONE);
            cairo_set_operator(c.cr, CAIRO_OPERATOR_SOURCE);
            // The background cell starts at the rounded position and takes the whole-pixel size
            // from extentOf. SOURCE makes it replace the pixels underneath.
            if (cellBackground) {
                const TextExtent cell = extentOf(layout.get());
                setSource(c.cr, *cellBackground);
                cairo_rectangle(c.cr, std::round(x), std::round(y), cell.width, cell.height);
                cairo_fill(c.cr);
            }
            // Rounding places aliased glyphs on whole pixels, matching the hinting.
            cairo_move_to(c.cr, std::round(left), std::round(top));
        } else {
            cairo_move_to(c.cr, left, top);
        }
        setSource(c.cr, colour);
        // The text is drawn with SOURCE for aliased text and with Cairo's default OVER otherwise.
        pango_cairo_show_layout(c.cr, layout.get());
    }

    void copyStraightRow(int y, std::uint8_t* dst, ChannelOrder order) const override
    {
        // Flushing first makes any pending drawing visible in the pixel memory.
        cairo_surface_flush(m_surface);
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        // Cairo keeps native-endian 32-bit words 0xAARRGGBB with the colour premultiplied.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* straight = unpremultiplyTable();
        // Writes 4 × m_width bytes into dst, placing each channel at the byte index `order` gives.
        // `y` must be a row of this surface.
        for (int x = 0; x < m_width; ++x, dst += 4) {
            const std::uint32_t p = row[x];
            const std::uint32_t a = p >> 24;
            // A fully transparent pixel becomes all zeros, colour included.
            if (a == 0) {
                dst[order.r] = dst[order.g] = dst[order.b] = dst[order.a] = 0;
            } else if (a == 255) {
                dst[order.r] = static_cast<std::uint8_t>(p >> 16);
                dst[order.g] = static_cast<std::uint8_t>(p >> 8);
                dst[order.b] = static_cast<std::uint8_t>(p);
                dst[order.a] = 255;
            } else {
                // For example, p = 0x80404040 has a = 128 and channels of 64, giving 128, 128, 128
                // with alpha 128.
                const std::uint8_t* byAlpha = straight + a * 256;
                dst[order.r] = byAlpha[(p >> 16) & 0xFF];
                dst[order.g] = byAlpha[(p >> 8) & 0xFF];
                dst[order.b] = byAlpha[p & 0xFF];
                dst[order.a] = static_cast<std::uint8_t>(a);
            }
        }
    }

  private:
    cairo_surface_t* m_surface;
    int m_width;
    int m_height;
    int m_originX;
    int m_originY;
};

struct PatternDeleter {
    void operator()(FcPattern* p) const noexcept { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Holds no state; each call works only on its arguments.
class CairoDrawing final : public DrawingBackend {
  public:
    // Runs fontconfig's substitution on `family`, records the strongly bound family names as
    // aliases, then records every family name of the best match.
    bool matchFont(const std::string& family, FontMatch& found) const override
    {
        // FcInit runs on every call; false means the configuration could not be loaded.
        if (!FcInit()) return false;
        Pattern pattern(FcPatternCreate());
        if (!pattern) return false;
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // A null configuration means the current one.
        if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return false;
        // Fills in properties the pattern lacks, such as size and weight, before matching.
        FcDefaultSubstitute(pattern.get());

        // The configuration binds real aliases strongly (binding="same" or "strong"); the generic
        // fallback it appends for every unknown name is bound weakly.
        FcPatternIter it;
        FcPatternIterStart(pattern.get(), &it);
        if (FcPatternFindIter(pattern.get(), &it, FC_FAMILY)) {
            const int count = FcPatternIterValueCount(pattern.get(), &it);
            for (int i = 0; i < count; ++i) {
                FcValue value;
                FcValueBinding binding;
                if (FcPatternIterGetValue(pattern.get(), &it, i, &value, &binding) != FcResultMatch) continue;
                if (value.type == FcTypeString && binding != FcValueBindingWeak)
                    found.aliases.emplace_back(reinterpret_cast<const char*>(value.u.s));
            }
        }

        FcResult result = FcResultNoMatch;
        Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
        // `found.aliases` keeps what was added above even when this returns false.
        if (!match || result != FcResultMatch) return false;
        // A face may carry several family names (localised or with a style suffix).
        FcChar8* matched = nullptr;
        // Reads family values by index until fontconfig reports no more.
        for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matched) == FcResultMatch; ++i)
            found.matched.emplace_back(reinterpret_cast<const char*>(matched));
        return true;
    }

    // The caller owns the description and releases it through freeFace. Pango sizes are points
    // times PANGO_SCALE: 12 points gives 12288.
    void* newFace(const FontRequest& request) const override
    {
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, request.family.c_str());
        pango_font_description_set_size(d, request.sizePoints * PANGO_SCALE);
        // Only bold or normal weight and italic or normal style are set.
        pango_font_description_set_weight(d, request.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(d, request.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        return d;
    }

    void freeFace(void* face) const override
    {
        pango_font_description_free(static_cast<PangoFontDescription*>(face));
    }

    TextExtent measureText(const Font& font, std::string_view text, TextRendering rendering) const override
    {
        // A 1×1 surface exists only to give the layout a context. If it fails, the default extent
        // is returned.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        TextExtent extent;
        if (cairo_status(cr) == CAIRO_STATUS_SUCCESS) {
            Layout layout = makeLayout(cr, font, text, rendering);
            extent = extentOf(layout.get());
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return extent;
    }

    std::unique_ptr<CanvasSurface> newSurface(int width, int height, int originX, int originY) const override
    {
        // Zero, negative or over-limit sides give nullptr; for example, 40000 × 10 is refused.
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        // Cairo returns an error surface rather than null, and that surface still has to be
        // destroyed.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return nullptr;
        }
        // With nothrow new, an allocation failure gives nullptr. The Cairo surface then has no
        // owner and is destroyed here.
        auto surface = std::unique_ptr<CanvasSurface>(new (std::nothrow)
                                                          CairoSurface(s, width, height, originX, originY));
        if (!surface) cairo_surface_destroy(s);
        return surface;
    }
};

} // namespace

} // namespace platform

PIXELVANE_MODULE_VERSION(platform::kDrawingVersion);

// Exported with C linkage and default visibility so it can be looked up by name. The backend is a
// function-local static built on the first call and kept until exit. Callers get a const pointer
// and must not delete it.
extern "C" __attribute__((visibility("default"))) const platform::DrawingBackend* pixelvane_drawing()
{
    static const platform::CairoDrawing drawing;
    return &drawing;
}
