/*
 * Tests the message catalogue built from a table of rows. A ("_GROUP_", name) row opens a group,
 * later rows add key and text entries to it, and "_END_" stops the build. The tests check group
 * order and sizes, and that lookupText matches group and key whole but without regard to case,
 * giving kNoStringError on any miss. They also check that formatText fills the numbered
 * placeholders. Every test shares the one const catalogue that builtIn() builds on first use.
 */
#include "catalogue/message_catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace {

using catalogue::buildCatalogue;
using catalogue::formatText;
using catalogue::kNoStringError;
using catalogue::lookupText;
using catalogue::MessageCatalogue;

// Builds the built-in catalogue on the first call as a function-local static, so initialisation is
// thread-safe. Every later call returns a reference to that same object.
const MessageCatalogue& builtIn()
{
    static const MessageCatalogue c = buildCatalogue();
    return c;
}

// Copies the text and lowers each character, so a lookup key can differ from the table only in
// case. The cast to unsigned char stops bytes above 127 reaching std::tolower as negative values,
// which would be undefined.
std::string lowerCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The upper-case twin of lowerCase, with the same cast for the same reason.
std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST(MessageCatalogue, HoldsTheGroupsOfTheBuiltInTableInOrder)
{
    // Group names and entry counts in table order. The counts sum to 33+23+49+17+234+4+4+3+28 =
    // 395, so the repeated "Medium" row counts as an entry here.
    const std::pair<const char*, std::size_t> expected[] = {
        {"MENU", 33}, {"GENERAL", 23},         {"MSG", 49},      {"DIALOG", 17}, {"PREFERENCES", 234},
        {"ABOUT", 4}, {"CUSTOM-CONVERTER", 4}, {"UNINSTALL", 3}, {"CHECK", 28},
    };
    const auto& groups = builtIn().groups;
    // An assertion rather than an expectation, so the loop below never indexes past the end of
    // either array.
    ASSERT_EQ(groups.size(), std::size(expected));
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].name, expected[i].first);
        EXPECT_EQ(groups[i].entries.size(), expected[i].second) << groups[i].name;
    }
    EXPECT_EQ(catalogue::builtInTable().back().first, "_END_");
}

TEST(MessageCatalogue, FindsEveryBuiltInEntryInAnyLetterCase)
{
    // Texts as the table gives them; a repeated key must carry the same text both times.
    std::string group;
    // Keyed by group and key exactly as written, so two keys differing only in case would count as
    // distinct here.
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const auto& row : catalogue::builtInTable()) {
        // Walks the table as the builder must: it stops at the sentinel and switches the current
        // group at each group marker.
        if (row.first == "_END_") break;
        if (row.first == "_GROUP_") {
            group = row.second;
            continue;
        }
        const std::string key(row.first);
        // On a repeat, emplace keeps the first text, so the check below compares the repeat
        // against its first occurrence. On a new key it compares the text with itself.
        auto [it, inserted] = seen.emplace(std::pair{group, key}, std::string(row.second));
        EXPECT_EQ(it->second, row.second) << group << "/" << key << " repeated with another text";

        // Each entry must come back for the group and key as written, in all lower case and in all
        // upper case.
        EXPECT_EQ(lookupText(builtIn(), group, key), row.second) << group << "/" << key;
        EXPECT_EQ(lookupText(builtIn(), lowerCase(group), lowerCase(key)), row.second) << group << "/" << key;
        EXPECT_EQ(lookupText(builtIn(), upperCase(group), upperCase(key)), row.second) << group << "/" << key;
    }
    // 395 entry rows with one key repeated leave 394 distinct group and key pairs.
    EXPECT_EQ(seen.size(), 394u); // 395 entries, "Medium" twice in Preferences
}

TEST(MessageCatalogue, LooksUpWithoutRegardToCase)
{
    EXPECT_EQ(lookupText(builtIn(), "menu", "exit"), "Exit");
    EXPECT_EQ(lookupText(builtIn(), "MSG", "ASK BREAK CONVERSION"), "Do you want to break the conversion?");
    EXPECT_EQ(lookupText(builtIn(), "custom-converter", "tItLe"), "Find a File Converter");
}

