/*
 * Tests the INI text helpers. parseInteger and parseReal read only the leading numeric prefix of a
 * value. formatReal writes fixed six-decimal text, and decodeFileBytes turns raw file bytes into
 * UTF-8. singleLine flattens line breaks. Document::parse builds groups and keys that are looked
 * up without regard to letter case, under the rules a hand-edited file needs. Each case table runs
 * under SCOPED_TRACE, so a failing row names its input text.
 */
#include "settings/ini_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ini = settings::ini;

namespace {

TEST(IniInteger, ReadsTheLeadingNumberOnly)
{
    struct Case {
        const char* text;
        std::int64_t expected;
    };
    // Leading blanks and tabs are skipped and one sign is read, but the sign must touch the
    // digits: "- 5" gives 0. Reading stops at the first non-digit, so "3.9" gives 3 and "12abc34"
    // gives 12. Text with no digits, empty text included, gives 0. "2147483648" checks that the
    // result is 64 bits wide and not clipped to 32.
    const Case cases[] = {
        {"42", 42},
        {"  -7", -7},
        {"\t+5", 5},
        {"12 ; word", 12},
        {"3.9", 3},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"007", 7},
        {"-0", 0},
        {"200", 200},
        {"12abc34", 12},
        {"2147483648", 2147483648LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ini::parseInteger(c.text), c.expected);
    }
}

TEST(IniInteger, EndlessDigitsWrapInsteadOfOverflowing)
{
    // 2^64 + 5: only the low 64 bits survive, which is what the fields keep anyway.
    EXPECT_EQ(ini::parseInteger("18446744073709551621"), 5);
}

TEST(IniReal, ReadsTheLongestDecimalPrefix)
{
    struct Case {
        const char* text;
        float expected;
    };
    // The longest prefix that forms a decimal number wins. "1e" drops its bare exponent marker and
    // gives 1, "2e+1x" gives 20, and "1.5.3" stops at the second point. A comma is no decimal
    // separator, so "1,5" gives 1. A lone "-" or a word gives 0, and "1e-999" underflows to 0.
    const Case cases[] = {
        {"1.5", 1.5f},    {"1.000000", 1.0f}, {" -2.5e1", -25.0f}, {".5", 0.5f},  {"5.", 5.0f},
        {"1e", 1.0f},     {"2e+1x", 20.0f},   {"1.5.3", 1.5f},     {"abc", 0.0f}, {"", 0.0f},
        {"+0.25", 0.25f}, {"-", 0.0f},        {"1e-999", 0.0f},    {"1,5", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ini::parseReal(c.text), c.expected);
    }
}

TEST(IniReal, ReadsInfinitiesAndNotANumberInAnyCase)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ini::parseReal("+Infinity"), inf);
    EXPECT_EQ(ini::parseReal("-INFINITY"), -inf);
    EXPECT_TRUE(std::isnan(ini::parseReal("nan")));
    // Too large for a float gives a signed infinity instead of a failure. "1e999" gives +inf,
    // "-1e39" is just past float's range and gives -inf, and a 1 followed by sixty zeros also
    // gives +inf.
    EXPECT_EQ(ini::parseReal("1e999"), inf);
    EXPECT_EQ(ini::parseReal("-1e39"), -inf);
    EXPECT_EQ(ini::parseReal("1" + std::string(60, '0')), inf);
}

TEST(IniReal, WritesSixDecimalsOrTheThreeWords)
{
    EXPECT_EQ(ini::formatReal(1.0f), "1.000000");
    EXPECT_EQ(ini::formatReal(1.5f), "1.500000");
    EXPECT_EQ(ini::formatReal(0.01f), "0.010000");
    EXPECT_EQ(ini::formatReal(-2.25f), "-2.250000");
    // Fixed notation prints the float's exact binary value, so 1e20f shows the digits of the
    // nearest float and not 1 followed by zeros.
    EXPECT_EQ(ini::formatReal(1e20f), "100000002004087734272.000000"); // never an exponent
    EXPECT_EQ(ini::formatReal(std::numeric_limits<float>::infinity()), "+Infinity");
    EXPECT_EQ(ini::formatReal(-std::numeric_limits<float>::infinity()), "-Infinity");
    EXPECT_EQ(ini::formatReal(std::numeric_limits<float>::quiet_NaN()), "NaN");
    // Each value survives formatting and parsing back unchanged, so six decimals are enough for
    // settings of this size to round-trip.
    for (const float v : {0.01f, 1.0f, 1.23f, 9.99f})
        EXPECT_EQ(ini::parseReal(ini::formatReal(v)), v);
}

