// The main window: the input list, the Convert button, the output folder and format, menus, a
// toolbar and a status line. Every menu item, toolbar button, pop-up item and shortcut is a
// QAction carrying its command number; dispatch() routes the number to the operation.
#pragma once

#include "desktop/commands.h"
#include "desktop/desktop_rules.h"
#include "desktop/file_rows_model.h"
#include "desktop/progress_windows.h"
#include "desktop/session.h"

#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QMenuBar;
class QUrl;
class QMenu;
class QPushButton;
class QSplitter;
class QToolBar;
class QToolButton;
class QTreeView;

namespace desktop {

class Prompts;
class PreferencesDialog;
class PreviewPane;
class ThumbnailLoader;
class UpdateCheck;

class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(Session& session, Prompts& prompts, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The post-window initialisation: the empty history entry, the format choices, the New
    // command. The caller places and shows the window.
    void initialise();

    // The one dispatcher: every command number goes through here. Numbers without a command
    // do nothing.
    void dispatch(int number);
    void dispatch(Command c) { dispatch(static_cast<int>(c)); }

    [[nodiscard]] QAction* action(Command c) const;
    [[nodiscard]] QTreeView* listView() const { return m_list; }
    [[nodiscard]] FileRowsModel* rows() const { return m_rows; }
    [[nodiscard]] QComboBox* outputFolderBox() const { return m_outFolders; }
    [[nodiscard]] QComboBox* outputFormatBox() const { return m_outFormats; }
    [[nodiscard]] QPushButton* convertButton() const { return m_convert; }
    [[nodiscard]] QMenu* listMenu() const { return m_listMenu; }
    [[nodiscard]] QString statusText() const;
    // Why commands are off while a run goes on (empty and hidden otherwise).
    [[nodiscard]] QString busyNote() const;
    [[nodiscard]] bool listShortcutsRegistered() const { return m_listShortcuts; }

    // The operations behind the commands and the drop, for the dispatcher and for tests.
    void newList();
    void addFiles(const QStringList& paths);
    // Adds paths given as the bytes that name them (the command line, a drop): folders are
    // imported under the progress window, files added one by one.
    void addPaths(const std::vector<std::string>& paths);
    // Imports a folder under the progress window: what add folder and a dropped folder do.
    void importFolder(const QString& folder);
    void importFolder(const std::string& folder);
    // A drop's paths, "\n" between them: folders imported, files added one by one.
    void dropPaths(const QString& text);
    void dropPaths(const std::vector<std::string>& paths);
    // Selects the rows whose last conversion failed (the list gets the focus).
    void selectFailedRows();
    // True while a conversion, an import or an export runs: commands that change the list or
    // start work are refused meanwhile.
    [[nodiscard]] bool busy() const { return m_busy > 0; }
    // Who opens the output folder after a run (the shell by default; tests record it).
    void setOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }
    void copySelection();
    void deleteSelection();
    void selectAllRows();
    void selectOutputFolder();
    void importList();
    void exportList();
    void startConversion();
    // The added outputs of the settings checked against the run's checked job; false after a
    // refusal has been shown.
    bool checkRecipes(const engine::ConversionJob& job, const std::string& workingFolder,
                      std::vector<engine::OutputRecipe>& recipes);
    [[nodiscard]] std::string recipeName(std::size_t index) const;
    void setStatus(const QString& text);
    void refillOutputFolders();
    // The Preferences dialog, modal, on the start page the run state names (the Output page for
    // the output-format options command). Does nothing while a conversion runs.
    void openPreferences();
    // After OK or Defaults: the toolbar (and for a new icon set the menus) rebuilt as the
    // icon-change signal says, the output-format drop-down set to the dialog's output format
    // (`outputPosition` in the edition's list, -1 for none), the history refilled.
    void refreshAfterPreferences(int outputPosition);
    // Shows the current pictures of the chosen registries: toolbar buttons (and the toolbar's icon
    // size), menu items with the small buttons and drop-down entries, the Convert button.
    void refreshIcons(iconset::ApplyParts parts);
    // The toolbar's own action of a command (nullptr when the toolbar has no button for it).
    [[nodiscard]] QAction* toolbarAction(Command c) const;

    // The update check behind command 23; start-up runs its scheduled check once the window shows.
    [[nodiscard]] UpdateCheck& updateCheck() const { return *m_updates; }

    // The placement the window had when it was closed (or has now, while it is open).
    [[nodiscard]] WindowState windowState() const;