TEST(MessageCatalogue, MissingGroupOrKeyGivesTheErrorText)
{
    struct Case {
        const char* group;
        const char* key;
    };
    // Each case is a near miss: the wrong group, an unknown or empty name, a trailing space, a
    // shortened or lengthened key, the group marker used as a group, and two keys joined by a
    // control byte. None may match partly.
    const Case cases[] = {
        {"Msg", "Exit"}, // the key lives in another group
        {"Nowhere", "Exit"}, {"", "Exit"},    {"Menu", ""},        {"Menu", "Exit "},
        {"Menu", "Exi"}, // a prefix of a key is not that key
        {"Menu", "Exits"},   {"Men", "Exit"}, {"_GROUP_", "Menu"}, {"Preferences", "Medium\x01Medium"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        // Compared against kNoStringError itself, so the test does not depend on the wording of
        // the error text.
        EXPECT_EQ(lookupText(builtIn(), c.group, c.key), kNoStringError);
    }
}

TEST(MessageCatalogue, ConsecutiveLookupsMayChangeGroup)
{
    // The same key in four groups, asked for in turn and back again.
    EXPECT_EQ(lookupText(builtIn(), "Preferences", "Title"), "Preferences...");
    EXPECT_EQ(lookupText(builtIn(), "About", "Title"), "About...");
    // A miss on an unknown group between two hits must not disturb the lookup that follows it.
    EXPECT_EQ(lookupText(builtIn(), "Nowhere", "Title"), kNoStringError);
    EXPECT_EQ(lookupText(builtIn(), "Custom-Converter", "Title"), "Find a File Converter");
    EXPECT_EQ(lookupText(builtIn(), "Uninstall", "Title"), "Uninstall");
    EXPECT_EQ(lookupText(builtIn(), "Preferences", "Title"), "Preferences...");
    EXPECT_EQ(lookupText(builtIn(), "Menu", "Convert"), "Convert");
    EXPECT_EQ(lookupText(builtIn(), "General", "Convert"), "Convert");
}

TEST(MessageCatalogue, KeysThatArePrefixesOfOtherKeysFindTheirOwnText)
{
    struct Case {
        const char* group;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"Preferences", "Image", "Image:"},
        {"Preferences", "Image Width", "Image Width:"},
        {"Preferences", "Image Gamma", "Gamma Correction:"},
        {"Preferences", "Csv", "CSV"},
        {"Preferences", "Csv Export", "Export to CSV"},
        {"Preferences", "Csv Delimiter", "CSV Delimiter:"},
        {"Preferences", "Text", "Text:"},
        {"Preferences", "Text Padding", "Text Padding:"},
        {"Preferences", "RGB", "RGB"},
        {"Preferences", "RGB48", "RGB 48-bit"},
        {"Preferences", "RGB48HS", "RGB 48-bit (HS)"},
        {"Preferences", "Medium", "Medium"}, // listed twice
        {"Menu", "Select Input File", "Add Input File..."},
        {"Menu", "Select Input Files", "Add Input Files..."},
        {"Msg", "Warning", "Warning"},
        {"Msg", "Empty input files", "No input file(s) found. Please, add valid file(s) and try again!"},
        {"Msg", "Invalid output folder",
         "The following output folder is invalid or doesn't exist:\r\n%s1%\r\n\r\nPlease, correct the output "
         "path and try again!"},
        {"Msg", "Ask continue to find",
         "No matches of %s1% found!\r\n\r\nDo you want to search from the start of the list?"},
        {"Dialog", "Import Input Files", "Import Input Files From A List"},
    };
    // Each key that is a prefix of a longer key in the same group, and each longer key, must
    // resolve to its own text, so a match must cover the whole key.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.key);
        EXPECT_EQ(lookupText(builtIn(), c.group, c.key), c.text);
    }
}

TEST(MessageCatalogue, BuildsAnyTableOfTheSameForm)
{
    // A hand-made table with a row before any group, an empty group, unsorted entries and rows
    // after the sentinel.
    const catalogue::CatalogueRow table[] = {
        {"Orphan", "before any group"},
        {"_GROUP_", "Empty"},
        {"_GROUP_", "b"},
        {"zz", "last"},
        {"a", "first"},
        {"_END_", ""},
        {"after", "the end"},
    };
    const MessageCatalogue c = buildCatalogue(table);
    // Only the two marker rows open groups; the orphan row opens none and is dropped, while the
    // empty group is kept.
    ASSERT_EQ(c.groups.size(), 2u);
    EXPECT_TRUE(c.groups[0].entries.empty());
    EXPECT_EQ(lookupText(c, "empty", "a"), kNoStringError);
    EXPECT_EQ(lookupText(c, "B", "A"), "first");
    EXPECT_EQ(lookupText(c, "b", "ZZ"), "last");
    // A row after "_END_" is never added.
    EXPECT_EQ(lookupText(c, "b", "after"), kNoStringError);
    EXPECT_EQ(lookupText(c, "b", "Orphan"), kNoStringError);
    // An empty table gives no groups, and every lookup in it misses.
    EXPECT_TRUE(buildCatalogue({}).groups.empty());
    EXPECT_EQ(lookupText(buildCatalogue({}), "Menu", "Exit"), kNoStringError);
}

TEST(FormatText, FillsPlaceholdersInTurn)
{
    struct Case {
        const char* text;
        const char* v1;
        const char* v2;
        const char* v3;
        const char* v4;
        const char* expected;
    };
    // Only exact tokens %s1% to %s4% are replaced; an empty value leaves its token in place. For
    // example, "100%s1%%" with "50" gives "10050%", and the stray trailing percent stays.
    const Case cases[] = {
        {"Files converted: %s1% of %s2%", "3", "5", "", "", "Files converted: 3 of 5"},
        {"Files converted: %s1% of %s2%", "3", "", "", "", "Files converted: 3 of %s2%"},
        {"", "3", "5", "7", "9", ""},
        {"(%s1%/%s2%)", "", "", "", "", "(%s1%/%s2%)"},
        {"%S1% and %s1%", "x", "", "", "", "x and x"}, // any letter case, every occurrence
        {"%s1%", "%s2%", "two", "", "", "two"},        // a later value fills what an earlier brought in
        {"%s2%", "one", "%s1%", "", "", "%s1%"},       // ... but not the other way round
        {"%s1%", "%s1%", "", "", "", "%s1%"},          // a value is never scanned again
        {"%s4%%s3%%s2%%s1%", "a", "b", "c", "d", "dcba"},
        {"%s5% %s% %s1", "a", "b", "c", "d", "%s5% %s% %s1"},
        {"100%s1%%", "50", "", "", "", "10050%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatText(c.text, c.v1, c.v2, c.v3, c.v4), c.expected);
    }
    // Called with a single value, so the remaining values must have defaults. The looked-up
    // message's placeholder takes the path.
    EXPECT_EQ(formatText(lookupText(builtIn(), "Msg", "Unable to open file"), "/tmp/a.nef"),
              "Unable to open the file: /tmp/a.nef!");
}

} // namespace
