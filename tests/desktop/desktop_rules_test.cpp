/*
 * Checks the desktop rules that need no window: the tab-separated output-folder history, middle
 * shortening of long paths, clipboard text, window placement at exit and at start, the file-dialog
 * filters and export names. Most tests run a table of cases under SCOPED_TRACE, so a failure names
 * its case. Each case builds fresh settings through withHistory, so no state passes from one case
 * to the next.
 */
#include "desktop/desktop_rules.h"

#include "catalogue/message_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using desktop::addToHistory;
using desktop::historyEntries;

// Builds settings holding only the two inputs the history rules read: the stored tab-separated
// string and how many of its fields count.
settings::ConversionSettings withHistory(std::string stored, int number)
{
    settings::ConversionSettings s;
    s.file.recentOutFolders = std::move(stored);
    s.advanced.outFoldersNumber = static_cast<settings::Flag>(number);
    return s;
}

TEST(OutputFolderHistory, MovesToFrontWithoutDuplicatesAndDropsTheOldest)
{
    struct Case {
        const char* name;
        std::string stored;
        int number;
        std::string added;
        std::string expected;
    };
    // Worked case "only Out Folders Number fields are read": with a limit of 2 only "/1/" and
    // "/2/" are read, so "/3/" counts as new and goes first, and the limit then keeps just "/1/"
    // after it.
    const Case cases[] = {
        {"first folder", "", 5, "/out/", "/out/"},
        {"new folder goes first", "/a/\t/b/", 5, "/c/", "/c/\t/a/\t/b/"},
        {"a stored folder moves to the front", "/a/\t/b/\t/c/", 5, "/c/", "/c/\t/a/\t/b/"},
        {"case matters on Linux", "/out/\t/a/", 5, "/Out/", "/Out/\t/out/\t/a/"},
        {"the oldest drops out", "/1/\t/2/\t/3/\t/4/\t/5/", 5, "/6/", "/6/\t/1/\t/2/\t/3/\t/4/"},
        {"a smaller limit cuts the stored list", "/1/\t/2/\t/3/", 2, "/9/", "/9/\t/1/"},
        {"empty fields and spaces are dropped", " /a/ \t\t/b/", 5, "/c/", "/c/\t/a/\t/b/"},
        {"only Out Folders Number fields are read", "/1/\t/2/\t/3/", 2, "/3/", "/3/\t/1/"},
        {"a limit of 1 keeps only the new folder", "/1/\t/2/", 1, "/3/", "/3/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::ConversionSettings s = withHistory(c.stored, c.number);
        EXPECT_TRUE(addToHistory(s, c.added));
        EXPECT_EQ(s.file.recentOutFolders, c.expected);
    }
    // An empty folder is refused: addToHistory returns false and the stored string stays as it
    // was.
    settings::ConversionSettings s = withHistory("/a/", 5);
    EXPECT_FALSE(addToHistory(s, ""));
    EXPECT_EQ(s.file.recentOutFolders, "/a/");
}

TEST(OutputFolderHistory, EntriesAreTrimmedAndLimited)
{
    // The limit counts fields before empty ones are dropped: with 3, the fields " /a/ ", "" and "
    // /b/" are read, trimmed and the empty one skipped, leaving two entries; with 50 all three
    // folders come back.
    EXPECT_EQ(historyEntries(" /a/ \t\t /b/\t/c/", 3), (std::vector<std::string>{"/a/", "/b/"}));
    EXPECT_EQ(historyEntries(" /a/ \t\t /b/\t/c/", 50), (std::vector<std::string>{"/a/", "/b/", "/c/"}));
    EXPECT_TRUE(historyEntries("", 5).empty());
}

TEST(MiddleShortening, KeepsBothEndsWithinTheBudget)
{
    const std::string path120 = std::string(60, 'a') + std::string(60, 'z');
    // 40 characters less the three dots leave 37, split as 18 on each side, so the result is 39
    // characters long.
    EXPECT_EQ(desktop::shortenMiddle(path120, 40), std::string(18, 'a') + "..." + std::string(18, 'z'));
    EXPECT_EQ(desktop::shortenMiddle("short", 40), "short");
    EXPECT_EQ(desktop::shortenMiddle(std::string(40, 'x'), 40), std::string(40, 'x')); // exactly fits
    EXPECT_EQ(desktop::shortenMiddle("", 3), "");
    // Characters, not bytes: a name in Greek is cut between letters.
    const std::string greek = "/φωτογραφίες/καλοκαίρι/εικόνα_0001.nef";
    // A budget of 13 leaves 5 characters on each side of the dots: "/φωτο" and "1.nef", each
    // counted in letters, not bytes.
    const std::string shortened = desktop::shortenMiddle(greek, 13);
    EXPECT_EQ(shortened, "/φωτο...1.nef");
    // The expected budgets equal 280 divided by the character width named in each comment: 280 / 7
    // = 40 and 280 / 10 = 28; an input of 0 gets the same width 7 as 63.
    EXPECT_EQ(desktop::characterBudget(63), 40); // cw 7
    EXPECT_EQ(desktop::characterBudget(0), 40);  // not measurable: cw 7
    EXPECT_EQ(desktop::characterBudget(90), 28); // cw 10
}

TEST(ClipboardText, LineFeedsBetweenPathsNothingAfterTheLast)
{
    EXPECT_EQ(desktop::clipboardText({"/a/1.nef", "/a/2.nef", "/b/3.cr2"}), "/a/1.nef\n/a/2.nef\n/b/3.cr2");
    EXPECT_EQ(desktop::clipboardText({"/a/1.nef"}), "/a/1.nef");
    EXPECT_EQ(desktop::clipboardText({}), "");
}

TEST(ExitPlacement, MaximisedMinimisedAndNormal)
{
    settings::WindowSettings stored;
    stored.x = 10;
    stored.y = 20;
    stored.width = 600;
    stored.height = 400;

    settings::WindowSettings w = stored;
    // Maximised: only the flag is stored, and the earlier normal x and width stay for the next
    // start.
    desktop::storePlacement(w, {.maximized = true, .x = 0, .y = 0, .width = 1024, .height = 740});
    EXPECT_TRUE(w.isMaximized);
    EXPECT_EQ(w.x, 10); // the normal placement stays for the next start
    EXPECT_EQ(w.width, 600);

    w = stored;
    w.isMaximized = true;
    // Minimised: nothing is stored, not even a cleared maximised flag, so the settings compare
    // equal to what was there before.
    desktop::storePlacement(w, {.minimized = true, .x = 5, .y = 5, .width = 100, .height = 100});
    EXPECT_EQ(w, [&] {
        settings::WindowSettings expected = stored;
        expected.isMaximized = true;
        return expected;
    }());

    w = stored;
    w.isMaximized = true;
    // A normal window stores its geometry and clears the maximised flag.
    desktop::storePlacement(w, {.x = 30, .y = 40, .width = 700, .height = 500});
    EXPECT_FALSE(w.isMaximized);
    EXPECT_EQ(w.x, 30);
    EXPECT_EQ(w.y, 40);
    EXPECT_EQ(w.width, 700);
    EXPECT_EQ(w.height, 500);
}

TEST(StartPlacement, AWindowOffEveryScreenComesBackToTheFirst)
{
    // Two screens side by side; every window here is 510 by 330.
    const std::vector<desktop::ScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    using P = std::pair<int, int>;
    EXPECT_EQ(desktop::reachablePosition(100, 100, 510, 330, screens), (P{100, 100}));
    EXPECT_EQ(desktop::reachablePosition(2000, 500, 510, 330, screens), (P{2000, 500})); // second screen
    EXPECT_EQ(desktop::reachablePosition(1800, 50, 510, 330, screens),
              (P{1800, 50})); // title bar on the first
    // The fallback centres the window on the first screen: (1920 - 510) / 2 = 705 and (1080 - 330)
    // / 2 = 375.
    EXPECT_EQ(desktop::reachablePosition(3300, 100, 510, 330, screens),
              (P{705, 375})); // a monitor that is gone
    EXPECT_EQ(desktop::reachablePosition(100, -200, 510, 330, screens), (P{705, 375})); // title above the top
    // With no screens known the position comes back unchanged.
    EXPECT_EQ(desktop::reachablePosition(-5000, -5000, 510, 330, {}), (P{-5000, -5000}));
}

TEST(ExitPlacement, HistoryIsForgottenOnlyWhenAskedTo)
{
    settings::ConversionSettings s = withHistory("/a/\t/b/", 5);
    // Under the default history rule the folders survive exit; only CleanOnExit empties them.
    desktop::applyHistoryRuleAtExit(s);
    EXPECT_EQ(s.file.recentOutFolders, "/a/\t/b/");
    s.advanced.outFoldersHistory = settings::FoldersHistory::CleanOnExit;
    desktop::applyHistoryRuleAtExit(s);
    EXPECT_EQ(s.file.recentOutFolders, "");
}

TEST(FileDialogs, FiltersAndExportNames)
{
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    const engine::FormatRegistry registry = engine::buildFormatRegistry();
    const std::vector<std::string> filters = desktop::inputFileFilters(texts, registry);
    ASSERT_GE(filters.size(), 3u);
    EXPECT_TRUE(filters.front().starts_with("All Supported Files (*."));
    std::string all = filters.front();
    // Turning ')' into a space lets the last extension of the list match "*.ext " like every other
    // one.
    std::replace(all.begin(), all.end(), ')', ' ');
    for (const std::string& e : registry.acceptedInputExtensions)
        EXPECT_NE(all.find("*." + e + " "), std::string::npos) << e;
    EXPECT_EQ(filters.back(), "All Files (*)");
    // One group per description, each newer extension put in front of the group's patterns.
    for (const char* group :
         {"Canon Camera RAW Image (*.crn *.crm *.cr3 *.crw *.cr2)", "Samsung Camera RAW Image (*.srw)",
          "GoPro RAW Image (*.gpr)", "Nikon Camera RAW Image (*.nefx *.nrw *.nef)"})
        EXPECT_NE(std::find(filters.begin(), filters.end(), group), filters.end()) << group;
    EXPECT_EQ(desktop::listFileFilters(texts),
              (std::vector<std::string>{"Text Files (*.txt *.lst)", "All Files (*)"}));

    // Only a name without an extension gets ".txt"; a dot in a folder name or the leading dot of a
    // hidden file does not count as one.
    EXPECT_EQ(desktop::exportFileName("/tmp/list"), "/tmp/list.txt");
    EXPECT_EQ(desktop::exportFileName("/tmp/list.lst"), "/tmp/list.lst");
    EXPECT_EQ(desktop::exportFileName("/tmp/my.dir/list"), "/tmp/my.dir/list.txt"); // a dot in a folder
    EXPECT_EQ(desktop::exportFileName("/tmp/.hidden"), "/tmp/.hidden.txt");
}

} // namespace

