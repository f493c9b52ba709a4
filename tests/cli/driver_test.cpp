// The console driver in-process: where the progress display goes, and that it never reaches the
// console lines; and the real sample set through the built program.

#include "cli/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalogue/message_catalogue.h"
#include "engine/output/format_registry.h"
#include "support/cli_program_runner.h"
#include "support/engine_dng_fixture.h"
#include "support/sample_conversions.h"

namespace {

namespace fs = std::filesystem;

struct Console {
    std::ostringstream out;
    std::ostringstream progress;
    std::ostringstream err; // standard error
};

std::optional<int> runInProcess(const std::vector<std::string>& parameters, const fs::path& folder,
                                Console& console)
{
    settings::ConversionSettings settings;
    engine::FormatRegistry registry = engine::buildFormatRegistry();
    catalogue::MessageCatalogue messages;
    cli::DriverContext ctx{
        settings, registry, messages, console.out, "pixelvane", folder.string() + "/", &console.progress};
    ctx.err = &console.err;
    return cli::runCommandLine(parameters, ctx);
}

class DriverInProcess : public ::testing::Test {
  protected:
    void SetUp() override
    {
        for (const char* name : {"in/a.dng", "in/b.dng"}) {
            fixtures::TestDngOptions dng;
            dng.width = 48;
            dng.height = 32;
            fs::create_directories((m_dir.path() / name).parent_path());
            ASSERT_TRUE(fixtures::writeTestDng((m_dir.path() / name).string(), dng));
        }
        fs::create_directories(m_dir.path() / "out");
    }
    clitest::TempFolder m_dir;
};

TEST_F(DriverInProcess, ProgressGoesToItsOwnStreamAndIsClearedAtTheEnd)
{
    Console console;
    EXPECT_EQ(runInProcess({"-q", "-i", "in", "-o", "out"}, m_dir.path(), console), 0);
    EXPECT_EQ(console.out.str(), "");
    EXPECT_EQ(console.progress.str(), ""); // quiet: no display either

    Console shown;
    EXPECT_EQ(runInProcess({"-i", "in", "-o", "out"}, m_dir.path(), shown), 0);
    EXPECT_EQ(shown.out.str().find('\r'), std::string::npos);
    EXPECT_NE(shown.out.str().find("Files converted: 2 of 2\n"), std::string::npos);
    const std::string progress = shown.progress.str();
    ASSERT_FALSE(progress.empty());
    // The first drawing shows the files done so far: none, or one already when two workers took
    // both files before it.
    EXPECT_TRUE(progress.starts_with("\r0/2 ") || progress.starts_with("\r1/2 ")) << progress;
    EXPECT_EQ(progress.substr(progress.size() - 4), "\r\033[K"); // nothing left on the line

    Console debug;
    EXPECT_EQ(runInProcess({"-d", "-i", "in", "-o", "out"}, m_dir.path(), debug), 0);
    EXPECT_EQ(debug.progress.str(), ""); // debug lines and the display would mix
}

// Every line of a run is the driver's to place: a test (or an embedding program) reads the
// warnings, the failure and debug notes, the shard line and the report from its own stream.
TEST_F(DriverInProcess, StandardErrorLinesGoToTheGivenStream)
{
    std::ofstream(m_dir.path() / "in" / "broken.dng") << "not a photo";
    Console console;
    EXPECT_EQ(
        runInProcess({"-d", "-i", "in", "-o", "out", "--threads=1", "--shard=1/1", "--report=-", "stray"},
                     m_dir.path(), console),
        2);
    const std::string err = console.err.str();
    const std::string broken = (m_dir.path() / "in" / "broken.dng").string();
    for (const std::string& line :
         {std::string("Warning: parameter \"stray\" is not an option; skipped\n"),
          std::string("Threads: 1\n"), "Not OK: " + broken + ": ", std::string("\"status\":\"failed\"")})
        EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
    EXPECT_EQ(console.out.str().find("Not OK: "), std::string::npos)
        << "the reason stays off standard output";
    EXPECT_NE(console.out.str().find("Processing: " + broken + "\nSaving As: \nNot OK\n"), std::string::npos);
}

TEST_F(DriverInProcess, NothingToDoStartsTheDesktop)
{
    Console console;
    EXPECT_EQ(runInProcess({}, m_dir.path(), console), std::nullopt);
    EXPECT_EQ(runInProcess({"photo.raw", "-q", "--help", "-x"}, m_dir.path(), console), std::nullopt);
    EXPECT_EQ(console.out.str(), "");
}

TEST(RealSamples, ConvertEveryReadableSample)
{
    // The same quiet default run the engine's sample tests read, made once per test run.
    const sampletest::SampleConversion* run = sampletest::convertedSamples(0);
    if (!run) GTEST_SKIP() << "no samples at " << PIXELVANE_SAMPLES_DIR "/raw";
    EXPECT_EQ(run->lines, std::vector<std::string>{});
    EXPECT_EQ(run->status, 0);
    std::size_t written = 0;
    for (const auto& entry : fs::directory_iterator(run->outputFolder)) {
        EXPECT_EQ(entry.path().extension(), ".jpg");
        EXPECT_GT(entry.file_size(), 0u);
        ++written;
    }
    EXPECT_GE(written, 5u);
}

} // namespace
