/*
 * Tests the About window, the converter finder and the uninstall page, each on its own and, for
 * the first two, opened through a main-window command. Each window gets the built message
 * catalogue and a function that opens addresses. Tests that build a window directly pass
 * OpenedUrls's recorder. Tests that go through the main window install UrlCatcher as the shell's
 * scheme handler and read its list instead. Modal windows are driven from the callback given to
 * onNextModal, which acts while exec(), run() or the dispatched command waits, and must close the
 * window for that call to return.
 */
#include "desktop_fixtures.h"

#include "desktop/aux_windows.h"
#include "desktop/main_window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using desktop::Command;
using desktoptest::DesktopBench;
using desktoptest::onNextModal;

// A search address is this base, then the two search words joined by a hyphen, then a closing
// slash; for example ".RAW " and "j p g" give the base plus "RAW-jpg/".
const QString kSearchBase = QStringLiteral("https://www.vorndale.com/converters/find/");

// An opener that keeps the addresses instead of starting a browser.
struct OpenedUrls {
    QList<QUrl> urls;
    // The returned function captures this, so the OpenedUrls must outlive every window given the
    // opener; each call appends, so the list keeps the order and any duplicates.
    desktop::UrlOpener opener()
    {
        return [this](const QUrl& url) { urls << url; };
    }
};

// The shell's handler for the schemes the windows use, while a main-window command runs.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Filled by open() in the order the shell is asked to open addresses.
    QList<QUrl> urls;
    // QDesktopServices::setUrlHandler calls the slot named "open" by name, which is why open is
    // declared under slots and the class needs Q_OBJECT and the moc include at the end of the
    // file.
    UrlCatcher()
    {
        for (const char* scheme : {"https", "http", "mailto"})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    // Unsetting the same three schemes keeps later openUrl calls from reaching a destroyed
    // catcher.
    ~UrlCatcher() override
    {
        for (const char* scheme : {"https", "http", "mailto"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
  public slots:
    void open(const QUrl& url) { urls << url; }
};

// Every control a person reaches carries a name a screen reader can say.
void expectNamedControls(const QWidget& window)
{
    // Only labels, line edits and buttons are checked, and a failure names the widget's class.
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (qobject_cast<const QLabel*>(w) || qobject_cast<const QLineEdit*>(w) ||
            qobject_cast<const QAbstractButton*>(w))
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
}

// Types into a field as a keyboard does; text beyond ASCII, which QTest cannot type, goes in as
// an input method commits it.
void type(QLineEdit* field, const QString& text)
{
    // A single character at or above 0x80 is enough to send the whole string through insert, so
    // the finder cases with an escaped non-ASCII letter are inserted at once while ".RAW " is
    // typed key by key.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        QTest::keyClicks(field, text);
    else
        field->insert(text);
}

// Returns the accessible names, not the visible texts, of labels whose text is not empty, in
// findChildren order; a label that shows only a pixmap, such as the banner, drops out.
QStringList labelTexts(const QWidget& window)
{
    QStringList texts;
    for (const QLabel* l : window.findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->accessibleName();
    return texts;
}

TEST(AboutWindow, ShowsTitleBannerNoticeAndLinks)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    OpenedUrls opened;
    desktop::AboutWindow about(nullptr, texts, opened.opener());
    EXPECT_EQ(about.windowTitle(), "About...");
    EXPECT_GE(about.width(), 360);
    EXPECT_EQ(about.height(), 240);

    // The banner is taken as the last label that shows a pixmap; it must be 360 by 40 and sit at
    // the window's top-left corner.
    const QLabel* banner = nullptr;
    for (const QLabel* l : about.findChildren<QLabel*>())
        if (!l->pixmap().isNull()) banner = l;
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->pixmap().size(), QSize(360, 40));
    EXPECT_EQ(banner->geometry().topLeft(), QPoint(0, 0));

    // The expected order follows findChildren, so it depends on the order in which the window
    // creates its labels.
    EXPECT_EQ(labelTexts(about),
              (QStringList{"Pixelvane 2.8", QString::fromUtf8("\u00A9 2009-2026 Vorndale"),
                           "https://www.vorndale.com/pixelvane", "support@vorndale.com", "Web:", "E-mail:"}));
    EXPECT_EQ(about.okButton()->text(), "OK");
    expectNamedControls(about);

    // The links go to the shell: the homepage as it is, the mail address without a subject.
    about.show();
    // Each click lands 5 pixels in from the left and half way down, on the start of the link text;
    // the opener, not the shell, receives both addresses.
    for (QLabel* link : {about.homepageLink(), about.mailLink()})
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(5, link->height() / 2));
    EXPECT_EQ(opened.urls,
              (QList<QUrl>{QUrl("https://www.vorndale.com/pixelvane"), QUrl("mailto:support@vorndale.com")}));
}

TEST(AboutWindow, EnterEscapeOkAndCloseBoxCloseIt)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    // Five ways of closing, each tried on a fresh window inside the loop so a closed window is
    // never reused.
    const std::vector<std::pair<const char*, std::function<void(desktop::AboutWindow&)>>> ways = {
        {"Enter", [](desktop::AboutWindow& w) { QTest::keyClick(&w, Qt::Key_Return); }},
        {"keypad Enter", [](desktop::AboutWindow& w) { QTest::keyClick(&w, Qt::Key_Enter); }},
        {"Escape", [](desktop::AboutWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"OK", [](desktop::AboutWindow& w) { QTest::mouseClick(w.okButton(), Qt::LeftButton); }},
        {"close box", [](desktop::AboutWindow& w) { w.close(); }},
    };
    for (const auto& [name, act] : ways) {
        SCOPED_TRACE(name);
        OpenedUrls opened;
        desktop::AboutWindow about(nullptr, texts, opened.opener());
        bool closed = false;
        // The focus check comes before the action, so a Return or Enter press reaches the OK
        // button; closed is taken right after the action, while exec() still waits.
        onNextModal([&](QWidget* modal) {
            ASSERT_EQ(modal, &about);
            EXPECT_EQ(about.focusWidget(), about.okButton()); // so that Enter means OK
            act(about);
            closed = !about.isVisible();
        });
        (void)about.exec();
        EXPECT_TRUE(closed);
        // None of the ways may open an address, even though both links are in the window.
        EXPECT_TRUE(opened.urls.isEmpty());
    }
}

TEST(AboutWindow, EnterAfterAnOpenedLinkClosesInsteadOfOpeningItAgain)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    OpenedUrls opened;
    desktop::AboutWindow about(nullptr, texts, opened.opener());
    bool closed = false;
    onNextModal([&](QWidget*) {
        // The homepage link is reached by Tab and opened by Enter; the next Enter is OK's.
        about.homepageLink()->setFocus();
        emit about.homepageLink()->linkActivated(QString());
        // Once a link has opened, the window hands the focus back to OK, so the second Enter
        // closes the window and the opener's list stays at one.
        EXPECT_EQ(about.focusWidget(), about.okButton());
        QTest::keyClick(about.focusWidget(), Qt::Key_Return);
        closed = !about.isVisible();
    });
    (void)about.exec();
    EXPECT_TRUE(closed);
    EXPECT_EQ(opened.urls.size(), 1);
    // TabFocus rather than StrongFocus means a mouse click on the link leaves the focus where it
    // was.
    EXPECT_EQ(about.homepageLink()->focusPolicy(), Qt::TabFocus) << "a click does not take the focus";
}

