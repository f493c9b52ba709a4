// The option loop with a profile, as the console run meets it. Input: the parameters, one per line,
// then a NUL byte and the bytes of the profile file. Every parameter whose option is --profile is
// pointed at that file, so the loop never reads anything else. What the loop leaves must survive
// a settings write and read (settings_round_trip.h).
#include "fuzz_support.h"
#include "settings_round_trip.h"

#include "cli/options.h"
#include "settings/conversion_settings.h"
#include "settings/settings_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    const std::string_view head = bytes.substr(0, nul);
    const std::string_view profile =
        nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
    const std::string profilePath = fuzz::writeScratchFile("profile.ini", profile);

    std::vector<std::string> parameters;
    for (std::size_t from = 0; from <= head.size();) {
        const std::size_t end = std::min(head.find('\n', from), head.size());
        std::string parameter(head.substr(from, end - from));
        if (cli::optionName(parameter) == "--PROFILE") parameter = "--profile=" + profilePath;
        parameters.push_back(std::move(parameter));
        from = end + 1;
    }

    settings::ConversionSettings s;
    settings::resetToDefaults(s, true);
    cli::CommandLine cl;
    cli::runOptionLoop(parameters, s, cl);
    FUZZ_CHECK(cl.errorText.empty() || cl.errorText == cli::kIncorrectParameters ||
               cl.errorText == cli::kInvalidProfile);

    fuzz::checkSettingsRoundTrip(s);
    return 0;
}
