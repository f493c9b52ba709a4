// Profiles as large as the reader accepts: loading stays linear in the number of keys, and a
// repeated key still counts only at its first occurrence.

#include "settings/settings_file.h"

#include "support/app_run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define PIXELVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXELVANE_TEST_ASAN 1
#endif
#endif

namespace {

#ifdef PIXELVANE_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST(LargeProfile, SixteenMebibytesOfKeysLoadQuicklyAndRepeatsCountOnce)
{
    // Just under the reader's 16 MiB cap: unique keys, and every 1000th line repeats the key two
    // lines up in another letter case with another value, which must not be handed over.
    constexpr std::size_t kCap = 16 * 1024 * 1024;
    std::string text = "[General]\nCFG = 17\n[cli]\n";
    std::vector<std::string> expectedKeys;
    std::size_t line = 0;
    while (true) {
        std::string entry;
        if (line % 1000 == 999) {
            std::string earlier = expectedKeys[expectedKeys.size() - 2];
            for (char& c : earlier)
                c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            entry = earlier + " = repeated\n";
        } else {
            entry = "--Key-" + std::to_string(line) + " = " + std::to_string(line) + "\n";
        }
        if (text.size() + entry.size() > kCap) break;
        text += entry;
        if (line % 1000 != 999) expectedKeys.push_back("--KEY-" + std::to_string(line));
        ++line;
    }
    ASSERT_GT(expectedKeys.size(), 700'000u);
    testsupport::TempFolder folder;
    const fs::path file = folder.path() / "big.ini";
    std::ofstream(file, std::ios::binary) << text;

    std::vector<std::string> keys;
    keys.reserve(expectedKeys.size());
    bool valuesMatch = true;
    // Processor time of this thread, so that a busy machine does not count against the loader.
    const auto cpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    const double start = cpuSeconds();
    ASSERT_TRUE(settings::loadProfile(file, [&](std::string_view option, std::string_view value) {
        keys.emplace_back(option);
        // Each key's value is its number: a repeat's "repeated" must never arrive.
        valuesMatch = valuesMatch && option.substr(6) == value;
    }));
    const double seconds = cpuSeconds() - start;

    EXPECT_EQ(keys, expectedKeys);
    EXPECT_TRUE(valuesMatch);
    // Linear loading takes well under a second here (6 s of CPU under the address sanitizer on a
    // busy machine); the old repeated-key scan took hours.
    constexpr double kLimit = kAddressSanitizer ? 30.0 : 5.0;
    EXPECT_LT(seconds, kLimit);
}

TEST(LargeProfile, RepeatsAreFoundIgnoringAsciiCaseOnly)
{
    testsupport::TempFolder folder;
    const fs::path file = folder.path() / "big.ini";
    // "É" and "é" differ beyond ASCII, so they are two keys; "-A" and "-a" are one.
    std::ofstream(file, std::ios::binary) << "[CLI]\n"
                                             "-a = 1\n"
                                             "--caf\xC3\x89 = 2\n"
                                             "--CAF\xC3\xA9 = 3\n"
                                             "-A = 4\n"
                                             "--Caf\xC3\x89 = 5\n"
                                             "[cli]\n-b = 6\n";
    std::vector<std::pair<std::string, std::string>> applied;
    ASSERT_TRUE(settings::loadProfile(
        file, [&](std::string_view option, std::string_view value) { applied.emplace_back(option, value); }));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"-A", "1"}, {"--CAF\xC3\x89", "2"}, {"--CAF\xC3\xA9", "3"}};
    EXPECT_EQ(applied, expected);
}

} // namespace