TEST(AboutWindow, OpensModalOverTheMainWindowFromTheHelpMenu)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    w.show();
    QString title;
    bool mainBlocked = false;
    onNextModal([&](QWidget* modal) {
        title = modal->windowTitle();
        // Modal and parented to the main window means the main window is blocked while the About
        // window is open.
        mainBlocked = modal->isModal() && modal->parentWidget() == &w;
        QTest::keyClick(modal, Qt::Key_Return);
    });
    w.dispatch(Command::About);
    EXPECT_EQ(title, "About...");
    EXPECT_TRUE(mainBlocked);
    // The command returns only after its modal has closed, so no modal window is left active.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(w.findChildren<desktop::AboutWindow*>().size(), 0); // made anew each time, gone when closed
}

TEST(ConverterFinder, SearchWordKeepsAsciiLettersAndDigitsOnly)
{
    // Only ASCII letters and digits survive, in order and with case kept; separators, URL syntax,
    // percent signs, whitespace and non-ASCII letters are dropped, so in these cases no slash,
    // query or fragment reaches the address.
    const std::pair<QString, QString> cases[] = {
        {".RAW ", "RAW"},
        {"j p g", "jpg"},
        {"..\\/x?y#z&a=b", "xyzab"},
        {"%2F", "2F"},
        {QString::fromUtf8("jp\u00E9g"), "jpg"},
        {QString::fromUtf8("\u0434\u0436\u043F\u0433"), ""}, // Cyrillic letters are not ASCII
        {QString::fromUtf8("\uFF52\uFF41\uFF57"), ""},       // nor are full-width ones
        {"\t\n", ""},
        {"", ""},
    };
    for (const auto& [typed, word] : cases)
        EXPECT_EQ(desktop::searchWord(typed), word) << typed.toStdString();
}

