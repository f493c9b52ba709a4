/*
 * Tests the reading of icon sets, which are zip archives holding a theme.cfg and PNG pictures. The
 * tests cover the INI lookup iniValue, the picture entry names and toolbar sizes, reading an
 * archive with readIconArchive and choosing its pictures with picturesToApply against the
 * catalogue's icon registries, the display name taken from an archive's first bytes, and the scan
 * of set folders with its fallback choice. Archives are written into a TempFolder with writeZip
 * and read back. The chosen pictures are reduced by described to strings, so a whole result
 * compares in one expectation.
 */
#include "iconset/icon_set.h"

#include "settings/vocabulary.h"
#include "support/app_run_program.h"
#include "support/filelist_fixtures.h"
#include "support/zip_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using iconset::ApplyParts;
using iconset::iniValue;
using testsupport::solidPng;
using testsupport::TempFolder;
using testsupport::writeZip;
using testsupport::ZipEntries;

void writeBytes(const fs::path& p, const std::string& bytes)
{
    // Creating the parent folders first lets a case write into a folder that does not exist yet.
    fs::create_directories(p.parent_path());
    // The unnamed stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the next line reads them; binary mode keeps a damaged archive's bytes unchanged.
    std::ofstream(p, std::ios::binary) << bytes;
}

// "name -> entry" of every picture, for comparing in one line.
std::vector<std::string> described(const std::vector<iconset::Picture>& pictures)
{
    std::vector<std::string> out;
    for (const iconset::Picture& p : pictures)
        out.push_back(std::to_string(p.imageNumber) + ":" + p.registryName + "=" + p.entry);
    return out;
}

TEST(IconSetIni, ReadsValuesAsTheSetsWriteThem)
{
    // The leading "Name=outside" comes before any header, so the Theme/Name case below only passes
    // if keys are looked up inside their own section.
    const std::string cfg = "Name=outside\r\n"
                            "[Theme]\r\nName = Night  Owl \r\n"
                            "[buttons]\r\nConvert=convert_big.PNG\r\n"
                            "[Icons]\r\nNewFolder=wrong\r\nNew=doc\r\nHelp=\t a=b\r\nAbout\r\nweb=globe";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"Theme", "Name", "Night  Owl"}, // spaces trimmed, inner ones kept
        {"THEME", "name", "Night  Owl"}, // section and key in any letter case
        {"Buttons", "Convert", "convert_big.PNG"},
        {"Icons", "New", "wrong"}, // "NewFolder" starts with the key and comes first
        {"Icons", "Help", " a"},   // up to the next "="; TABs go after the spaces
        {"Icons", "About", ""},    // a line without "="
        {"Icons", "Web", "globe"}, // the last line needs no line end
        {"Icons", "Exit", ""},     // no such key
        {"Buttons", "New", ""},    // New is in another section
        {"Missing", "Name", ""},   // no such section
    };
    // Streaming section and key into the failure message names the case that failed.
    for (const Case& c : cases)
        EXPECT_EQ(iniValue(cfg, c.section, c.key), c.value) << c.section << "/" << c.key;
    // A key written before its section's header is not the section's.
    EXPECT_EQ(iniValue("New=doc\r\n[Icons]\r\nAdd=plus\r\n", "Icons", "New"), "");
    // Files written on Linux end their lines with LF alone: they read the same.
    EXPECT_EQ(iniValue("[Theme]\nName=Plain\n[Icons]\nNew=doc\n", "Theme", "Name"), "Plain");
    // Reading the second section checks that a bare LF also ends a header line and a key line, not
    // only the value.
    EXPECT_EQ(iniValue("[Theme]\nName=Plain\n[Icons]\nNew=doc\n", "Icons", "New"), "doc");
    // The header line itself is no key line.
    EXPECT_EQ(iniValue("[Icons]=x\r\n", "Icons", "Icons"), "");
}

