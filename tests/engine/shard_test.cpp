// One job spread over N processes: the slices of the list and the settings and names that would
// make a slice name its outputs differently from one whole run.
#include "engine/run/shard.h"
#include "settings/vocabulary.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using engine::Shard;
using engine::shardSlice;

// For every list length and shard count: the slices follow each other without gap or overlap
// from the first entry to the last, the longer ones first, no two differing by more than one.
TEST(ShardSlice, CoversTheListOnceInOrder)
{
    for (std::size_t total = 0; total <= 30; ++total) {
        for (std::int64_t count = 1; count <= 9; ++count) {
            SCOPED_TRACE(std::to_string(total) + " entries, " + std::to_string(count) + " shards");
            std::size_t next = 0;
            std::size_t previousSize = total + 1;
            for (std::int64_t index = 1; index <= count; ++index) {
                const engine::Slice slice = shardSlice(total, Shard{index, count});
                EXPECT_EQ(slice.begin, next);
                ASSERT_LE(slice.begin, slice.end);
                EXPECT_LE(slice.size(), previousSize);
                EXPECT_LE(slice.size(), total / static_cast<std::size_t>(count) + 1);
                EXPECT_GE(slice.size(), total / static_cast<std::size_t>(count));
                previousSize = slice.size();
                next = slice.end;
            }
            EXPECT_EQ(next, total);
        }
    }
    // 10 of 4: 3, 3, 2, 2.
    EXPECT_EQ(shardSlice(10, Shard{2, 4}).begin, 3u);
    EXPECT_EQ(shardSlice(10, Shard{2, 4}).end, 6u);
    EXPECT_EQ(shardSlice(10, Shard{4, 4}).begin, 8u);
}

// A list longer than any product of index and length can hold, and shards that are none.
TEST(ShardSlice, HugeListsAndInvalidShards)
{
    const std::size_t huge = std::numeric_limits<std::size_t>::max() - 3;
    const std::int64_t most = 0x7fffffff;
    EXPECT_EQ(shardSlice(huge, Shard{most, most}).end, huge);
    EXPECT_EQ(shardSlice(huge, Shard{most - 1, most}).end, shardSlice(huge, Shard{most, most}).begin);
    for (const Shard shard : {Shard{0, 4}, Shard{5, 4}, Shard{1, 0}, Shard{-1, 4}})
        EXPECT_EQ(shardSlice(10, shard).size(), 0u) << shard.index << "/" << shard.count;
}

// The counter only one whole run knows: %n% in the mask (any case) or in a text watermark's
// text. A watermark that is not drawn, a lone "%", and the other tokens do not count.
TEST(ShardNumbering, FindsTheSequenceNumberInMaskAndWatermarkText)
{
    struct Case {
        const char* mask;
        int watermark; // Do Watermark
        const char* text;
        std::string_view numbered;
    };
    const Case cases[] = {
        {"", 0, "", ""},
        {"%filename%.%ext%", 1, "(c) %yyyy% %filename%", ""},
        {"%filename%_%rnd%_%width%x%height%.%ext%", 0, "", ""},
        {"%n%.%ext%", 0, "", "filename mask"},
        {"IMG_%N%.%ext%", 0, "", "filename mask"},
        {"%filename%.%ext%", 1, "No. %n% of the day", "watermark text"},
        {"%filename%.%ext%", 1, "No. %N%", "watermark text"},
        {"%filename%.%ext%", 2, "No. %n%", ""},
        {"%filename%.%ext%", 0, "No. %n%", ""},
        {"%filename%.%ext%", 1, "50%n", ""},
        {"%n%", 1, "%n%", "filename mask"},
    };
    engine::ConversionJob job;
    job.outputFolder = "/out/";
    job.outputExtension = "jpg";
    for (const Case& c : cases) {
        settings::ConversionSettings s;
        s.advanced.filenameMask = c.mask;
        s.watermark.doWatermark = settings::valueOfCode<settings::WatermarkKind>(c.watermark);
        s.watermark.text = c.text;
        EXPECT_EQ(engine::numberedSetting(s, job), c.numbered) << c.mask << " / " << c.text;
    }
}

// A file whose name holds "%n%" brings the counter into a mask that names files by %filename%.
TEST(ShardNumbering, FindsANameThatBringsTheCounterAlong)
{
    engine::ConversionJob job;
    job.outputFolder = "/out/";
    job.outputExtension = "jpg";
    const std::vector<engine::InputFile> files = {
        {"/in/a.dng", ""}, {"/in/50%.dng", ""}, {"/in/%n%/b.dng", "%n%/"}, {"/in/x%N%y.dng", ""}};
    settings::AdvancedSettings s;
    EXPECT_EQ(engine::numberedFileName(s, job, files), "/in/x%N%y.dng");
    s.filenameMask = "%filename[u]%-web.%ext%";
    EXPECT_EQ(engine::numberedFileName(s, job, files), "/in/x%N%y.dng");
    s.filenameMask = "photo-%yyyy%.%ext%";
    EXPECT_EQ(engine::numberedFileName(s, job, files), std::nullopt);
    s.filenameMask = "";
    EXPECT_EQ(engine::numberedFileName(s, job, {files[0], files[1], files[2]}), std::nullopt)
        << "a sub-folder named %n% is kept as a folder, not expanded";
}

} // namespace
