// The update check without a window: the address of the version file, the HTTP/1.0 fetch of it,
// what its reply means next to this program's version, and when the start-up check is due. The
// desktop shows the questions and answers; nothing here waits for a person.
#pragma once

#include "catalogue/product.h"
#include "settings/conversion_settings.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

// The environment variable whose value, when it is set (even to nothing), replaces the maker's
// version file address: tests and offline sites point the check at their own server with it.
inline constexpr const char* kAddressVariable = "PIXELVANE_UPDATE_URL";

// Sent as User-Agent when the caller gives no agent text.
inline constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en)";

// The reply is read into a buffer of this many bytes; what does not fit is not read.
inline constexpr std::size_t kReplyBufferSize = 2048;

// How long the fetch waits. The same request goes out whatever the values; only the program's
// patience differs (tests shorten the wait so that a silent server costs them less).
struct FetchLimits {
    // For the whole exchange once the connection is made: the request, the first reply bytes and
    // every later piece, however slowly they come. What came by then is all that is read.
    std::chrono::milliseconds wait{10000};
    // How often the connection is looked at while nothing has come.
    std::chrono::milliseconds pollEvery{20};
    // For the connection itself, to each address of the host.
    std::chrono::milliseconds connect{10000};
    // The clock `wait` is measured by (a test's runs fast, so that the ten seconds cost it none).
    std::chrono::steady_clock::time_point (*clock)() = &std::chrono::steady_clock::now;
};

// An `http://host[:port]/path` address taken apart. `path` starts with "/".
struct UpdateUrl {
    std::string host;
    int port = 80;
    std::string path;
};

// The address, or nothing with the reason in `problem`. Only http:// is taken (in any letter
// case), with a host of letters, digits, "." "-" and "_", an optional port 1..65535 and a path of
// printable ASCII without "#"; spaces, line breaks and user names are refused, so that nothing
// but the request line can be made from it.
[[nodiscard]] std::optional<UpdateUrl> parseUpdateUrl(std::string_view text, std::string& problem);

// The version file address: the value of PIXELVANE_UPDATE_URL when that is set, otherwise
// catalogue::kUpdateFileAddress.
[[nodiscard]] std::string updateFileAddress();

// The request, byte for byte: request line, Host, Accept, User-Agent (kDefaultAgent for an empty
// agent), Connection, then the empty line; every line ends in CR LF.
[[nodiscard]] std::string requestText(const UpdateUrl& url, std::string_view agent);

// What the received bytes say: the text up to the first zero byte, its part after the first
// empty line (up to a later empty line, if any) without the spaces and TABs around it, and of
// that the first three characters. Empty when there is no body.
[[nodiscard]] std::string replyText(std::string_view received);

// True when `received` starts with the status line of a successful reply: "HTTP/1.x 200", then a
// space or the line's end.
[[nodiscard]] bool replyStatusOk(std::string_view received);

struct FetchResult {
    std::string text;        // replyText() of what came, or empty
    std::string problem;     // why nothing could be read (refused, timed out, bad address); empty otherwise
    bool badAddress = false; // the address was refused before any connection was tried
};

// Fetches `url` with `agent` as User-Agent over a new connection, closed before it returns, and
// gives replyText() of the reply. A reply whose status line is not "HTTP/1.x 200" gives no text
// and a problem. Blocks for up to about limits.connect (per address of the host) + limits.wait;
// returns early with the problem "cancelled" once `cancel` is set. An empty URL gives an empty
// result.
[[nodiscard]] FetchResult fetchReply(std::string_view url, std::string_view agent,
                                     const FetchLimits& limits = {},
                                     const std::atomic<bool>* cancel = nullptr);

// The reply text as a number: spaces and TABs skipped, an optional sign and digits; 0 when no
// number starts it.
[[nodiscard]] int replyVersion(std::string_view text);

enum class Verdict {
    ConnectionProblems, // no number came (nothing, letters, a negative or zero number)
    NoUpdate,           // the published version is this one or older
    NewVersion,         // a newer version is published
};

[[nodiscard]] Verdict judge(int publishedVersion, int ownVersion = catalogue::AppVersion);

// The days between scheduled checks for an Update Range: 1, 7, 30, 90 or 180 for a day to half a
// year, nothing for never, 30 for a code no choice lists.
[[nodiscard]] std::optional<int> scheduleDays(settings::UpdateRange range);

// True when the start-up check is to ask: the range is not "never" and `now` is later than the
// last check plus the range's days. Dates are seconds since 1970 in local time.
[[nodiscard]] bool scheduledCheckDue(settings::UpdateRange range, std::int32_t lastCheck, std::int32_t now);

} // namespace update