TEST(ConverterFinder, SearchOpensTheMakersAddressOrWarns)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    struct Case {
        QString from, to;
        QString url; // empty: the warning, and the window stays open with what was typed
    };
    // A word that is empty after filtering, as with "..." or three spaces, gives the warning;
    // "../../admin" and "jpg?x=1#top" lose dots, slashes, query and fragment to give
    // "admin-jpgx1top/".
    const Case cases[] = {
        {".RAW ", "j p g", kSearchBase + "RAW-jpg/"},
        {"raw", "jpg", kSearchBase + "raw-jpg/"},
        {"CR2", "Tiff16", kSearchBase + "CR2-Tiff16/"},
        {"../../admin", "jpg?x=1#top", kSearchBase + "admin-jpgx1top/"},
        {"%2e%2e", "a/b", kSearchBase + "2e2e-ab/"},
        {QString::fromUtf8("n\u00EBf"), "png", kSearchBase + "nf-png/"},
        {"raw", "", ""},
        {"", "jpg", ""},
        {"...", "jpg", ""},
        {"raw", "   ", ""},
        {QString::fromUtf8("\u0440\u0430\u0432"), "jpg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from + " -> " + c.to).toStdString());
        OpenedUrls opened;
        // Records each question the finder asks, with its kind, title and text.
        desktoptest::ScriptedPrompts prompts;
        desktop::ConverterFinder finder(nullptr, texts, prompts, opened.opener());
        finder.show();
        type(finder.fromField(), c.from);
        type(finder.toField(), c.to);
        // Enter in the To field is expected to search, as Search is the default button.
        QTest::keyClick(finder.toField(), Qt::Key_Return); // Enter searches
        if (c.url.isEmpty()) {
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_EQ(prompts.asked[0].kind, "warn");
            EXPECT_EQ(prompts.asked[0].title, "Warning");
            EXPECT_EQ(prompts.asked[0].text, "Please, fill all required fields and try again!");
            EXPECT_TRUE(opened.urls.isEmpty());
            EXPECT_TRUE(finder.isVisible());
            EXPECT_EQ(finder.fromField()->text(), c.from);
            EXPECT_EQ(finder.toField()->text(), c.to);
        } else {
            EXPECT_TRUE(prompts.asked.empty());
            ASSERT_EQ(opened.urls.size(), 1);
            // FullyEncoded compares the address exactly as it is encoded, so any escaped character
            // would show in the comparison.
            EXPECT_EQ(opened.urls[0].toString(QUrl::FullyEncoded), c.url);
            EXPECT_FALSE(finder.isVisible());
            // A search accepts the window, while Escape in the next test rejects it.
            EXPECT_EQ(finder.result(), QDialog::Accepted);
        }
    }
}

TEST(ConverterFinder, WindowTextsFocusAndEscape)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    OpenedUrls opened;
    desktoptest::ScriptedPrompts prompts;
    desktop::ConverterFinder finder(nullptr, texts, prompts, opened.opener());
    EXPECT_EQ(finder.windowTitle(), "Find a File Converter");
    EXPECT_GE(finder.width(), 370);
    EXPECT_GE(finder.height(), 60);
    EXPECT_EQ(labelTexts(finder), (QStringList{"From:", "To:"}));
    EXPECT_EQ(finder.fromField()->accessibleName(), "From:");
    EXPECT_EQ(finder.toField()->accessibleName(), "To:");
    EXPECT_EQ(finder.searchButton()->text(), "Search");
    EXPECT_TRUE(finder.searchButton()->isDefault());
    expectNamedControls(finder);

    finder.show();
    // Once shown, the focus starts in the From field.
    EXPECT_EQ(finder.focusWidget(), finder.fromField());
    QTest::keyClicks(finder.fromField(), "raw");
    QTest::keyClicks(finder.toField(), "jpg");
    // Escape from inside a filled field rejects the window, opens no address and asks nothing.
    QTest::keyClick(finder.toField(), Qt::Key_Escape);
    EXPECT_FALSE(finder.isVisible());
    EXPECT_EQ(finder.result(), QDialog::Rejected);
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_TRUE(prompts.asked.empty());
}

