#include "desktop_fixtures.h"

#include "desktop/update_check.h"
#include "settings/vocabulary.h"
#include "support/local_http_server.h"

#include <QStatusBar>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using desktop::Command;
using desktoptest::DesktopBench;
using testsupport::LocalHttpServer;

constexpr std::int32_t kNow = 1'800'000'000;
constexpr std::int32_t kDay = 86400;

// Points the update check at `address` for as long as it lives; the fixture's empty address
// (no connection at all) comes back afterwards.
class UpdateAddress {
  public:
    explicit UpdateAddress(const std::string& address) { qputenv("PIXELVANE_UPDATE_URL", address.c_str()); }
    ~UpdateAddress() { qputenv("PIXELVANE_UPDATE_URL", ""); }
};

// A window whose update check opens nothing and reads a fixed clock.
struct UpdateBench : DesktopBench {
    std::vector<QUrl> opened;
    explicit UpdateBench(const std::function<void(settings::ConversionSettings&)>& adjust = {})
        : DesktopBench(adjust)
    {
        window->updateCheck().openUrl = [this](const QUrl& url) { opened.push_back(url); };
        window->updateCheck().now = [] { return kNow; };
    }
};

#ifdef PIXELVANE_NO_UPDATE_CHECK
// Built without the update check: no menu item, no question at start-up, and nothing connects.
TEST(UpdateCheckNow, BuiltWithoutItNothingConnects)
{
    UpdateBench bench([](settings::ConversionSettings& s) {
        s.general.updateRange = settings::valueOfCode<settings::UpdateRange>(1);
        s.general.updateDate = 0;
    });
    LocalHttpServer server("281");
    const UpdateAddress address(server.url());
    EXPECT_FALSE(bench.window->action(Command::CheckForNewVersion)->isVisible());
    EXPECT_FALSE(bench.window->action(Command::CheckForNewVersion)->isEnabled());
    bench.window->dispatch(Command::CheckForNewVersion);
    bench.window->updateCheck().scheduledCheck(bench.window.get());
    EXPECT_TRUE(bench.prompts.asked.empty());
    EXPECT_TRUE(server.requests().empty());
}
#else
TEST(UpdateCheckNow, ShowsOneOfThreeBoxes)
{
    const QString newTitle = "New Update";
    const QString newText =
        "A new version of Pixelvane is available! Are you ready to download it right now?";
    const QString noTitle = "No Update";
    const QString noText = "There is no update of Pixelvane yet. You're using the most recent version.";
    struct Case {
        const char* body;
        QString kind;
        QString title;
        QString text;
        bool yes;    // the answer to a question
        bool opened; // the homepage was given to the browser
    };
    const Case cases[] = {
        {"281", "question", newTitle, newText, true, true},
        {"281", "question", newTitle, newText, false, false},
        {"2810", "question", newTitle, newText, true, true},
        {"  281", "question", newTitle, newText, true, true},
        {"280", "inform", noTitle, noText, true, false},
        {"150", "inform", noTitle, noText, true, false},
        {"abc", "error", "Error", "Internet connection problems!", true, false},
        {"", "error", "Error", "Internet connection problems!", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("body \"") + c.body + "\", answer " + (c.yes ? "Yes" : "No"));
        UpdateBench bench;
        LocalHttpServer server(c.body);
        const UpdateAddress address(server.url());
        bench.prompts.answers = {c.yes};
        bench.window->dispatch(Command::CheckForNewVersion);
        ASSERT_EQ(bench.prompts.asked.size(), 1u);
        EXPECT_EQ(bench.prompts.asked[0].kind, c.kind);
        EXPECT_EQ(bench.prompts.asked[0].title, c.title);
        EXPECT_EQ(bench.prompts.asked[0].text, c.text);
        ASSERT_EQ(bench.opened.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(bench.opened[0], QUrl("https://www.vorndale.com/pixelvane"));
        }
        EXPECT_EQ(server.requests().size(), 1u);
    }
}

