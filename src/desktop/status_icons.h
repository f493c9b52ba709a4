// The pictures of the input list's status column. An icon set names them in a section of its own
// of theme.cfg ("[Status]", one key per status, drawn at 16 pixels like a menu icon); a set
// without them shows the program's own (artwork "Status" + name). No Qt here: the icon-set tool
// reads the same names.
#pragma once

#include <array>
#include <string_view>

namespace desktop {

inline constexpr std::string_view kStatusSection = "Status";
inline constexpr std::array<std::string_view, 4> kStatusIconNames = {"Waiting", "Converting", "Converted",
                                                                     "Failed"};
inline constexpr int kStatusIconSize = 16;

} // namespace desktop