TEST(IniText, DecodesByteOrderMarkUtf8AndLatin1)
{
    // A leading byte-order mark is dropped, and the rest is taken as UTF-8 without change.
    EXPECT_EQ(ini::decodeFileBytes("\xEF\xBB\xBF"
                                   "caf\xC3\xA9"),
              "caf\xC3\xA9");
    // Without a mark, the encoding is chosen per file. Valid UTF-8 passes through as it is, and
    // anything else has every byte taken as Latin-1 and re-encoded, with bytes of 0x80 and above
    // becoming two bytes.
    EXPECT_EQ(ini::decodeFileBytes("caf\xE9"), "caf\xC3\xA9");     // Latin-1 e acute
    EXPECT_EQ(ini::decodeFileBytes("\xA9 2020"), "\xC2\xA9 2020"); // Latin-1 copyright sign
    // A file from a present-day editor: UTF-8 without a mark stays as it is.
    EXPECT_EQ(ini::decodeFileBytes("caf\xC3\xA9"), "caf\xC3\xA9");
    // Broken UTF-8 (a lead byte without its continuation) is Latin-1.
    EXPECT_EQ(ini::decodeFileBytes("a\xC3"), "a\xC3\x83");
}

TEST(IniText, SingleLineTurnsLineBreaksIntoSpaces)
{
    // Each CR and each LF becomes one space, so CRLF gives two spaces. Tabs are kept, and the
    // value can no longer split a line of the file.
    EXPECT_EQ(ini::singleLine("a\r\nb\nc\rd\te"), "a  b c d\te");
}

TEST(IniDocument, FollowsTheHandEditingRules)
{
    // The text mixes every line ending, indentation, comments, repeated keys and groups, and
    // malformed headers, so a single parse covers each rule checked below.
    const ini::Document doc = ini::Document::parse("Orphan = never read\r\n"
                                                   "[First]\n"
                                                   "\n\r\n\r\r"
                                                   "   \tIndented = yes\r\n"
                                                   "; Comment = no\n"
                                                   "  ; Indented comment = no\n"
                                                   "#Hash = is a key\n"
                                                   "NoEquals\n"
                                                   "Spaced   \t=   \tvalue with ; semicolon  \t\n"
                                                   "key=first\n"
                                                   "KEY = second\n"
                                                   "[ Spaced Name ] trailing text\n"
                                                   "A = 1\n"
                                                   "[Unclosed\n"
                                                   "B = 2\n"
                                                   "[first]\n"
                                                   "Later = ignored\n");

    // A key before the first header belongs to no group, and it cannot be reached even under an
    // empty group name.
    EXPECT_EQ(doc.findValue("", "Orphan"), nullptr);
    // Group names match in any case, and the group keeps the spelling of its header.
    const ini::Group* first = doc.findGroup("FIRST");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "First");
    EXPECT_THAT(*doc.findValue("first", "indented"), "yes");
    // A line whose first non-blank character is ";" is a comment, even when indented. A "#" line
    // is an ordinary key.
    EXPECT_EQ(doc.findValue("First", "; Comment"), nullptr);
    EXPECT_EQ(doc.findValue("First", "Comment"), nullptr);
    EXPECT_EQ(*doc.findValue("First", "#Hash"), "is a key");
    // A line without "=" is a key whose value is empty, which is not the same as an absent key.
    ASSERT_NE(doc.findValue("First", "NoEquals"), nullptr);
    EXPECT_EQ(*doc.findValue("First", "NoEquals"), "");
    // Blanks around "=" and at the line end are trimmed, and a ";" inside a value is part of the
    // value.
    EXPECT_EQ(*doc.findValue("First", "Spaced"), "value with ; semicolon");
    // "key" and "KEY" are the same key, and the first occurrence keeps its value.
    EXPECT_EQ(*doc.findValue("First", "Key"), "first");
    // A header repeated in another case opens no new group, and its lines are dropped.
    EXPECT_EQ(doc.findValue("First", "Later"), nullptr);   // the second [first] is not used
    // Text between the brackets is kept with its spaces, and text after "]" is ignored.
    EXPECT_EQ(doc.findValue("Spaced Name", "A"), nullptr); // spaces inside brackets count
    EXPECT_EQ(*doc.findValue(" Spaced Name ", "A"), "1");
    // A header without "]" still opens a group, named by the rest of the line.
    EXPECT_EQ(*doc.findValue("Unclosed", "B"), "2");
}

TEST(IniDocument, EmptyAndGarbageInputGiveNoGroups)
{
    EXPECT_TRUE(ini::Document::parse("").groups().empty());
    EXPECT_TRUE(ini::Document::parse("\r\n\r\n;only comments\r\nkey = before any group").groups().empty());
    // NUL and high bytes form no header, so binary input gives an empty document and not an error.
    EXPECT_TRUE(ini::Document::parse(std::string("\0\0\xFF\xFE", 4)).groups().empty());
}

} // namespace
