/*
 * Checks that icon sets packed as zip archives replace the program's own pictures in the main
 * window and in the session's status pictures. Each test writes archives of solid-colour PNGs into
 * a gfx folder, scans it with iconset::scanIconSets, calls desktop::applyIconSet on the session
 * and then refreshIcons on the window, and reads the colour at the centre of each icon. Because
 * each picture of a set has its own colour, the colour read tells which archive, which size or
 * which built-in picture was used. The scan comes before the apply, and the apply before the
 * refresh, for a change to reach the window.
 */
#include "desktop_fixtures.h"

#include "desktop/artwork.h"
#include "desktop/icon_images.h"
#include "support/app_run_program.h"
#include "support/zip_fixture.h"

#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using desktop::Command;
using desktoptest::DesktopBench;
using testsupport::solidPng;
using testsupport::TempFolder;
using testsupport::writeZip;
using testsupport::ZipEntries;

// Each colour marks one picture of fullSet, so the centre pixel tells them apart; kGrey marks
// every picture of greySet.
constexpr unsigned kRed = 0xFF0000;    // New, menu size
constexpr unsigned kGreen = 0x00FF00;  // New, toolbar size 32
constexpr unsigned kYellow = 0xFFFF00; // New, toolbar size 64
constexpr unsigned kBlue = 0x0000FF;   // Help, both sizes
constexpr unsigned kCyan = 0x00FFFF;   // the Convert button and FavFolder
constexpr unsigned kGrey = 0x808080;   // every picture of the set applied before

// The colour in the middle of the icon drawn at `side` pixels.
unsigned centre(const QIcon& icon, int side)
{
    // A null image has no pixel to read, so a fixed value outside the colours used here is
    // returned and the comparison fails. Masking with 0xFFFFFF drops the alpha byte of the ARGB
    // pixel.
    const QImage image = icon.pixmap(side, side).toImage();
    if (image.isNull()) return 0xDEAD;
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

// A full set: New, Help and FavFolder at 16, 32 and 64 pixels and the Convert button.
ZipEntries fullSet(const std::string& name)
{
    // The entry order matters to the tests: theme.cfg is first (erased in the "no theme.cfg" case,
    // extended with a [Status] section later) and doc_16.png is third (replaced by index when the
    // size changes). Help has no 64-pixel picture and FavFolder only a 16-pixel one.
    return {{"theme.cfg", "[Theme]\r\nName=" + name +
                              "\r\n[Buttons]\r\nConvert=go.png\r\n"
                              "[Icons]\r\nNew=doc\r\nHelp=help\r\nFavFolder=star\r\n"},
            {"go.png", solidPng(64, kCyan)},
            {"doc_16.png", solidPng(16, kRed)},
            {"doc_32.png", solidPng(32, kGreen)},
            {"doc_64.png", solidPng(64, kYellow)},
            {"help_16.png", solidPng(16, kBlue)},
            {"help_32.png", solidPng(32, kBlue)},
            {"star_16.png", solidPng(16, kCyan)}};
}

// The same names, every picture grey.
ZipEntries greySet()
{
    ZipEntries entries = fullSet("Grey");
    for (auto& [name, data] : entries)
        if (name != "theme.cfg")
            data = solidPng(name == "go.png" ? 64 : std::stoi(name.substr(name.find('_') + 1)), kGrey);
    return entries;
}

struct Shown {
    // Colours at the centre of the menu New (16 pixels), the toolbar New (32, the Large size), the
    // menu Help (16) and the Convert button (64).
    unsigned menuNew, toolbarNew, menuHelp, button;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os)
{
    *os << std::hex << "{menu New " << s.menuNew << ", toolbar New " << s.toolbarNew << ", Help "
        << s.menuHelp << ", button " << s.button << "}";
}

// What the main window shows: its actions, toolbar buttons and the Convert button.
Shown shown(const desktop::MainWindow& w)
{
    // Help is reached through Command::Manual.
    return {centre(w.action(Command::New)->icon(), 16), centre(w.toolbarAction(Command::New)->icon(), 32),
            centre(w.action(Command::Manual)->icon(), 16), centre(w.convertButton()->icon(), 64)};
}

TEST(IconSets, ApplyingTableOfArchives)
{
    desktoptest::application();
    // The built-in pictures read at the same sizes as in shown(), expected wherever a set lacks a
    // picture.
    const auto builtIn = [] {
        return Shown{centre(desktop::menuIcon("New"), 16), centre(desktop::menuIcon("New"), 32),
                     centre(desktop::menuIcon("Help"), 16), centre(desktop::buttonImage("Convert"), 64)};
    }();
    const Shown grey{kGrey, kGrey, kGrey, kGrey};
    const Shown full{kRed, kGreen, kBlue, kCyan};
    // A grey built-in picture could not be told from the grey set, and the fallback cases would
    // prove nothing.
    ASSERT_NE(builtIn.menuNew, kGrey);

    struct Case {
        const char* what;
        std::string theme; // UI Theme before
        std::function<void(const fs::path& gfx)> write;
        Shown expected;
        std::string themeAfter;
    };
    TempFolder temp;
    const std::vector<Case> cases = {
        {"good", "new", [](const fs::path& g) { writeZip((g / "new.zip").string(), fullSet("New")); }, full,
         "new"},
        {"no theme.cfg: no set, nothing changes", "new",
         [](const fs::path& g) {
             ZipEntries e = fullSet("New");
             // Removes theme.cfg, the first entry; without it the archive holds no set.
             e.erase(e.begin());
             writeZip((g / "new.zip").string(), e);
         },
         grey, "new"},
        {"damaged zip: nothing changes", "new",
         [&temp](const fs::path& g) {
             const fs::path whole = temp.path() / "whole.zip";
             writeZip(whole.string(), fullSet("New"));
             std::ifstream in(whole, std::ios::binary);
             std::string bytes(std::istreambuf_iterator<char>(in), {});
             // Keeps only the first two thirds of a valid archive's bytes, so the file is cut
             // short.
             std::ofstream(g / "new.zip", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
         },
         grey, "new"},
        {"missing pictures: the program's own", "new",
         [](const fs::path& g) {
             // Only the menu-size New is a real picture: help_16.png holds no PNG, and there is no
             // 32-pixel New or Convert picture, so those three fall back to the built-in ones.
             writeZip((g / "new.zip").string(),
                      {{"theme.cfg", "[Theme]\r\nName=Part\r\n[Icons]\r\nNew=doc\r\nHelp=help\r\n"},
                       {"doc_16.png", solidPng(16, kRed)},
                       {"help_16.png", "not a picture"}});
         },
         Shown{kRed, builtIn.toolbarNew, builtIn.menuHelp, builtIn.button}, "new"},
        {"set name missing, others present: the last found", "gone",
         [](const fs::path& g) {
             // The theme "gone" names no archive; the expected result picks z-last.zip over
             // A-first.zip and grey.zip and rewrites the setting to "z-last".
             writeZip((g / "A-first.zip").string(), greySet());
             writeZip((g / "z-last.zip").string(), fullSet("Last"));
         },
         full, "z-last"},
    };
    // Each case starts in its own folder where grey.zip has been applied and shown, so a case that
    // changes nothing leaves all four colours grey.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder sets;
        const fs::path gfx = sets.path() / "gfx";
        fs::create_directories(gfx);
        writeZip((gfx / "grey.zip").string(), greySet());
        DesktopBench bench(
            [](settings::ConversionSettings& s) { s.interface.uiSize = settings::UiSize::Large; });
        desktop::Session& session = bench.session;
        session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
        // The theme is named by the archive's file name without ".zip": "grey" for grey.zip.
        session.settings.interface.uiTheme = "grey";
        ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                          {true, true, true}));
        bench.window->refreshIcons({true, true, true});
        ASSERT_EQ(shown(*bench.window), grey);

        c.write(gfx);
        session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
        // The apply below is not checked: in several cases it finds nothing to apply, and the
        // window must then still show the grey set.
        session.settings.interface.uiTheme = c.theme;
        (void)desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                    {true, true, true});
        bench.window->refreshIcons({true, true, true});
        EXPECT_EQ(shown(*bench.window), c.expected);
        EXPECT_EQ(session.settings.interface.uiTheme, c.themeAfter);
    }
}