TEST(ConverterFinder, OpensModalFromTheConverterMenuAndGoesToTheShell)
{
    DesktopBench bench;
    desktop::MainWindow& w = *bench.window;
    w.show();
    // On the main-window path addresses go to the shell, so the catcher, not an OpenedUrls, sees
    // the result.
    UrlCatcher catcher;
    QString title;
    onNextModal([&](QWidget* modal) {
        title = modal->windowTitle();
        auto* finder = qobject_cast<desktop::ConverterFinder*>(modal);
        ASSERT_NE(finder, nullptr);
        QTest::keyClick(finder->fromField(), Qt::Key_Return); // both empty: warned, still open
        QTest::keyClicks(finder->fromField(), ".nef");
        QTest::keyClicks(finder->toField(), "JPG");
        // ".nef" and "JPG" become "nef-JPG/": the dot is dropped and the case kept.
        QTest::mouseClick(finder->searchButton(), Qt::LeftButton);
    });
    w.dispatch(Command::CustomConverter);
    EXPECT_EQ(title, "Find a File Converter");
    ASSERT_EQ(bench.prompts.asked.size(), 1u);
    EXPECT_EQ(bench.prompts.asked[0].text, "Please, fill all required fields and try again!");
    EXPECT_EQ(catcher.urls, (QList<QUrl>{QUrl(kSearchBase + "nef-JPG/")}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Like the About window, the finder is no longer a child of the main window once closed.
    EXPECT_EQ(w.findChildren<desktop::ConverterFinder*>().size(), 0);
}

TEST(UninstallPage, ShowsTheTickedBoxAndNext)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    // An opener that ignores every address, since this test only checks texts and state.
    desktop::UninstallPage page(texts, [](const QUrl&) {});
    EXPECT_EQ(page.windowTitle(), "Uninstall");
    EXPECT_GE(page.width(), 300);
    EXPECT_GE(page.height(), 100);
    EXPECT_EQ(page.visitBox()->text(), "Full Uninstall - Visit Uninstall Center");
    // The box starts ticked, so Next alone opens the feedback address.
    EXPECT_TRUE(page.visitBox()->isChecked());
    EXPECT_EQ(page.nextButton()->text(), "Next");
    EXPECT_EQ(page.parentWidget(), nullptr); // a window of its own, centred on the screen
    expectNamedControls(page);
}

TEST(UninstallPage, NextOpensTheFeedbackPageOnlyWhenTicked)
{
    desktoptest::application();
    const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    // The address Next is expected to open when the box is ticked.
    const QUrl feedback("https://www.vorndale.com/pixelvane/uninstall/");
    struct Case {
        const char* name;
        std::function<void(desktop::UninstallPage&)> act;
        QList<QUrl> opened;
    };
    const Case cases[] = {
        {"Next, ticked",
         [](desktop::UninstallPage& p) { QTest::mouseClick(p.nextButton(), Qt::LeftButton); },
         {feedback}},
        {"Next, cleared",
         [](desktop::UninstallPage& p) {
             QTest::mouseClick(p.visitBox(), Qt::LeftButton);
             QTest::mouseClick(p.nextButton(), Qt::LeftButton);
         },
         {}},
        {"Space clears, Next",
         [](desktop::UninstallPage& p) {
             // Space on the check box toggles it as a click does, clearing the tick.
             QTest::keyClick(p.visitBox(), Qt::Key_Space);
             QTest::mouseClick(p.nextButton(), Qt::LeftButton);
         },
         {}},
        {"close box, ticked", [](desktop::UninstallPage& p) { p.close(); }, {}},
        {"Escape, ticked", [](desktop::UninstallPage& p) { QTest::keyClick(&p, Qt::Key_Escape); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedUrls opened;
        desktop::UninstallPage page(texts, opened.opener());
        bool shown = false;
        onNextModal([&](QWidget* modal) {
            // shown requires the page itself to be the modal window and the active window when the
            // callback runs.
            shown = modal == &page && page.isActiveWindow();
            c.act(page);
        });
        // run() returns 0 whichever way the page was left.
        EXPECT_EQ(page.run(), 0);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(page.isVisible());
        EXPECT_EQ(opened.urls, c.opened);
    }
}

} // namespace

#include "aux_windows_test.moc"