TEST(IconSetIni, PictureNamesAndSizes)
{
    // A bare name gets "_<size>.png" appended.
    EXPECT_EQ(iconset::pictureEntryName("doc", 16), "doc_16.png");
    EXPECT_EQ(iconset::pictureEntryName("doc", 32), "doc_32.png");
    // A name that already ends in ".PNG" is used as it stands, whatever the size.
    EXPECT_EQ(iconset::pictureEntryName("convert_big.PNG", 16), "convert_big.PNG");
    EXPECT_EQ(iconset::pictureEntryName("", 16), "");
    // Indexed by code + 1: codes 0 to 4 map to 16, 24, 32, 48 and 64, and the out-of-range codes
    // -1 and 5 both fall back to 16.
    const int sizes[] = {16, 16, 24, 32, 48, 64, 16};
    for (int ui = -1; ui <= 5; ++ui)
        EXPECT_EQ(iconset::toolbarPictureSize(settings::valueOfCode<settings::UiSize>(ui)), sizes[ui + 1])
            << ui;
}

// One archive of the table and what the program makes of it.
struct ArchiveCase {
    const char* what;
    // Written to set.zip for each case, so no case sees another's archive.
    std::string bytes;                 // the archive file as written
    // An unreadable file yields the fallback name "set", while a readable zip without a Name
    // yields "".
    std::string displayName;           // of the set named "set"
    bool readable;                     // readIconArchive gives it
    // Large is code 2 in the size table above, so toolbar pictures use the _32 entries.
    std::vector<std::string> pictures; // menus and toolbar at UI Size 2
};

// Returns only the bytes, so a case can damage or cut them before they are written as set.zip.
// EXPECT_TRUE is used here because an ASSERT cannot return from a function that returns a value.
std::string zipBytes(const TempFolder& temp, const ZipEntries& entries, bool stored = false)
{
    const fs::path p = temp.path() / "scratch.zip";
    EXPECT_TRUE(writeZip(p.string(), entries, stored));
    std::string bytes = filelist_fixtures::readBytes(p.string());
    // Removing the scratch file keeps it from building up in the temp folder between calls.
    fs::remove(p);
    return bytes;
}

