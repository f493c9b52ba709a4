/*
 * Fills three icon registries from two fixed name-to-number tables and answers lookups by name.
 * The button table feeds only ButtonImages. Each menu row lands twice: once in MenuIcons and once
 * in ToolbarIcons, where its number is shifted by kToolbarImageOffset.
 */
#include "catalogue/icon_registries.h"

#include <utility>

namespace catalogue {

namespace {

constexpr std::pair<std::string_view, int> kButtonImages[] = {
    {"Convert", 2},
    {"InFiles", 3},
    {"InFolder", 4},
};

// Numbers 23 and 24 are not used.
constexpr std::pair<std::string_view, int> kMenuIcons[] = {
    {"New", 5},
    {"Add", 6},
    {"InFiles", 7},
    {"InFolder", 8},
    {"OutFolder", 9},
    {"OutFormat", 10},
    {"FavFolder", 11},
    {"ImportFiles", 12},
    {"ExportFiles", 13},
    {"Exit", 14},
    {"Copy", 15},
    {"Delete", 16},
    {"SelectAll", 17},
    {"Convert", 18},
    {"Error", 19},
    {"Preferences", 20},
    {"CustomConverter", 21},
    {"Help", 22},
    {"Email", 25},
    {"Web", 26},
    {"Updates", 27},
    {"About", 28},
};

} // namespace

IconRegistries buildIconRegistries()
{
    IconRegistries r;
    for (const auto& [name, number] : kButtonImages)
        r.ButtonImages.emplace(name, number);
    for (const auto& [name, number] : kMenuIcons) {
        r.MenuIcons.emplace(name, number);
        // The same name gets a toolbar number 24 above its menu number, so "New" at 5 becomes 29
        // and "About" at 28 becomes 52.
        r.ToolbarIcons.emplace(name, number + kToolbarImageOffset);
    }
    return r;
}

int imageNumber(const IconRegistry& registry, std::string_view name)
{
    const auto it = registry.find(name);
    // The map's transparent comparator lets find take the string_view directly, without building a
    // std::string.
    return it == registry.end() ? -1 : it->second;
}

} // namespace catalogue