namespace {

TEST(DesktopRules, APlacementLargerThanTheScreenIsFittedToIt)
{
    using desktop::Placement;
    const desktop::ScreenRect screen{0, 0, 800, 600}; // e.g. 1600 x 1200 pixels at a scale of 2
    struct Case {
        const char* what;
        Placement stored, expected;
    };
    const Case cases[] = {
        {"fits: unchanged, wherever it is", {100, 50, 510, 330}, {100, 50, 510, 330}},
        {"too wide and too tall", {300, 200, 1600, 1200}, {0, 0, 784, 552}},
        {"too tall only: moved up onto the screen", {100, 400, 600, 700}, {100, 0, 600, 552}},
        {"too wide only, at the right edge", {700, 10, 900, 400}, {0, 10, 784, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The margins 16 and 48 are taken off the screen's width and height, so on 800 by 600 a
        // placement is capped at 784 by 552. A capped side is moved to the screen's edge while the
        // other side keeps its place: "too tall only" keeps x 100 but gets y 0.
        const Placement p = desktop::fittedPlacement(c.stored, screen, 16, 48);
        EXPECT_EQ(std::tie(p.x, p.y, p.width, p.height),
                  std::tie(c.expected.x, c.expected.y, c.expected.width, c.expected.height));
    }
    // A screen of another origin (a second monitor).
    const Placement p = desktop::fittedPlacement({0, 0, 2000, 300}, {1920, 0, 1280, 1024}, 16, 48);
    // On a screen starting at x 1920, a width of 2000 is capped at 1280 - 16 = 1264 and moved to
    // that screen's left edge, 1920.
    EXPECT_EQ(p.x, 1920);
    EXPECT_EQ(p.width, 1264);
}

} // namespace
