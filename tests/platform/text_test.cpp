// The shared text helpers: ASCII-only case folding and the number forms of options and settings.

#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using platform::IntegerForms;

TEST(TextCase, FoldsAsciiLettersOnly)
{
    EXPECT_EQ(platform::asciiLower("DSC_0001.NEF"), "dsc_0001.nef");
    EXPECT_EQ(platform::asciiUpper("jpg-quality"), "JPG-QUALITY");
    // UTF-8 bytes stay as they are, so byte positions match between a text and its folded copy.
    EXPECT_EQ(platform::asciiLower("\xC3\x84PFEL"), "\xC3\x84pfel");
    EXPECT_EQ(platform::asciiUpper("\xC3\xA4pfel"), "\xC3\xA4PFEL");
    EXPECT_TRUE(platform::equalsIgnoreCase("Keep Subfolders", "KEEP subfolders"));
    EXPECT_FALSE(platform::equalsIgnoreCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_FALSE(platform::equalsIgnoreCase("ab", "abc"));
    EXPECT_TRUE(platform::startsWithIgnoreCase("%EOL%rest", "%eol%"));
    EXPECT_FALSE(platform::startsWithIgnoreCase("%eo", "%eol%"));
}

TEST(TextNumbers, IntegerFormsDifferOnlyInHexAndBinary)
{
    struct Case {
        const char* text;
        std::int64_t decimal;
        std::int64_t withHexAndBinary;
    };
    const Case cases[] = {
        {"95", 95, 95}, {" \t-50x", -50, -50}, {"+7", 7, 7},
        {"$5F", 0, 95}, {"-$10", 0, -16},      {"%1011", 0, 11},
        {"%102", 0, 2}, {"$", 0, 0},           {"abc", 0, 0},
        {"", 0, 0},     {"-", 0, 0},           {"18446744073709551621", 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::parseInteger(c.text), c.decimal);
        EXPECT_EQ(platform::parseInteger(c.text, IntegerForms::HexAndBinary), c.withHexAndBinary);
    }
}

TEST(TextNumbers, DecimalTellsNoNumberFromZero)
{
    EXPECT_EQ(platform::parseDecimal("0"), 0.0f);
    EXPECT_EQ(platform::parseDecimal(" +2.25x"), 2.25f);
    EXPECT_EQ(platform::parseDecimal("-.5"), -0.5f);
    EXPECT_EQ(platform::parseDecimal("1e2"), 100.0f);
    EXPECT_EQ(platform::parseDecimal("1e"), 1.0f);
    EXPECT_EQ(platform::parseDecimal("1e999"), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(*platform::parseDecimal("nan")));
    for (const char* none : {"", "abc", ".", "+", "-e5", "inf", "$5"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(platform::parseDecimal(none).has_value());
        EXPECT_EQ(platform::parseReal(none), 0.0f);
    }
}

} // namespace
