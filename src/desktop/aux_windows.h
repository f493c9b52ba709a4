// The small windows beside the main window: About, Find a File Converter (both modal over the
// main window) and the uninstall page that `pixelvane -U` shows on its own. Addresses go to the
// shell through a UrlOpener, so a test sees the address instead of a browser starting.
#pragma once

#include "catalogue/message_catalogue.h"

#include <QDialog>
#include <QString>
#include <QUrl>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace desktop {

class Prompts;

// Hands an address to the shell: a web page to the browser, "mailto:" to the mail program.
using UrlOpener = std::function<void(const QUrl&)>;
// The desktop's own opener (QDesktopServices). A shell that cannot open the address is ignored.
void shellOpen(const QUrl& url);

// The part of a typed extension the converter search takes: its ASCII letters and digits, in
// order, letter case kept (".RAW " gives "RAW", "j p g" gives "jpg").
[[nodiscard]] QString searchWord(const QString& typed);
// The maker's converter search for two words that searchWord() kept: the base address followed
// by "<from>-<to>/".
[[nodiscard]] QUrl converterSearchUrl(const QString& from, const QString& to);

// The About window: the banner, the program's title, the maker's notice, the homepage and mail
// links, OK. Enter and Escape close it as OK does.
class AboutWindow final : public QDialog {
    Q_OBJECT
  public:
    AboutWindow(QWidget* parent, const catalogue::MessageCatalogue& texts, UrlOpener opener = shellOpen);

    [[nodiscard]] QLabel* homepageLink() const { return m_homepage; }
    [[nodiscard]] QLabel* mailLink() const { return m_mail; }
    [[nodiscard]] QPushButton* okButton() const { return m_ok; }

  private:
    QLabel* m_homepage = nullptr;
    QLabel* m_mail = nullptr;
    QPushButton* m_ok = nullptr;
};

// Find a File Converter: two extensions and Search, which opens the maker's converter search for
// them and closes; an extension without a letter or digit is warned about and the window stays.
// Escape closes it without opening anything.
class ConverterFinder final : public QDialog {
    Q_OBJECT
  public:
    ConverterFinder(QWidget* parent, const catalogue::MessageCatalogue& texts, Prompts& prompts,
                    UrlOpener opener = shellOpen);

    [[nodiscard]] QLineEdit* fromField() const { return m_from; }
    [[nodiscard]] QLineEdit* toField() const { return m_to; }
    [[nodiscard]] QPushButton* searchButton() const { return m_search; }

    // What Search and Enter do.
    void search();

  private:
    const catalogue::MessageCatalogue& m_texts;
    Prompts& m_prompts;
    UrlOpener m_opener;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QPushButton* m_search = nullptr;
};

// The uninstall page: a ticked check box and Next. Next opens the maker's uninstall feedback
// page when the box is ticked and ends the page; closing it ends it without opening anything.
// The program removes nothing itself.
class UninstallPage final : public QDialog {
    Q_OBJECT
  public:
    explicit UninstallPage(const catalogue::MessageCatalogue& texts, UrlOpener opener = shellOpen);

    [[nodiscard]] QCheckBox* visitBox() const { return m_visit; }
    [[nodiscard]] QPushButton* nextButton() const { return m_next; }

    // Shows the page centred on the screen with the keyboard focus and waits until Next or a
    // close ends it. Returns the exit status: 0.
    int run();

  private:
    QCheckBox* m_visit = nullptr;
    QPushButton* m_next = nullptr;
};

} // namespace desktop
