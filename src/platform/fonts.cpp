#include "platform/fonts.h"

#include <algorithm>
#include <vector>

#include "platform/drawing_backend.h"
#include "platform/text.h"

namespace platform {

namespace {

// fontconfig's own generic names are aliases by definition.
bool isGenericFamily(std::string_view family)
{
    for (std::string_view g : {"sans-serif", "sans", "serif", "monospace", "mono", "system-ui"})
        if (equalsIgnoreCase(family, g)) return true;
    return false;
}

} // namespace

bool isFontLoadable(std::string_view family)
{
    if (family.empty() || family.find('\0') != std::string_view::npos) return false;
    const DrawingBackend* backend = drawingBackend();
    if (!backend) return false;
    if (isGenericFamily(family)) return true;
    FontMatch match;
    if (!backend->matchFont(std::string(family), match)) return false;
    // A face may carry several family names (localised or with a style suffix); any will do.
    for (const std::string& m : match.matched) {
        if (equalsIgnoreCase(m, family)) return true;
        for (const std::string& a : match.aliases)
            if (equalsIgnoreCase(m, a)) return true;
    }
    return false;
}

Font::Font(const FontRequest& request) : m_request(request)
{
    if (const DrawingBackend* backend = drawingBackend()) m_face = backend->newFace(request);
}

Font::~Font()
{
    if (m_face) drawingBackend()->freeFace(m_face);
}
bool FontRegistry::load(int slot, const FontRequest& request)
{
    m_slots.erase(slot);
    // Windows fonts top out far below this; the cap keeps a typo from asking for a huge glyph cache.
    constexpr int kMaxPoints = 4000;
    if (request.sizePoints <= 0 || request.sizePoints > kMaxPoints) return false;
    if (!isFontLoadable(request.family)) return false;
    m_slots[slot] = std::make_unique<Font>(request);
    return true;
}

bool FontRegistry::isLoaded(int slot) const
{
    return m_slots.contains(slot);
}

void FontRegistry::free(int slot)
{
    m_slots.erase(slot);
}

const Font* FontRegistry::font(int slot) const
{
    const auto it = m_slots.find(slot);
    return it == m_slots.end() ? nullptr : it->second.get();
}

} // namespace platform
