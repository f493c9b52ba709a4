// Filename-mask and watermark-text expansion with hostile masks, texts, input names and
// extensions. Input: the mask or text, then "\n" and the input file name, then "\n" and the output
// extension (missing parts are empty); the first byte picks the mode, the counters and the date.
#include "fuzz_support.h"

#include "engine/failure.h"
#include "engine/run/job.h"
#include "engine/run/naming.h"
#include "engine/steps/watermark.h"
#include "settings/conversion_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view takeLine(std::string_view& rest)
{
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view text = takeLine(rest);
    // A file name has at most 255 bytes (NAME_MAX); longer ones cannot reach naming, and with
    // many tokens in the name the expansion grows with its cube. The extension is a registry key.
    const std::string_view name = takeLine(rest).substr(0, 255);
    const std::string_view ext = rest.substr(0, 16);

    engine::ConversionJob job;
    job.outputFolder = "/out/";
    job.outputExtension = std::string(ext);
    job.targetBitDepth = choice & 0x20 ? 24 : 8;
    engine::CurrentImage current;
    current.inputPath = "/in/" + std::string(name);
    current.subfolder = choice & 0x40 ? "sub/" : "";
    current.width = 6000;
    current.height = 4000;
    engine::NamingCounters counters;
    counters.randomNumber = choice & 0x01 ? 99999 : 1;
    counters.sequenceNumber = choice & 0x02 ? 2147483647 : -2147483647 - 1;
    const engine::TokenSource src{job, current, counters, static_cast<std::time_t>(choice) * 86400 * 400};

    if (choice & 0x80) {
        const std::string expanded = engine::expandWatermarkText(text, src);
        // Fewer than two "%" leave the text as it is.
        if (std::count(text.begin(), text.end(), '%') < 2) FUZZ_CHECK(expanded == text);
        const std::vector<std::string> lines = engine::splitWatermarkLines(expanded);
        std::vector<engine::LineSize> sizes;
        for (const std::string& line : lines)
            sizes.push_back({static_cast<int>(std::min<std::size_t>(line.size(), 5000)), 12 + (choice & 7)});
        const engine::TextBoxLayout box = engine::layoutTextBox(
            sizes, choice & 0x0F, choice & 0x30, static_cast<settings::TextAlignment>(choice % 4));
        FUZZ_CHECK(box.lineX.size() == sizes.size() && box.lineY.size() == sizes.size());
    } else {
        settings::AdvancedSettings advanced;
        advanced.filenameMask = std::string(text);
        advanced.keepSubfolders = (choice & 0x40) != 0;
        engine::Failure why;
        const std::string path = engine::outputPath(advanced, src, &why);
        // Either one plain file name inside the output folder (and its kept sub-folder), or
        // refused with its reason: never a path that leaves the folder.
        if (path.empty()) {
            FUZZ_CHECK(why.kind == engine::FailureKind::OutsideOutputFolder);
            return 0;
        }
        FUZZ_CHECK(why.ok());
        const std::string folder = job.outputFolder + (advanced.keepSubfolders ? current.subfolder : "");
        FUZZ_CHECK(path.starts_with(folder));
        FUZZ_CHECK(engine::isPlainFileName(std::string_view(path).substr(folder.size())));
        // A mask without "%" is the mask in lower case.
        if (!text.empty() && text.find('%') == std::string_view::npos)
            FUZZ_CHECK(path.size() == folder.size() + text.size());
    }
    return 0;
}
