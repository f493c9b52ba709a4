/*
 * Implements the Prompts interface with modal Qt message boxes and file dialogs. Each message
 * method builds its box on the stack and blocks in exec() until the user closes it. The Yes/No
 * variants differ only in icon and default button. The file choosers join the caller's filters
 * into Qt's single filter string and force Qt's own dialog through one shared option set.
 */
#include "desktop/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace desktop {
namespace {

// Qt's own dialog: the same look on every desktop, and a window whose title and controls the
// accessibility tree shows.
constexpr QFileDialog::Options kDialogOptions = QFileDialog::DontUseNativeDialog;

QString filterText(const QStringList& filters)
{
    return filters.join(QStringLiteral(";;"));
}

} // namespace

void QtPrompts::warn(QWidget* parent, const QString& title, const QString& text)
{
    // The return value of exec() is ignored because there is only one answer.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtPrompts::askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // With No as the default, pressing Enter answers No. Any way of closing other than Yes returns
    // false.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool QtPrompts::askToStop(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    // This is the same box as askYesNo except that the default flips, so pressing Enter answers
    // Yes.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void QtPrompts::inform(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtPrompts::showError(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtPrompts::askQuestion(QWidget* parent, const QString& title, const QString& text)
{
    // The Question icon sets this apart from askYesNo, which shows a warning; Yes is the default
    // here.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QStringList QtPrompts::openFiles(QWidget* parent, const QString& title, const QString& start,
                                 const QStringList& filters)
{
    // The selected-filter pointer is null, so the caller never learns which filter was chosen. A
    // cancel gives an empty list.
    return QFileDialog::getOpenFileNames(parent, title, start, filterText(filters), nullptr, kDialogOptions);
}

QString QtPrompts::openFile(QWidget* parent, const QString& title, const QString& start,
                            const QStringList& filters)
{
    return QFileDialog::getOpenFileName(parent, title, start, filterText(filters), nullptr, kDialogOptions);
}

QString QtPrompts::saveFile(QWidget* parent, const QString& title, const QString& start,
                            const QStringList& filters)
{
    // The export asks about overwriting itself, only for a file that holds something.
    return QFileDialog::getSaveFileName(parent, title, start, filterText(filters), nullptr,
                                        kDialogOptions | QFileDialog::DontConfirmOverwrite);
}

QString QtPrompts::folder(QWidget* parent, const QString& title, const QString& start)
{
    // ShowDirsOnly hides files from the listing. A cancel returns an empty string.
    return QFileDialog::getExistingDirectory(parent, title, start,
                                             kDialogOptions | QFileDialog::ShowDirsOnly);
}

} // namespace desktop