TEST(IconSets, ASetInTheUsersDataFolderIsFoundAndShownEverywhere)
{
    TempFolder temp;
    const fs::path user = temp.path() / "data" / "pixelvane" / "gfx";
    fs::create_directories(user);
    ASSERT_TRUE(writeZip((user / "mine.zip").string(), fullSet("Mine")));
    // Huge makes the toolbar 64 pixels; two stored output folders give the folder drop-down at
    // least two items to check.
    DesktopBench bench([](settings::ConversionSettings& s) {
        s.interface.uiSize = settings::UiSize::Huge;
        s.file.recentOutFolders = "/out/a/\t/out/b/";
    });
    desktop::Session& session = bench.session;
    // The set lies under data/pixelvane/gfx, while bin and "/nowhere" hold none, so one set is
    // found; its display name comes from the Name line of theme.cfg.
    session.iconSets = iconset::scanIconSets(iconset::iconSetFolders(
        (temp.path() / "bin").string() + "/", (temp.path() / "data").string(), "/nowhere"));
    ASSERT_EQ(session.iconSets.sets.size(), 1u);
    EXPECT_EQ(session.iconSets.sets[0].displayName, "Mine");
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {true, true, true}));
    desktop::MainWindow& w = *bench.window;
    w.refreshIcons({true, true, true});
    // The setting names no theme here, and applying the only set found writes "mine", from
    // mine.zip.
    EXPECT_EQ(session.settings.interface.uiTheme, "mine");
    // The toolbar at its Huge size, the menus (and with them the pop-up menu and the two small
    // buttons), the Convert button and the drop-downs draw from the set.
    EXPECT_EQ(w.findChild<QToolBar*>("toolbar")->iconSize(), QSize(64, 64));
    EXPECT_EQ(centre(w.toolbarAction(Command::New)->icon(), 64), kYellow);
    EXPECT_EQ(centre(w.action(Command::New)->icon(), 16), kRed);
    EXPECT_EQ(centre(w.convertButton()->icon(), 64), kCyan);
    ASSERT_GE(w.outputFolderBox()->count(), 2);
    // Each output-folder item shows the set's FavFolder picture (cyan), each output-format item
    // the set's menu-size New picture (red).
    for (int i = 0; i < w.outputFolderBox()->count(); ++i)
        EXPECT_EQ(centre(w.outputFolderBox()->itemIcon(i), 16), kCyan) << i;
    for (int i = 0; i < w.outputFormatBox()->count(); ++i)
        EXPECT_EQ(centre(w.outputFormatBox()->itemIcon(i), 16), kRed) << i;
}

