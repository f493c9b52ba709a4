/*
 * Tests for the run reset: resetRunState must empty the conversion job, restart the naming
 * counters, clear the run values and rebuild the registry's accepted input extensions.
 * drawRandomNumber must stay within 1 to 99999 and not repeat itself.
 */
#include "engine/run/run_reset.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ResetRunState, EmptiesTheJobRestartsTheCountersAndResetsTheRunValues)
{
    settings::RunValues run;
    run.consoleRun = true;
    engine::ConversionJob job;
    job.outputFolder = "/out/";
    job.outputExtension = "jpg";
    job.outputFormatId = 2;
    job.targetBitDepth = 24;
    job.automaticDepth = true;
    job.saveFlags = 95;
    job.inputFolder = "/in/";
    job.inputFile = "/in/a.cr2";
    job.inputFormat = "raw";
    // Both counters start outside what the reset yields (42, and 0 below the range), so the checks
    // after it show both were rewritten.
    engine::NamingCounters counters{.randomNumber = 0, .sequenceNumber = 42};

    engine::FormatRegistry registry = engine::buildFormatRegistry();
    const std::vector<std::string> accepted = registry.acceptedInputExtensions;
    // Planting a bogus list shows that the reset rebuilds the accepted extensions instead of
    // keeping what it finds.
    registry.acceptedInputExtensions = {"bogus"};

    engine::resetRunState(run, job, counters, registry);

    EXPECT_FALSE(run.consoleRun);
    EXPECT_EQ(run.programFolder.back(), '/');
    EXPECT_EQ(counters.sequenceNumber, 1);
    EXPECT_GE(counters.randomNumber, 1);
    EXPECT_LE(counters.randomNumber, 99999);
    EXPECT_TRUE(job.outputFolder.empty() && job.outputExtension.empty() && job.inputFolder.empty() &&
                job.inputFile.empty() && job.inputFormat.empty());
    EXPECT_EQ(job.targetBitDepth, 0);
    EXPECT_EQ(job.saveFlags, 0);
    EXPECT_FALSE(job.automaticDepth);
    // Compared with a default-built job, so the check follows the default id whatever its value.
    EXPECT_EQ(job.outputFormatId, engine::ConversionJob{}.outputFormatId);
    EXPECT_EQ(registry.acceptedInputExtensions, accepted);
    EXPECT_EQ(accepted.size(), 56u); // the classic 48, then those of newer cameras
}

TEST(ResetRunState, RandomNumberStaysInRangeAndVaries)
{
    std::set<std::int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t n = engine::drawRandomNumber();
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 99999);
        seen.insert(n);
    }
    // 200 draws give about 200·199/2/99999 ≈ 0.2 expected collisions, so 150 distinct values is a
    // loose bound that only a badly repeating generator misses.
    EXPECT_GT(seen.size(), 150u); // 200 draws from 99999 values repeat rarely
}

} // namespace