TEST(UpdateCheckNow, NoReplyOrNoAddressIsAConnectionProblem)
{
    const auto problemShown = [](UpdateBench& bench) {
        bench.window->dispatch(Command::CheckForNewVersion);
        return bench.prompts.asked.size() == 1 && bench.prompts.asked[0].kind == "error" &&
               bench.prompts.asked[0].text == "Internet connection problems!";
    };
    {
        // A server that accepts and says nothing (the wait shortened; the request is the same).
        UpdateBench bench;
        bench.window->updateCheck().limits.wait = 300ms;
        LocalHttpServer silent({{11000ms, LocalHttpServer::reply("281")}});
        const UpdateAddress address(silent.url());
        EXPECT_TRUE(problemShown(bench));
        EXPECT_EQ(silent.requests().size(), 1u);
    }
    {
        // An error page is no version file, whatever number its text starts with.
        UpdateBench bench;
        LocalHttpServer notFound({{0ms, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n\r\n"
                                        "404 page not found"}});
        const UpdateAddress address(notFound.url());
        EXPECT_TRUE(problemShown(bench));
        EXPECT_TRUE(bench.opened.empty());
    }
    {
        // A server that trickles its reply: the Error box comes after one wait, not one per byte.
        UpdateBench bench;
        bench.window->updateCheck().limits.wait = 500ms;
        std::vector<testsupport::ReplyStep> trickle;
        for (const char c : LocalHttpServer::reply("281"))
            trickle.push_back({200ms, std::string(1, c)});
        LocalHttpServer slow(trickle);
        const UpdateAddress address(slow.url());
        EXPECT_TRUE(problemShown(bench));
        // The check let go while the server was still trickling (the whole reply takes it eight
        // seconds, sixteen waits).
        EXPECT_TRUE(slow.waitForHangUp(60s));
    }
    {
        // No address at all: nothing is connected to.
        UpdateBench bench;
        EXPECT_TRUE(problemShown(bench));
    }
    {
        // An address the check does not speak is refused, and said why on standard error.
        UpdateBench bench;
        const UpdateAddress address("https://update.vorndale.com/files/pxvconv.dat");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(problemShown(bench));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("PIXELVANE_UPDATE_URL"), std::string::npos) << said;
        EXPECT_NE(said.find("only http:// is supported"), std::string::npos) << said;
    }
}

TEST(UpdateCheckNow, TheWindowsEventsRunWhileTheFetchWaits)
{
    UpdateBench bench;
    bench.window->show();
    LocalHttpServer slow({{600ms, LocalHttpServer::reply("280")}});
    const UpdateAddress address(slow.url());
    int ticks = 0;
    QTimer clock;
    QObject::connect(&clock, &QTimer::timeout, [&ticks] { ++ticks; });
    clock.start(20);
    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) ++count;
            return false;
        }
    } counter(paints);
    bench.window->statusBar()->installEventFilter(&counter);
    // A change made while the fetch waits is drawn before the answer comes.
    QTimer::singleShot(200, bench.window.get(), [&bench] { bench.window->setStatus("waiting"); });
    bench.window->dispatch(Command::CheckForNewVersion);
    EXPECT_GT(ticks, 10);
    EXPECT_GT(paints, 0);
    ASSERT_EQ(bench.prompts.asked.size(), 1u);
    EXPECT_EQ(bench.prompts.asked[0].kind, "inform");
}

TEST(UpdateSchedule, AsksWhenThePeriodHasPassedAndMovesTheDateWhateverTheAnswer)
{
    struct Case {
        std::int32_t range;
        std::int32_t lastCheck;
        bool asks;
        bool yes;
    };
    const Case cases[] = {
        {0, kNow - kDay - 1, true, false},      {0, kNow - kDay - 1, true, true},
        {0, kNow - kDay, false, false},         {1, kNow - 7 * kDay - 1, true, false},
        {2, kNow - 30 * kDay, false, false},    {4, kNow - 180 * kDay - 1, true, false},
        {5, kNow - 1000 * kDay, false, false},  {5, 0, false, false},
        {9, kNow - 30 * kDay - 1, true, false}, // an unknown code counts as a month
        {9, kNow - 29 * kDay, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("range " + std::to_string(c.range) + ", last check " + std::to_string(c.lastCheck) +
                     (c.yes ? ", Yes" : ", No"));
        UpdateBench bench([&c](settings::ConversionSettings& s) {
            s.general.updateRange = settings::valueOfCode<settings::UpdateRange>(c.range);
            s.general.updateDate = c.lastCheck;
        });
        LocalHttpServer server("281");
        const UpdateAddress address(server.url());
        bench.prompts.answers = {c.yes, false};
        bench.window->updateCheck().scheduledCheck(bench.window.get());
        const auto& asked = bench.prompts.asked;
        if (!c.asks) {
            EXPECT_TRUE(asked.empty());
            EXPECT_EQ(bench.settings.general.updateDate, c.lastCheck);
            EXPECT_TRUE(server.requests().empty());
            continue;
        }
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked[0].kind, "question");
        EXPECT_EQ(asked[0].title, "Check for Updates");
        EXPECT_EQ(asked[0].text, "Do you want to check for updates?");
        EXPECT_EQ(bench.settings.general.updateDate, kNow);
        // Yes runs the check now: the server is asked and its 281 brings the new-version question.
        EXPECT_EQ(server.requests().size(), c.yes ? 1u : 0u);
        ASSERT_EQ(asked.size(), c.yes ? 2u : 1u);
        if (c.yes) {
            EXPECT_EQ(asked[1].title, "New Update");
        }
        EXPECT_TRUE(bench.opened.empty()); // the second question was answered No
    }
}

#endif

} // namespace
