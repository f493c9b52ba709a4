/*
 * Passes the program's drawing calls to the backend that the drawing module hands out, loading the
 * module the first time drawingProblem, drawingBackend, measureText or a Canvas constructor needs
 * it. Each Canvas owns one CanvasSurface made by that backend, and every canvas method does
 * nothing, or returns an empty result, when that surface is missing. Width and height are set only
 * once a surface exists, so an invalid canvas reports 0 by 0 and its bounds checks refuse every
 * coordinate.
 */
#include "platform/drawing.h"

#include "platform/drawing_backend.h"
#include "platform/module.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct DrawingModule {
    const DrawingBackend* backend = nullptr;
    std::string problem; // why there is no backend
};

// Loaded once, on the first drawing, and kept for the life of the program.
const DrawingModule& drawingModule()
{
    // A function-local static is initialised only once, even when several threads make the first
    // call together, so the module is never loaded twice.
    static const DrawingModule module = [] {
        const LoadedModule loaded = loadModule({.file = "pixelvane-drawing.so",
                                                .environment = "PIXELVANE_DRAWING",
                                                .title = "the drawing module",
                                                .entry = kDrawingEntry,
                                                .version = kDrawingVersion});
        DrawingModule m;
        m.problem = loaded.problem;
        // The entry point is called only when the loader found it; otherwise the loader's own text
        // says why. A null backend from the entry replaces that text.
        if (loaded.entry) {
            m.backend = reinterpret_cast<DrawingEntry>(loaded.entry)();
            if (!m.backend) m.problem = "the drawing module gives no drawing";
        }
        return m;
    }();
    return module;
}

} // namespace

const std::string& drawingProblem()
{
    return drawingModule().problem;
}

const DrawingBackend* drawingBackend()
{
    return drawingModule().backend;
}

TextExtent measureText(const Font& font, std::string_view text, TextRendering rendering)
{
    const DrawingBackend* backend = drawingBackend();
    // A font without a face gets the same zero extent as a missing module.
    if (!backend || !font.face()) return TextExtent{};
    return backend->measureText(font, text, rendering);
}

Canvas::Canvas(int width, int height, int originX, int originY) : m_originX(originX), m_originY(originY)
{
    const DrawingBackend* backend = drawingBackend();
    if (!backend) return;
    m_surface = backend->newSurface(width, height, originX, originY);
    // A refused size leaves width and height at 0, matching valid() being false.
    if (!m_surface) return;
    m_width = width;
    m_height = height;
}

Canvas::~Canvas() = default;

// The source ends as an invalid 0 by 0 canvas but keeps its origin.
Canvas::Canvas(Canvas&& other) noexcept
    : m_surface(std::move(other.m_surface)), m_width(std::exchange(other.m_width, 0)),
      m_height(std::exchange(other.m_height, 0)), m_originX(other.m_originX), m_originY(other.m_originY)
{
}

Canvas& Canvas::operator=(Canvas&& other) noexcept
{
    if (this != &other) {
        m_surface = std::move(other.m_surface);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_originX = other.m_originX;
        m_originY = other.m_originY;
    }
    return *this;
}

void Canvas::fill(Rgba colour)
{
    if (m_surface) m_surface->fill(colour);
}

void Canvas::fillRect(double x, double y, double w, double h, Rgba colour, bool antialias)
{
    if (m_surface) m_surface->fillRect(x, y, w, h, colour, antialias);
}

void Canvas::fillPolygon(std::span<const Point> points, Rgba colour, bool antialias)
{
    // Fewer than three points enclose no area, so nothing is sent to the surface.
    if (m_surface && points.size() >= 3) m_surface->fillPolygon(points, colour, antialias);
}

void Canvas::drawCanvas(const Canvas& source, int opacity)
{
    if (m_surface && source.m_surface) m_surface->drawSurface(*source.m_surface, opacity);
}

void Canvas::drawText(const Font& font, std::string_view text, double x, double y, Rgba colour,
                      TextRendering rendering, const Rgba* cellBackground)
{
    if (m_surface && font.face()) m_surface->drawText(font, text, x, y, colour, rendering, cellBackground);
}

void Canvas::copyStraightRow(int y, std::uint8_t* dst, ChannelOrder order) const
{
    if (m_surface && y >= 0 && y < m_height) m_surface->copyStraightRow(y, dst, order);
}

Rgba Canvas::pixel(int x, int y) const
{
    // Outside the canvas, or on an invalid one, the answer is fully transparent black.
    if (!m_surface || x < 0 || x >= m_width || y < 0 || y >= m_height) return Rgba{0, 0, 0, 0};
    std::uint8_t row[4] = {};
    // Copying one row to read one pixel is fine for checks; keep it out of loops.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(m_width) * 4);
    // The default order puts r, g, b, a in bytes 0 to 3, so pixel x = 2 is read from bytes 8 to 11
    // of the row.
    copyStraightRow(y, line.data(), ChannelOrder{});
    std::copy_n(line.data() + static_cast<std::size_t>(x) * 4, 4, row);
    return Rgba{row[0], row[1], row[2], row[3]};
}

} // namespace platform