TEST(IconSetArchive, TableOfArchives)
{
    TempFolder temp;
    const std::string cfg = "[Theme]\r\nName=Good Set\r\n[Icons]\r\nNew=doc\r\nHelp=help\r\n";
    const ZipEntries good = {{"theme.cfg", cfg},
                             {"doc_16.png", solidPng(16, 0xFF0000)},
                             {"doc_32.png", solidPng(32, 0x00FF00)},
                             {"help_16.png", solidPng(16, 0x0000FF)}};
    const std::string goodZip = zipBytes(temp, good);
    // Stored entries keep each PNG's bytes raw inside the zip, so a single byte of picture data
    // can be found and changed.
    const std::string storedZip = zipBytes(temp, good, true);
    // Damage inside the compressed data of the second picture: the headers still read.
    std::string flipped = storedZip;
    // Searching after the name "doc_32.png" finds the chunk type "IDAT" inside that entry's own
    // PNG, not inside an earlier picture.
    const std::size_t inPicture = flipped.find("IDAT", flipped.find("doc_32.png"));
    ASSERT_NE(inPicture, std::string::npos);
    // The offset skips the 4-byte chunk type and 4 bytes of its data. XOR with a non-zero mask
    // always changes the byte, while the zip headers around it stay intact.
    flipped[inPicture + 8] = static_cast<char>(flipped[inPicture + 8] ^ 0x5A);

    // Menus take the _16 pictures of both keys. The toolbar at Large takes only doc_32, because
    // the set has no help_32.png.
    const std::vector<std::string> all = {"5:New=doc_16.png", "22:Help=help_16.png", "29:New=doc_32.png"};
    // "cut in half" and "flipped bytes" still show "Good Set": the name is read from the start of
    // the file, even though the whole archive does not read.
    const ArchiveCase cases[] = {
        {"good", goodZip, "Good Set", true, all},
        {"stored instead of deflated", storedZip, "Good Set", true, all},
        {"no theme.cfg", zipBytes(temp, {{"doc_16.png", solidPng(16, 0)}}), "", true, {}},
        {"missing picture",
         zipBytes(temp, {{"theme.cfg", cfg}, {"doc_16.png", solidPng(16, 0)}}),
         "Good Set",
         true,
         {"5:New=doc_16.png"}},
        {"empty picture",
         zipBytes(temp, {{"theme.cfg", cfg}, {"doc_16.png", ""}, {"help_16.png", solidPng(16, 0)}}),
         "Good Set",
         true,
         {"22:Help=help_16.png"}},
        {"no Name", zipBytes(temp, {{"theme.cfg", "[Icons]\r\nNew=doc\r\n"}}), "", true, {}},
        {"not a zip", std::string(300, 'x'), "set", false, {}},
        {"empty file", "", "set", false, {}},
        {"cut in half", goodZip.substr(0, goodZip.size() / 2), "Good Set", false, {}},
        {"flipped bytes in a picture", flipped, "Good Set", false, {}},
    };
    // Built once and shared by every case, since the registries do not depend on the archive.
    const catalogue::IconRegistries registries = catalogue::buildIconRegistries();
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = temp.path() / "set.zip";
        writeBytes(p, c.bytes);
        EXPECT_EQ(iconset::displayName(p.string(), "set"), c.displayName);
        const std::optional<iconset::IconArchive> archive = iconset::readIconArchive(p.string());
        ASSERT_EQ(archive.has_value(), c.readable);
        if (!archive) continue;
        // The flags leave the buttons out and take menus and toolbar, as the part test below shows
        // flag by flag.
        std::vector<std::string> got = described(iconset::picturesToApply(
            *archive, registries, ApplyParts{false, true, true}, settings::UiSize::Large));
        std::vector<std::string> want = c.pictures;
        // Both lists are sorted, so this table checks which pictures are chosen, not their order.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST(IconSetArchive, PartsSizesAndFullNames)
{
    TempFolder temp;
    const fs::path p = temp.path() / "set.zip";
    ASSERT_TRUE(
        writeZip(p.string(), {{"theme.cfg", "[Theme]\r\nName=X\r\n[Buttons]\r\nConvert=convert_big.PNG\r\n"
                                            "InFiles=files\r\n[Icons]\r\nNew=doc\r\n"},
                              {"convert_big.PNG", solidPng(64, 0)},
                              {"files_16.png", solidPng(16, 0)},
                              {"doc_16.png", solidPng(16, 0)},
                              {"doc_24.png", solidPng(24, 0)},
                              {"doc_64.png", solidPng(64, 0)}}));
    const std::optional<iconset::IconArchive> a = iconset::readIconArchive(p.string());
    ASSERT_TRUE(a);
    const catalogue::IconRegistries r = catalogue::buildIconRegistries();
    using V = std::vector<std::string>;
    // Buttons use the [Buttons] section. Convert keeps its full name "convert_big.PNG", and
    // InFiles takes its _16 picture even at Large.
    EXPECT_EQ(
        described(iconset::picturesToApply(*a, r, ApplyParts{true, false, false}, settings::UiSize::Large)),
        (V{"2:Convert=convert_big.PNG", "3:InFiles=files_16.png"}));
    // Menu pictures stay at 16 even at Huge.
    EXPECT_EQ(
        described(iconset::picturesToApply(*a, r, ApplyParts{false, true, false}, settings::UiSize::Huge)),
        (V{"5:New=doc_16.png"}));
    // A new size touches the toolbar only.
    EXPECT_EQ(
        described(iconset::picturesToApply(*a, r, ApplyParts{false, false, true}, settings::UiSize::Medium)),
        (V{"29:New=doc_24.png"}));
    EXPECT_EQ(
        described(iconset::picturesToApply(*a, r, ApplyParts{false, false, true}, settings::UiSize::Huge)),
        (V{"29:New=doc_64.png"}));
    // At Large the toolbar wants doc_32.png; with that entry missing, nothing is chosen, and no
    // other size is used in its place.
    EXPECT_EQ(
        described(iconset::picturesToApply(*a, r, ApplyParts{false, false, true}, settings::UiSize::Large)),
        V{}); // no doc_32
    // The chosen picture carries the entry's bytes, equal to what was written as doc_16.png.
    EXPECT_EQ(*iconset::picturesToApply(*a, r, ApplyParts{false, true, false}, settings::UiSize::Small)
                   .front()
                   .bytes,
              solidPng(16, 0));
}

TEST(IconSetArchive, NameBeyondTheFirst255BytesIsNotShownButTheSetStillReads)
{
    TempFolder temp;
    const fs::path p = temp.path() / "late.zip";
    // The 260-character comment line pushes the [Theme] header past the first 255 bytes of
    // theme.cfg.
    const std::string cfg = "[Icons]\r\n" + std::string(260, ';') + "\r\nNew=doc\r\n[Theme]\r\nName=Late\r\n";
    ASSERT_TRUE(writeZip(p.string(), {{"theme.cfg", cfg}, {"doc_16.png", solidPng(16, 0)}}));
    EXPECT_EQ(iconset::displayName(p.string(), "late"), "");
    const std::optional<iconset::IconArchive> a = iconset::readIconArchive(p.string());
    ASSERT_TRUE(a);
    // The full read still sees the name, so only displayName's short read misses it.
    EXPECT_EQ(iniValue(a->themeCfg, "Theme", "Name"), "Late");
    EXPECT_EQ(iconset::picturesToApply(*a, catalogue::buildIconRegistries(), ApplyParts{false, true, false},
                                       settings::UiSize::Small)
                  .size(),
              1u);
}

TEST(IconSetArchive, DisplayNamesInLatin1OrUtf8)
{
    TempFolder temp;
    const fs::path latin = temp.path() / "latin.zip";
    const fs::path utf8 = temp.path() / "utf8.zip";
    // A single 0xE9 byte is not valid UTF-8 and is read as Latin-1. The two-byte sequence is
    // already UTF-8 and passes through unchanged.
    ASSERT_TRUE(writeZip(latin.string(), {{"theme.cfg", "[Theme]\r\nName=Caf\xE9\r\n"}}));
    ASSERT_TRUE(writeZip(utf8.string(), {{"theme.cfg", "[Theme]\r\nName=Caf\xC3\xA9\r\n"}}));
    EXPECT_EQ(iconset::displayName(latin.string(), "latin"), "Caf\xC3\xA9");
    EXPECT_EQ(iconset::displayName(utf8.string(), "utf8"), "Caf\xC3\xA9");
}

TEST(IconSetArchive, AnArchiveBeyondTheLimitsIsNotUsed)
{
    TempFolder temp;
    const fs::path p = temp.path() / "bomb.zip";
    // A few kilobytes on disk that would unpack to more than one entry may hold.
    ASSERT_TRUE(writeZip(p.string(), {{"theme.cfg", "[Theme]\r\nName=Bomb\r\n"},
                                      {"doc_16.png", std::string(iconset::kMaxEntryBytes + 1, '\0')}}));
    EXPECT_LT(fs::file_size(p), 100u * 1024);
    EXPECT_FALSE(iconset::readIconArchive(p.string()));
    // theme.cfg comes before the oversized entry, so the name still reads from the start.
    EXPECT_EQ(iconset::displayName(p.string(), "bomb"), "Bomb"); // the name reads from its start
}

TEST(IconSetScan, FindsArchivesInOrderAndFallsBackToTheLastFound)
{
    TempFolder temp;
    const fs::path program = temp.path() / "gfx";
    const fs::path user = temp.path() / "user" / "pixelvane" / "gfx";
    fs::create_directories(program);
    ASSERT_TRUE(writeZip((program / "b.zip").string(), {{"theme.cfg", "[Theme]\r\nName=Bee\r\n"}}));
    ASSERT_TRUE(writeZip((program / "A.zip").string(), {{"theme.cfg", "[Theme]\r\nName=Ay\r\n"}}));
    ASSERT_TRUE(writeZip((program / "c.ZIP").string(), {{"theme.cfg", "[Theme]\r\nName=Sea\r\n"}}));
    writeBytes(program / "notes.txt", "not a set");
    // A folder whose name ends in .zip is skipped, just like the text file.
    fs::create_directories(program / "folder.zip");
    fs::create_directories(user);
    ASSERT_TRUE(writeZip((user / "a.zip").string(), {{"theme.cfg", "[Theme]\r\nName=Mine\r\n"}}));
    ASSERT_TRUE(writeZip((user / "b.zip").string(), {{"theme.cfg", "[Theme]\r\nName=My Bee\r\n"}}));

    const iconset::IconSetList list = iconset::scanIconSets(
        {program.string() + "/", (temp.path() / "missing").string() + "/", user.string() + "/"});
    std::vector<std::string> seen;
    for (const iconset::IconSet& s : list.sets)
        seen.push_back(s.name + "=" + s.displayName);
    // Within a folder by name ignoring case; the user's b.zip replaces the program's and counts as later.
    EXPECT_EQ(seen, (std::vector<std::string>{"A=Ay", "c=Sea", "a=Mine", "b=My Bee"}));
    // The user folder comes later, so its b.zip wins over the program's.
    EXPECT_EQ(list.find("b")->path, (user / "b.zip").string());
    // "A" and "a" are both kept for the same reason.
    EXPECT_EQ(list.find("B"), nullptr); // names compare exactly

    std::string theme = "c";
    // A name that is in the list is returned, and the theme string is left as it was.
    EXPECT_EQ(iconset::chooseIconSet(list, theme)->name, "c");
    EXPECT_EQ(theme, "c");
    for (const char* missing : {"handdrawn", ""}) {
        theme = missing;
        EXPECT_EQ(iconset::chooseIconSet(list, theme)->path, (user / "b.zip").string()) << missing;
        // An unknown or empty name falls back to the last set found and rewrites the theme to that
        // set's name.
        EXPECT_EQ(theme, "b");
    }
    theme = "handdrawn";
    // With no sets there is nothing to fall back to, so the theme keeps its old value.
    EXPECT_EQ(iconset::chooseIconSet({}, theme), nullptr);
    EXPECT_EQ(theme, "handdrawn");
    EXPECT_TRUE(iconset::scanIconSets({(temp.path() / "missing").string() + "/"}).sets.empty());
}

TEST(IconSetScan, FoldersBesideTheProgramInstalledAndTheUsers)
{
    using V = std::vector<std::string>;
    // The second folder is share/pixelvane/gfx/ beside the executable's parent folder. The third
    // is pixelvane/gfx/ inside the data folder.
    EXPECT_EQ(iconset::iconSetFolders("/opt/pv/bin/", "/home/u/data", "/home/u"),
              (V{"/opt/pv/bin/gfx/", "/opt/pv/share/pixelvane/gfx/", "/home/u/data/pixelvane/gfx/"}));
    // A relative or unset XDG_DATA_HOME means ~/.local/share.
    for (const char* xdg : {"", "data"})
        EXPECT_EQ(iconset::iconSetFolders("/usr/bin/", xdg, "/home/u"),
                  (V{"/usr/bin/gfx/", "/usr/share/pixelvane/gfx/", "/home/u/.local/share/pixelvane/gfx/"}))
            << xdg;
    // With neither a data folder nor a home folder, no user folder is listed.
    EXPECT_EQ(iconset::iconSetFolders("/usr/bin/", "", ""),
              (V{"/usr/bin/gfx/", "/usr/share/pixelvane/gfx/"}));
}

} // namespace
