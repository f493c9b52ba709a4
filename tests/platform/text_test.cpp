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

TEST(TextEscape, ControlCharactersAndBrokenUtf8AreEscapedForTheConsole)
{
    struct Case {
        std::string_view text;
        std::string_view printed;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"/photos/IMG_0001.dng", "/photos/IMG_0001.dng"},
        {"a\x1b[31mred.dng", "a\\x1b[31mred.dng"}, // ESC starts a terminal sequence
        {"two\nlines.dng", "two\\nlines.dng"},     // would forge a second line
        {"cr\rtab\t.dng", "cr\\rtab\\t.dng"},
        {"nul\0x"sv, "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"c1\xC2\x9B"
         "2J",
         "c1\\xc2\\x9b2J"},                     // U+009B, the one-byte CSI
        {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},       // U+00A0 is printable
        {"caf\xC3\xA9.nef", "caf\xC3\xA9.nef"}, // UTF-8 stays
        {"\xE6\x97\xA5\xE6\x9C\xAC.arw", "\xE6\x97\xA5\xE6\x9C\xAC.arw"},
        {"latin1 caf\xE9.nef", "latin1 caf\\xe9.nef"}, // not UTF-8: the byte is named
        {"cut \xE6\x97", "cut \\xe6\\x97"},            // a sequence cut short
        {"overlong \xC0\xAF", "overlong \\xc0\\xaf"},
        {"back\\slash", "back\\slash"}, // kept: no control character
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::escapeControls(c.text), c.printed) << c.printed;
}

} // namespace
