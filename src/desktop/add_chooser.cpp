/*
 * Shows a modal dialog of two captioned icon buttons and returns which one was pressed: a click
 * stores its Choice and accepts, and choose() returns that choice once exec() ends.
 */
#include "desktop/add_chooser.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace desktop {

AddChooser::AddChooser(QWidget* parent, const QString& title, const QString& filesCaption,
                       const QString& folderCaption, const QIcon& filesImage, const QIcon& folderImage)
    : QDialog(parent)
{
    setWindowTitle(title);
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(30, 30, 30, 10);
    grid->setHorizontalSpacing(50);
    // Puts the button in row 0 of `column` with its caption below it in row 1; the caption also
    // serves as the button's accessible name and tooltip.
    const auto addButton = [&](int column, const QIcon& image, const QString& caption, Choice choice) {
        auto* button = new QPushButton(this);
        button->setIcon(image);
        button->setIconSize(QSize(48, 48));
        button->setFixedSize(80, 80);
        button->setAccessibleName(caption);
        button->setToolTip(caption);
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        grid->addWidget(button, 0, column, Qt::AlignHCenter);
        grid->addWidget(label, 1, column, Qt::AlignHCenter);
        connect(button, &QPushButton::clicked, this, [this, choice] {
            m_choice = choice;
            accept();
        });
        return button;
    };
    QPushButton* files = addButton(0, filesImage, filesCaption, Choice::Files);
    addButton(1, folderImage, folderCaption, Choice::Folder);
    // Files is both default and focused, so Enter picks Files.
    files->setDefault(true);
    files->setFocus();
}

AddChooser::Choice AddChooser::choose()
{
    // Reset first, so a window closed without a click returns None, also when it is shown again.
    m_choice = Choice::None;
    exec();
    return m_choice;
}

} // namespace desktop
