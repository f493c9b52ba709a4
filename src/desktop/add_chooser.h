// The add chooser: a small modal window with two large buttons, add files and add a folder.
#pragma once

#include <QDialog>
#include <QIcon>

namespace desktop {

class AddChooser final : public QDialog {
    Q_OBJECT
  public:
    enum class Choice { None, Files, Folder };
    // The two buttons show `filesImage` and `folderImage` (the current InFiles and InFolder images).
    AddChooser(QWidget* parent, const QString& title, const QString& filesCaption,
               const QString& folderCaption, const QIcon& filesImage, const QIcon& folderImage);
    // Shows the window until a button is pressed or it is closed.
    [[nodiscard]] Choice choose();

  private:
    Choice m_choice = Choice::None;
};

} // namespace desktop
