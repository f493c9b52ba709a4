// The questions, warnings and file choosers the desktop shows. The program uses Qt's own message
// boxes and file dialogs under the catalogue's titles; tests give scripted answers instead.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace desktop {

class Prompts {
  public:
    virtual ~Prompts() = default;

    // A warning with an OK button.
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning with Yes and No; true on Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    // The question whether to stop a run that cannot go on as it is (its output folder is gone,
    // full or closed to us): Yes and No, Yes the default, since going on only fails more files.
    virtual bool askToStop(QWidget* parent, const QString& title, const QString& text)
    {
        return askYesNo(parent, title, text);
    }
    // An information box with an OK button.
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    // An error box with an OK button.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with Yes and No; true on Yes.
    virtual bool askQuestion(QWidget* parent, const QString& title, const QString& text) = 0;
    // Existing files to open; empty when cancelled. `filters` in Qt's "Text (*.a *.b)" form.
    virtual QStringList openFiles(QWidget* parent, const QString& title, const QString& start,
                                  const QStringList& filters) = 0;
    // One existing file to open; empty when cancelled.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& start,
                             const QStringList& filters) = 0;
    // A file to save to (the caller asks about overwriting); empty when cancelled.
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& start,
                             const QStringList& filters) = 0;
    // An existing folder; empty when cancelled.
    virtual QString folder(QWidget* parent, const QString& title, const QString& start) = 0;
};

// Qt's message boxes and file dialogs (Qt's own dialogs, not the platform's, so that every
// window carries its title and can be read through the accessibility tree).
class QtPrompts final : public Prompts {
  public:
    void warn(QWidget* parent, const QString& title, const QString& text) override;
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override;
    bool askToStop(QWidget* parent, const QString& title, const QString& text) override;
    void inform(QWidget* parent, const QString& title, const QString& text) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    bool askQuestion(QWidget* parent, const QString& title, const QString& text) override;
    QStringList openFiles(QWidget* parent, const QString& title, const QString& start,
                          const QStringList& filters) override;
    QString openFile(QWidget* parent, const QString& title, const QString& start,
                     const QStringList& filters) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& start,
                     const QStringList& filters) override;
    QString folder(QWidget* parent, const QString& title, const QString& start) override;
};

} // namespace desktop
