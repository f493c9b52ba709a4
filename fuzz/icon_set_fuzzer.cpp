// The icon-set reader given any bytes as a zip archive in a user's gfx folder: reading never
// crashes, an archive is taken whole or not at all, within its limits, and the pictures chosen
// from it name entries it really holds. The same bytes also go through the theme.cfg reader as
// text, which is what a set's theme.cfg holds.
#include "fuzz_support.h"

#include "catalogue/icon_registries.h"
#include "iconset/icon_set.h"
#include "settings/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

const catalogue::IconRegistries& registries()
{
    static const catalogue::IconRegistries r = catalogue::buildIconRegistries();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    for (const char* key : {"Name", "New", "Convert", "x"}) {
        const std::string value = iconset::iniValue(bytes, "Theme", key);
        FUZZ_CHECK(value.size() <= bytes.size());
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        (void)iconset::pictureEntryName(value, 32);
    }

    const std::string path = fuzz::writeScratchFile("set.zip", bytes);
    const std::optional<iconset::IconArchive> archive = iconset::readIconArchive(path);
    (void)iconset::displayName(path, "set");
    if (!archive) return 0;

    FUZZ_CHECK(archive->entries.size() <= iconset::kMaxEntries);
    std::size_t total = 0;
    for (const auto& [name, content] : archive->entries) {
        FUZZ_CHECK(!content.empty() && content.size() <= iconset::kMaxEntryBytes);
        total += content.size();
    }
    FUZZ_CHECK(total <= iconset::kMaxArchiveBytes);
    FUZZ_CHECK(archive->themeCfg.find('\0') == std::string::npos);

    for (int uiSize = 0; uiSize <= 5; ++uiSize) {
        const iconset::ApplyParts all{true, true, true};
        for (const iconset::Picture& picture : iconset::picturesToApply(
                 *archive, registries(), all, settings::valueOfCode<settings::UiSize>(uiSize))) {
            const auto found = archive->entries.find(picture.entry);
            FUZZ_CHECK(found != archive->entries.end() && picture.bytes == &found->second);
        }
    }
    return 0;
}