    // Where an import waits while a stop question is open (tests watch it).
    [[nodiscard]] PauseGate& pauseGate() { return m_gate; }
    // View: the input list as thumbnail rows or the compact list (kept in the Interface settings),
    // and the preview pane of the selected file beside it.
    void setThumbnailRows(bool on);
    [[nodiscard]] QAction* thumbnailRowsAction() const { return m_thumbnailRowsAction; }
    [[nodiscard]] QAction* previewPaneAction() const { return m_previewAction; }
    [[nodiscard]] PreviewPane* previewPane() const { return m_preview; }
    [[nodiscard]] ThumbnailLoader* thumbnailLoader() const { return m_thumbnails.get(); }
    // The preview shows the current file with `settings` (Preferences while a page is edited), or
    // with the session's settings again.
    void previewWith(const settings::ConversionSettings& settings);
    // Shows or hides the preview pane; shown, it makes the window wider (and taller) for a useful
    // preview where the screen has room, the list keeping its width.
    void showPreviewPane(bool on);
    // Moves a dialog about to open beside the preview pane instead of over it, where the screen
    // has room (the pane follows what the dialog edits).
    void placeBesidePreview(QWidget& dialog) const;
    // The widths the list and the pane need side by side, the controls' column right of them, and
    // the height the pane is useful from.
    static constexpr int kListRoom = 420;
    static constexpr int kPaneRoom = 320;
    static constexpr int kControlsRoom = 140;
    static constexpr int kPaneHeightRoom = 480;
    void updatePreview();

  signals:
    // A progress window is about to run its work (tests answer it).
    void conversionDialogOpened(desktop::ConversionDialog* dialog);
    void taskWindowOpened(desktop::TaskProgressWindow* window);
    // The Preferences dialog is about to be shown (tests answer it).
    void preferencesOpened(desktop::PreferencesDialog* dialog);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Marks the window busy for its lifetime.
    class BusyScope {
      public:
        explicit BusyScope(MainWindow& w) : m_w(w) { m_w.setBusy(true); }
        ~BusyScope() { m_w.setBusy(false); }
        BusyScope(const BusyScope&) = delete;
        BusyScope& operator=(const BusyScope&) = delete;

      private:
        MainWindow& m_w;
    };

    QAction* makeAction(Command c, std::string_view key, std::string_view icon,
                        const QKeySequence& shortcut = {});
    void setBusy(bool on);
    void buildMenus();
    void buildToolbar();
    void buildControls();
    void fillFormats();
    void listEvent();
    void takeNewRows();
    void resetListedCount();
    void showTaskEnd(bool stopped, const char* notCompleteKey, const char* completeKey);
    [[nodiscard]] bool listHasFocus() const;
    [[nodiscard]] std::vector<int> selectedRows() const;
    void showAddChooser();
    void addFilesByDialog();
    void addFolderByDialog();
    void openManual();
    void giveMnemonics();
    void openMenuBar();
    [[nodiscard]] QIcon menuIcon(std::string_view name) const;
    [[nodiscard]] TaskTexts taskTexts(std::string_view titleKey, std::string_view askKey) const;
    [[nodiscard]] filelist::AddContext addContext();
    QWidget* buildListAndPreview(QWidget* container);
    void buildViewMenu(QMenuBar* bar);
    [[nodiscard]] std::string currentOutputExtension() const;

    Session& m_session;
    Prompts& m_prompts;
    std::unique_ptr<UpdateCheck> m_updates;
    std::map<Command, QAction*> m_actions;
    std::map<Command, QAction*> m_toolbarActions;
    std::map<Command, std::string> m_iconNames; // the registry name of each command's icon
    std::map<Command, std::string> m_textKeys;  // the catalogue key of each command's text
    FileRowsModel* m_rows = nullptr;
    RowFeed m_feed;
    PauseGate m_gate;
    QTreeView* m_list = nullptr;
    QComboBox* m_outFolders = nullptr;
    QComboBox* m_outFormats = nullptr;
    QPushButton* m_convert = nullptr;
    QToolButton* m_outFolderButton = nullptr;
    QToolButton* m_outFormatButton = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_busyNote = nullptr;
    QMenu* m_listMenu = nullptr;
    QToolBar* m_toolbar = nullptr;
    QMenuBar* m_menuBar = nullptr;
    std::function<void(const QUrl&)> m_opener;
    int m_busy = 0;
    bool m_listShortcuts = false;
    bool m_closed = false;
    WindowState m_closedState;
    PreviewPane* m_preview = nullptr;
    QSplitter* m_split = nullptr;
    QAction* m_thumbnailRowsAction = nullptr;
    QAction* m_compactAction = nullptr;
    QAction* m_previewAction = nullptr;
    std::unique_ptr<ThumbnailLoader> m_thumbnails; // made when thumbnail rows are first shown
};

} // namespace desktop
