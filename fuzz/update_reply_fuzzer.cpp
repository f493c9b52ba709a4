// What the update server sends back, and the address a site puts in PIXELVANE_UPDATE_URL, as any
// bytes: the reply gives at most three characters and a verdict, and an address is either refused
// or one whose request holds no line break of its own (nothing can be smuggled into the headers).
#include "fuzz_support.h"

#include "update/update_check.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string text = update::replyText(bytes);
    FUZZ_CHECK(text.size() <= 3);
    const int version = update::replyVersion(text);
    FUZZ_CHECK(version >= -99 && version <= 999);
    (void)update::judge(version);

    std::string problem;
    const std::optional<update::UpdateUrl> url = update::parseUpdateUrl(bytes, problem);
    if (!url) {
        FUZZ_CHECK(!problem.empty());
        return 0;
    }
    const std::string request = update::requestText(*url, "");
    std::size_t lines = 0;
    for (std::size_t at = request.find('\n'); at != std::string::npos; at = request.find('\n', at + 1)) {
        FUZZ_CHECK(at > 0 && request[at - 1] == '\r');
        ++lines;
    }
    FUZZ_CHECK(lines == 6); // five header lines and the empty line
    FUZZ_CHECK(request.find('\r') == request.find("\r\n"));
    return 0;
}