TEST(IconSets, ANewSizeReplacesToolbarPicturesOnly)
{
    TempFolder temp;
    const fs::path gfx = temp.path() / "gfx";
    fs::create_directories(gfx);
    ASSERT_TRUE(writeZip((gfx / "set.zip").string(), fullSet("Set")));
    DesktopBench bench([](settings::ConversionSettings& s) {
        s.interface.uiSize = settings::UiSize::Large;
        s.interface.uiTheme = "set";
    });
    desktop::Session& session = bench.session;
    session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {true, true, true}));
    bench.window->refreshIcons({true, true, true});
    // The cache key identifies the icon; if it is the same after the toolbar-only apply, the menu
    // picture was not replaced.
    const qint64 menuKey = bench.window->action(Command::New)->icon().cacheKey();

    // The set's New picture of menu size changes on disk; a new size must not bring it into the menus.
    ZipEntries changed = fullSet("Set");
    // Index 2 is doc_16.png: the menu-size New turns blue on disk, and the archive is rewritten
    // without a new scan.
    changed[2].second = solidPng(16, kBlue);
    ASSERT_TRUE(writeZip((gfx / "set.zip").string(), changed));
    session.settings.interface.uiSize = settings::UiSize::Huge;
    // The flags {false, false, true} request the toolbar pictures only, as a size change does; the
    // menu New must stay red, not turn blue.
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {false, false, true}));
    bench.window->refreshIcons({false, false, true});
    EXPECT_EQ(centre(bench.window->toolbarAction(Command::New)->icon(), 64), kYellow);
    EXPECT_EQ(bench.window->action(Command::New)->icon().cacheKey(), menuKey);
    EXPECT_EQ(centre(bench.window->action(Command::New)->icon(), 16), kRed);
    // Help has no 64-pixel picture: the toolbar shows the program's own at that size.
    EXPECT_EQ(centre(bench.window->toolbarAction(Command::Manual)->icon(), 64),
              centre(desktop::menuIcon("Help"), 64));
}

TEST(IconSets, StatusPicturesComeFromTheSetOrTheProgramsOwn)
{
    TempFolder sets;
    const fs::path gfx = sets.path() / "gfx";
    fs::create_directories(gfx);
    ZipEntries withStatus = fullSet("Status");
    // Appends a [Status] section that names bad_16.png for Failed; the set draws no other status.
    withStatus[0].second += "[Status]\r\nFailed=bad\r\n";
    withStatus.push_back({"bad_16.png", solidPng(16, kRed)});
    writeZip((gfx / "status.zip").string(), withStatus);
    writeZip((gfx / "plain.zip").string(), fullSet("Plain"));
    DesktopBench bench;
    desktop::Session& session = bench.session;
    session.iconSets = iconset::scanIconSets({gfx.string() + "/"});
    // Kept for the comparison after the plain set replaces the status set.
    const QIcon builtInFailed = desktop::menuIcon("StatusFailed");
    ASSERT_FALSE(builtInFailed.isNull());

    session.settings.interface.uiTheme = "status";
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {true, true, true}));
    EXPECT_EQ(centre(session.images.statusIcon("Failed"), 16), kRed);
    // A status the set does not draw shows the program's own picture.
    EXPECT_EQ(centre(session.images.statusIcon("Converted"), 16),
              centre(desktop::menuIcon("StatusConverted"), 16));

    // plain has no [Status] section, so Failed returns to the built-in picture and every status
    // still has one.
    session.settings.interface.uiTheme = "plain";
    ASSERT_TRUE(desktop::applyIconSet(session.images, session.iconSets, session.icons, session.settings,
                                      {true, true, true}));
    EXPECT_EQ(centre(session.images.statusIcon("Failed"), 16), centre(builtInFailed, 16));
    for (const std::string_view name : {"Waiting", "Converting", "Converted", "Failed"})
        EXPECT_FALSE(session.images.statusIcon(name).isNull()) << name;
}

} // namespace
