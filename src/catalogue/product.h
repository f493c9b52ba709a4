// Who the program is: its name and version as the title bar, the console, the About window and
// the update check show them. True constants, shared by every front end.
#pragma once

#include <string>
#include <string_view>

namespace catalogue {

inline constexpr std::string_view kProductName = "Pixelvane";
// The maker's homepage: the console heading, the About window and the screenshot caption show it.
inline constexpr std::string_view kMakerHomepage = "https://www.vorndale.com/pixelvane";
// The maker's support mail address: Send Feedback and the About window write to it.
inline constexpr std::string_view kSupportMail = "support@vorndale.com";
// The version file the update check asks for: the maker's update host and the file's path. Plain
// http, as the check speaks it; PIXELVANE_UPDATE_URL replaces it.
inline constexpr std::string_view kUpdateFileAddress = "http://update.vorndale.com/files/pxvconv.dat";
// The maker's converter search: the two extensions follow as "raw-jpg/" (Find a File Converter).
inline constexpr std::string_view kConverterSearchBase = "https://www.vorndale.com/converters/find/";
// The maker's page that asks why the program was removed (the uninstall page opens it).
inline constexpr std::string_view kUninstallFeedbackPage = "https://www.vorndale.com/pixelvane/uninstall/";

// The version as three decimal digits: major, minor, patch.
inline constexpr int AppVersion = 280;

// The version for people: "2.8" for 280, "2.8.1" for 281 (a patch level of 0 is left out).
[[nodiscard]] std::string versionText(int version = AppVersion);

// The product name, a space and versionText: "Pixelvane 2.8". Window and console title, and the
// name of the single-instance lock.
[[nodiscard]] std::string appTitle(int version = AppVersion);

} // namespace catalogue
