#include "engine/run/shard.h"

#include "engine/run/naming.h"

namespace engine {

namespace {

// Two counters that differ only in the sequence number, and a fixed time: a text expanded with
// both comes out different exactly when it shows the sequence number.
bool showsSequence(std::string_view text, TokenMode mode, const ConversionJob& job,
                   const CurrentImage& current)
{
    const NamingCounters first{1, 1};
    const NamingCounters second{1, 2};
    const std::time_t now = 0;
    return expandTokens(text, mode, TokenSource{job, current, first, now}) !=
           expandTokens(text, mode, TokenSource{job, current, second, now});
}

} // namespace

Slice shardSlice(std::size_t total, const Shard& shard)
{
    if (shard.count < 1 || shard.index < 1 || shard.index > shard.count) return {};
    const auto count = static_cast<std::uint64_t>(shard.count);
    const auto before = static_cast<std::uint64_t>(shard.index - 1);
    const std::uint64_t size = total / count;
    const std::uint64_t longer = total % count; // the first `longer` slices take one entry more
    // Written without total * index, which could pass the range for a long list and many shards.
    const std::uint64_t begin = before * size + std::min(before, longer);
    const std::uint64_t length = size + (before < longer ? 1 : 0);
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(begin + length)};
}

std::string_view numberedSetting(const settings::ConversionSettings& s, const ConversionJob& job)
{
    CurrentImage current;
    current.inputPath = "/a.b";
    const std::string& mask = s.advanced.filenameMask;
    if (!mask.empty() && showsSequence(mask, TokenMode::FilenameMask, job, current)) return "filename mask";
    if (s.watermark.doWatermark == settings::WatermarkKind::Text &&
        showsSequence(s.watermark.text, TokenMode::WatermarkText, job, current))
        return "watermark text";
    return {};
}

std::optional<std::string> numberedFileName(const settings::AdvancedSettings& s, const ConversionJob& job,
                                            const std::vector<InputFile>& files)
{
    const std::string_view mask =
        s.filenameMask.empty() ? std::string_view("%filename%.%ext%") : s.filenameMask;
    // Only a name with "%" in it can bring a token along; most lists have none, and this stays
    // a scan of the names.
    for (const InputFile& file : files) {
        if (baseName(file.path).find('%') == std::string::npos) continue;
        CurrentImage current;
        current.inputPath = file.path;
        current.subfolder = file.subfolder;
        if (showsSequence(mask, TokenMode::FilenameMask, job, current)) return file.path;
    }
    return std::nullopt;
}

} // namespace engine
