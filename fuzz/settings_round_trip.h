// What the settings file keeps of a settings record, checked by the fuzzers that fill one.
#pragma once

#include "fuzz_support.h"

#include "settings/conversion_settings.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace fuzz {

inline std::string withoutBlanks(std::string_view text)
{
    std::string out(text);
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '\t'; }),
              out.end());
    return out;
}

// Writing `s`, reading the text back and writing again gives the same text, except for blanks at
// either end of a value, which the reader trims (the file form has no quoting). From the second
// write on the text never changes.
inline void checkSettingsRoundTrip(const settings::ConversionSettings& s)
{
    const std::string first = settings::settingsFileText(s);
    settings::ConversionSettings read;
    settings::readSettingsText(read, first);
    const std::string second = settings::settingsFileText(read);
    checkSameText(withoutBlanks(first), withoutBlanks(second),
                  "settings after a write and a read (blanks aside)");
    settings::ConversionSettings reread;
    settings::readSettingsText(reread, second);
    checkSameText(second, settings::settingsFileText(reread), "settings after a second write and read");
}

} // namespace fuzz
