// The INI reader behind config.ini and profiles, given any bytes: parsing never fails, every
// parsed group and key can be found again, and the settings read from the bytes survive a write and
// a second read (settings_round_trip.h).
#include "fuzz_support.h"
#include "settings_round_trip.h"

#include "platform/text.h"
#include "settings/conversion_settings.h"
#include "settings/ini_text.h"
#include "settings/settings_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ini = settings::ini;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const ini::Document doc = ini::Document::parse(bytes);
    for (const ini::Group& group : doc.groups()) {
        const ini::Group* first = doc.findGroup(group.name);
        FUZZ_CHECK(first != nullptr && platform::equalsIgnoreCase(first->name, group.name));
        for (const ini::Entry& entry : group.entries) {
            const ini::Entry* found = ini::findEntry(group, entry.key);
            FUZZ_CHECK(found != nullptr && platform::equalsIgnoreCase(found->key, entry.key));
            FUZZ_CHECK(ini::trimBlanks(entry.value) == entry.value);
        }
    }

    // The number readers take any text.
    (void)ini::parseInteger(bytes);
    (void)ini::formatReal(ini::parseReal(bytes));
    FUZZ_CHECK(ini::singleLine(bytes).find_first_of("\r\n") == std::string::npos);

    settings::ConversionSettings first;
    settings::readSettingsText(first, bytes);
    fuzz::checkSettingsRoundTrip(first);
    return 0;
}
