// What the drawing module does with Cairo, Pango and fontconfig, behind the program's Canvas and
// fonts (platform/drawing.h, platform/fonts.h). The module is loaded on the first text or shape a
// run draws: linked into the program, those libraries and the X11 ones they bring were mapped and
// relocated at every start (a sixth of a small file's conversion). Module and program are built
// together; the interface is plain C++, guarded by its version.
#pragma once

#include "platform/drawing.h"
#include "platform/fonts.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A transparent image in the module, with the origin of its top-left pixel in the drawing.
class CanvasSurface {
  public:
    virtual ~CanvasSurface() = default;
    virtual void fill(Rgba colour) = 0;
    virtual void fillRect(double x, double y, double w, double h, Rgba colour, bool antialias) = 0;
    virtual void fillPolygon(std::span<const Point> points, Rgba colour, bool antialias) = 0;
    virtual void drawSurface(const CanvasSurface& source, int opacity) = 0;
    virtual void drawText(const Font& font, std::string_view text, double x, double y, Rgba colour,
                          TextRendering rendering, const Rgba* cellBackground) = 0;
    virtual void copyStraightRow(int y, std::uint8_t* dst, ChannelOrder order) const = 0;
};

// What fontconfig makes of a family name: the names it binds strongly to it (real aliases), and
// the family names of the face it would pick.
struct FontMatch {
    std::vector<std::string> aliases;
    std::vector<std::string> matched;
};

class DrawingBackend {
  public:
    virtual ~DrawingBackend() = default;
    // False when fontconfig cannot even start or match.
    virtual bool matchFont(const std::string& family, FontMatch& match) const = 0;
    // The module's own description of a face (freed with freeFace).
    virtual void* newFace(const FontRequest& request) const = 0;
    virtual void freeFace(void* face) const = 0;
    virtual TextExtent measureText(const Font& font, std::string_view text,
                                   TextRendering rendering) const = 0;
    // Null when the size is refused or memory runs out.
    virtual std::unique_ptr<CanvasSurface> newSurface(int width, int height, int originX,
                                                      int originY) const = 0;
};

// The module's drawing, loaded on the first call; null when it cannot be (drawingProblem() says why).
[[nodiscard]] const DrawingBackend* drawingBackend();

// The module's entry point, looked up by name.
using DrawingEntry = const DrawingBackend* (*)();
inline constexpr const char* kDrawingEntry = "pixelvane_drawing";

// The version of this interface (everything in this file and the types it passes: Font,
// FontRequest, TextExtent, Rgba, Point, ChannelOrder, TextRendering). Raise it with any change to
// them: a module built against another version is refused (platform/module.h).
inline constexpr unsigned kDrawingVersion = 1;

} // namespace platform
