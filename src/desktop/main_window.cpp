#include "desktop/main_window.h"

#include "catalogue/product.h"
#include "desktop/add_chooser.h"
#include "desktop/artwork.h"
#include "desktop/aux_windows.h"
#include "desktop/preferences_dialog.h"
#include "desktop/preview_pane.h"
#include "desktop/prompts.h"
#include "desktop/status_icons.h"
#include "desktop/thumbnail_loader.h"
#include "desktop/update_check.h"
#include "engine/run/conversion.h"
#include "engine/run/job_check.h"
#include "engine/run/recipe_check.h"
#include "engine/run/run_reset.h"
#include "filelist/list_file.h"
#include "platform/text.h"
#include "settings/recipe_settings.h"
#include "settings/settings_keys.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyleOptionMenuItem>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <filesystem>

#include <QScreen>

namespace desktop {
namespace {

// Lets the window system run between added files (events fetched this way are handled at once
// by Qt, which keeps the window responsive without dispatching commands in between).
void letWindowBreathe()
{
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 2);
}

std::string toStd(const QString& s)
{
    return s.toStdString();
}

bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string withSlash(std::string folder)
{
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// The text with "&" before its first letter or digit that no other entry of the same menu has
// taken (`taken`, lower case), at the start of a word when one is free: the menu's keyboard
// mnemonic. An "&" of the text itself stays a plain "&".
QString withMnemonic(const QString& text, QString& taken)
{
    const auto pick = [&](bool wordStart) {
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (!c.isLetterOrNumber() || taken.contains(c.toLower())) continue;
            if (wordStart && i > 0 && text[i - 1].isLetterOrNumber()) continue;
            return i;
        }
        return -1;
    };
    int at = pick(true);
    if (at < 0) at = pick(false);
    QString marked = text;
    marked.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (at < 0) return marked;
    taken += text[at].toLower();
    marked.insert(at + static_cast<int>(text.left(at).count(QLatin1Char('&'))), QLatin1Char('&'));
    return marked;
}

// The bytes that name a file the file dialog returned. Qt hands out names that are not UTF-8
// with replacement characters; such a name is looked up among its folder's entries.
std::string pathBytes(const QString& shown)
{
    std::string path = QFile::encodeName(shown).toStdString();
    std::error_code ec;
    if (!shown.contains(QChar::ReplacementCharacter) || std::filesystem::exists(path, ec)) return path;
    const std::filesystem::path asked(path);
    const QString name = QFileInfo(shown).fileName();
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(asked.parent_path(), ec)) {
        const std::string entry = e.path().filename().string();
        if (QString::fromUtf8(entry.data(), static_cast<qsizetype>(entry.size())) != name) continue;
        if (!found.empty()) return path; // two names look alike: none is chosen
        found = e.path().string();
    }
    return found.empty() ? path : found;
}

// The local path a dropped address names, as bytes: "%FF" in a file address is the byte FF.
std::string droppedPath(const QUrl& url)
{
    if (!url.isLocalFile()) return {};
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    return QByteArray::fromPercentEncoding(encoded).toStdString();
}

// Draws a column's text cut at its end (the status keeps "Failed: cannot write" readable) while the
// view cuts the folder column in its middle.
class ElideRightDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

// A menu that shows every key of an item that has several (Exit: Alt+X, Ctrl+Q), where Qt shows
// only the first. The item's text, and so its accessible name, stays as it is.
class AllKeysMenu final : public QMenu {
  public:
    using QMenu::QMenu;

  protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        const QList<QKeySequence> keys = action->shortcuts();
        const qsizetype tab = option->text.indexOf(QLatin1Char('\t'));
        if (keys.size() < 2 || tab < 0) return;
        QStringList shown;
        for (const QKeySequence& k : keys)
            shown << k.toString(QKeySequence::NativeText);
        const QString all = shown.join(QStringLiteral(", "));
        option->text = option->text.left(tab + 1) + all;
        option->reservedShortcutWidth =
            std::max(option->reservedShortcutWidth, option->fontMetrics.horizontalAdvance(all));
    }
};

std::uintmax_t fileSize(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 0;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

MainWindow::MainWindow(Session& session, Prompts& prompts, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_prompts(prompts),
      m_updates(std::make_unique<UpdateCheck>(session, prompts))
{
    setWindowTitle(QString::fromStdString(catalogue::appTitle()));
    setWindowIcon(applicationIcon());
    setMinimumSize(510, 330);
    setAcceptDrops(true);

    buildMenus();
    buildToolbar();
    m_status = new QLabel(this);
    m_status->setAccessibleName(m_session.text("General", "Ready"));
    statusBar()->addWidget(m_status, 1);
    // While a run goes on, why the commands that would change its list or start more are off.
    m_busyNote = new QLabel(this);
    m_busyNote->setTextFormat(Qt::PlainText);
    m_busyNote->hide();
    statusBar()->addWidget(m_busyNote);
    buildControls();

    // Added files reach the rows through the feed: the hook may run on an import thread. While a
    // stop question is open the import waits here, after the file it has just added.
    m_session.files.desktopHook = [this](const std::string& path) {
        m_feed.push(path);
        m_gate.waitWhileHeld();
    };
}

MainWindow::~MainWindow()
{
    m_session.files.desktopHook = nullptr;
    // The workers post to the model: they stop before it goes.
    m_thumbnails.reset();
    // The list is taken down after this window's own parts: it must not ask the model (whose
    // pictures and requests call back into this window) for anything meanwhile.
    if (m_list) m_list->setModel(nullptr);
}

QIcon MainWindow::menuIcon(std::string_view name) const
{
    return m_session.images.menuIcon(name);
}

QAction* MainWindow::makeAction(Command c, std::string_view key, std::string_view icon,
                                const QKeySequence& shortcut)
{
    auto* a = new QAction(menuIcon(icon), m_session.text("Menu", key), this);
    a->setData(static_cast<int>(c));
    m_iconNames[c] = std::string(icon);
    m_textKeys[c] = std::string(key);
    if (!shortcut.isEmpty()) a->setShortcut(shortcut);
    a->setShortcutContext(Qt::WindowShortcut);
    // Queued: a command that opens a modal window must not keep whoever triggered it waiting
    // (a screen reader's or a test robot's accessibility call returns first).
    connect(
        a, &QAction::triggered, this, [this, c] { dispatch(c); }, Qt::QueuedConnection);
    m_actions[c] = a;
    return a;
}

QAction* MainWindow::action(Command c) const
{
    const auto it = m_actions.find(c);
    return it == m_actions.end() ? nullptr : it->second;
}

QAction* MainWindow::toolbarAction(Command c) const
{
    const auto it = m_toolbarActions.find(c);
    return it == m_toolbarActions.end() ? nullptr : it->second;
}

void MainWindow::buildMenus()
{
    // Ctrl+N, Alt+X, F5 and F1 are shortcuts from the start; Ctrl+C, Ctrl+Del and Ctrl+A only
    // once the list has had an event (listEvent), but their menu labels show them from the start.
    makeAction(Command::New, "New", "New", QKeySequence(Qt::CTRL | Qt::Key_N));
    makeAction(Command::AddInputFiles, "Select Input Files", "Add");
    makeAction(Command::SelectOutputFolder, "Select Output Folder", "OutFolder");
    makeAction(Command::OutputFormatOptions, "Output Format Options", "OutFormat");
    makeAction(Command::ImportInputFiles, "Import Input Files", "ImportFiles");
    makeAction(Command::ExportInputFiles, "Export Input Files", "ExportFiles");
    makeAction(Command::Exit, "Exit", "Exit", QKeySequence(Qt::ALT | Qt::Key_X));
    makeAction(Command::Copy, "Copy", "Copy");
    makeAction(Command::Delete, "Delete", "Delete");
    makeAction(Command::SelectAll, "Select All", "SelectAll");
    makeAction(Command::Convert, "Convert", "Convert", QKeySequence(Qt::Key_F5));
    makeAction(Command::CustomConverter, "Custom Converter", "CustomConverter");
    makeAction(Command::Preferences, "Preferences", "Preferences");
    makeAction(Command::Manual, "Manual", "Help", QKeySequence(Qt::Key_F1));
    makeAction(Command::SendFeedback, "Send Feedback", "Email");
    makeAction(Command::VisitHomepage, "Visit Homepage", "Web");
    makeAction(Command::CheckForNewVersion, "Check For New Version", "Updates");
#ifdef PIXELVANE_NO_UPDATE_CHECK
    // Built without the update check: its menu item is neither shown nor reachable by its key.
    action(Command::CheckForNewVersion)->setVisible(false);
    action(Command::CheckForNewVersion)->setEnabled(false);
#endif
    makeAction(Command::About, "About", "About");
    makeAction(Command::SelectFailed, "Select Failed", "Error");
    // The Linux conventions beside the program's own keys: Ctrl+O adds files, Ctrl+Q quits.
    action(Command::AddInputFiles)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    action(Command::Exit)
        ->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_X), QKeySequence(Qt::CTRL | Qt::Key_Q)});
    // The menus show the list's three keys from the start; until the list's first event they
    // act only inside the menus themselves, not as shortcuts of the window.
    const std::pair<Command, QKeySequence> listKeys[] = {
        {Command::Copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {Command::Delete, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
        {Command::SelectAll, QKeySequence(Qt::CTRL | Qt::Key_A)}};
    for (const auto& [c, keys] : listKeys) {
        action(c)->setShortcut(keys);
        action(c)->setShortcutContext(Qt::WidgetShortcut);
    }
    // Delete alone deletes too (the menu shows the first key).
    action(Command::Delete)
        ->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Delete), QKeySequence(Qt::Key_Delete)});

    QMenuBar* bar = menuBar();
    m_menuBar = bar;
    QMenu* file = new AllKeysMenu(m_session.text("Menu", "File"), bar);
    bar->addMenu(file);
    file->addAction(action(Command::New));
    file->addSeparator();
    file->addAction(action(Command::AddInputFiles));
    file->addAction(action(Command::SelectOutputFolder));
    file->addSeparator();
    file->addAction(action(Command::ImportInputFiles));
    file->addAction(action(Command::ExportInputFiles));
    file->addSeparator();
    file->addAction(action(Command::Exit));
    QMenu* edit = bar->addMenu(m_session.text("Menu", "Edit"));
    edit->addAction(action(Command::Copy));
    edit->addAction(action(Command::Delete));
    edit->addSeparator();
    edit->addAction(action(Command::SelectAll));
    edit->addAction(action(Command::SelectFailed));
    buildViewMenu(bar);
    QMenu* converter = bar->addMenu(m_session.text("Menu", "Converter"));
    converter->addAction(action(Command::Convert));
    converter->addSeparator();
    converter->addAction(action(Command::CustomConverter));
    converter->addSeparator();
    converter->addAction(action(Command::Preferences));
    QMenu* help = bar->addMenu(m_session.text("Menu", "Help"));
    help->addAction(action(Command::Manual));
    help->addSeparator();
    help->addAction(action(Command::SendFeedback));
    help->addAction(action(Command::VisitHomepage));
    help->addAction(action(Command::CheckForNewVersion));
    help->addSeparator();
    help->addAction(action(Command::About));

    m_listMenu = new QMenu(this);
    m_listMenu->addAction(action(Command::Copy));
    m_listMenu->addAction(action(Command::Delete));
    m_listMenu->addSeparator();
    m_listMenu->addAction(action(Command::SelectAll));
    m_listMenu->addAction(action(Command::SelectFailed));
    giveMnemonics();

    // F10 opens the menu bar at its first menu.
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    connect(menuKey, &QAction::triggered, this, [this] { openMenuBar(); });
    addAction(menuKey);
}

void MainWindow::giveMnemonics()
{
    QString titles;
    for (QAction* top : m_menuBar->actions()) {
        top->setText(withMnemonic(top->text(), titles));
        QString taken;
        for (QAction* item : top->menu()->actions())
            if (!item->isSeparator()) item->setText(withMnemonic(item->text(), taken));
    }
}

void MainWindow::openMenuBar()
{
    const QList<QAction*> menus = m_menuBar->actions();
    if (menus.isEmpty()) return;
    // From the start, also when the bar still holds a menu chosen before (it would stay closed).
    m_menuBar->setActiveAction(nullptr);
    m_menuBar->setActiveAction(menus.front());
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(QString::fromStdString(catalogue::appTitle()));
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    const int side = toolbarIconSize(m_session.settings.interface.uiSize);
    m_toolbar->setIconSize(QSize(side, side));
    // The toolbar has pictures of its own (an icon set draws them at the toolbar's size), so its
    // buttons are actions of their own carrying the same command numbers; the menus keep the
    // shortcuts.
    const auto add = [this](Command c) {
        const QAction* menuAction = action(c);
        (void)menuAction;
        auto* a = new QAction(m_session.images.toolbarIcon(m_iconNames[c]),
                              m_session.text("Menu", m_textKeys[c]), this);
        a->setData(static_cast<int>(c));
        connect(
            a, &QAction::triggered, this, [this, c] { dispatch(c); }, Qt::QueuedConnection);
        m_toolbarActions[c] = a;
        m_toolbar->addAction(a);
    };
    add(Command::New);
    add(Command::AddInputFiles);
    add(Command::SelectOutputFolder);
    m_toolbar->addSeparator();
    add(Command::Preferences);
    m_toolbar->addSeparator();
    add(Command::Convert);
    m_toolbar->addSeparator();
    add(Command::Manual);
    add(Command::SendFeedback);
    add(Command::VisitHomepage);
    add(Command::CheckForNewVersion);
    // Reachable by Tab like every other control.
    for (QAction* a : m_toolbar->actions())
        if (QWidget* button = m_toolbar->widgetForAction(a); button != nullptr && !a->isSeparator()) {
            button->setFocusPolicy(Qt::TabFocus);
            button->setAccessibleName(a->text());
        }
}

void MainWindow::buildControls()
{
    auto* container = new QWidget(this);
    auto* grid = new QGridLayout(container);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);

    RowTexts rowTexts{m_session.text("General", "Filename"),   m_session.text("General", "Folder"),
                      m_session.text("General", "Status"),     m_session.text("General", "Waiting"),
                      m_session.text("General", "Converting"), m_session.text("General", "Converted"),
                      m_session.text("General", "Failed"),     {}};
    rowTexts.icon = [this](RowStatus status) {
        const std::size_t at = static_cast<std::size_t>(status) - 1;
        return at < kStatusIconNames.size() ? m_session.images.statusIcon(kStatusIconNames[at]) : QIcon();
    };
    m_rows = new FileRowsModel(std::move(rowTexts), this);
    m_list = new QTreeView(container);
    m_list->setModel(m_rows);
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setItemsExpandable(false);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // The name is never cut: the folder gives way, in its middle; the full path is the tooltip.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(FileRowsModel::NameColumn, QHeaderView::ResizeToContents);
    // Sized from the rows on screen only: reading every row's cells would ask for every row's
    // thumbnail at each layout, and the rows on screen would wait behind them.
    m_list->header()->setResizeContentsPrecision(0);
    m_list->header()->setSectionResizeMode(FileRowsModel::FolderColumn, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(FileRowsModel::StatusColumn, QHeaderView::Interactive);
    m_list->header()->resizeSection(FileRowsModel::StatusColumn, 150);
    // The name and the status keep their widths; the folder yields to them, down to nearly nothing.
    m_list->header()->setMinimumSectionSize(24);
    m_list->setItemDelegateForColumn(FileRowsModel::StatusColumn, new ElideRightDelegate(m_list));
    m_list->setAccessibleName(m_session.text("General", "File List"));
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(
        m_list, &QTreeView::doubleClicked, this, [this] { dispatch(Command::AddInputFiles); },
        Qt::QueuedConnection);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (m_list->currentIndex().isValid() && !selectedRows().empty())
            m_listMenu->popup(m_list->viewport()->mapToGlobal(at));
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { listEvent(); });

    auto* folderLabel = new QLabel(m_session.text("General", "Output Folder"), container);
    m_outFolders = new QComboBox(container);
    m_outFolders->setEditable(false);
    m_outFolders->setAccessibleName(folderLabel->text());
    // Qt names a drop-down by its current entry; the description keeps its label.
    m_outFolders->setAccessibleDescription(folderLabel->text());
    folderLabel->setBuddy(m_outFolders);
    connect(m_outFolders, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { m_session.job.outputFolder = toStd(text); });

    m_outFolderButton = new QToolButton(container);
    m_outFolderButton->setDefaultAction(action(Command::SelectOutputFolder));
    m_outFolderButton->setAutoRaise(true);
    m_outFolderButton->setAccessibleName(m_session.text("Menu", "Select Output Folder"));
    m_outFolderButton->setFocusPolicy(Qt::TabFocus);

    auto* formatLabel = new QLabel(m_session.text("General", "Output Format"), container);
    m_outFormats = new QComboBox(container);
    m_outFormats->setEditable(false);
    m_outFormats->setAccessibleName(formatLabel->text());
    m_outFormats->setAccessibleDescription(formatLabel->text());
    formatLabel->setBuddy(m_outFormats);
    connect(m_outFormats, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0) return;
        const auto listIndex = static_cast<std::size_t>(m_outFormats->itemData(index).toInt());
        const std::vector<std::string>& formats = settings::outputFormatList();
        if (listIndex < formats.size()) m_session.settings.output.format = formats[listIndex];
    });

    m_outFormatButton = new QToolButton(container);
    m_outFormatButton->setDefaultAction(action(Command::OutputFormatOptions));
    m_outFormatButton->setAutoRaise(true);
    m_outFormatButton->setAccessibleName(m_session.text("Menu", "Output Format Options"));
    m_outFormatButton->setFocusPolicy(Qt::TabFocus);

    m_convert = new QPushButton(container);
    m_convert->setIcon(m_session.images.buttonImage("Convert"));
    m_convert->setIconSize(QSize(64, 64));
    m_convert->setFixedSize(100, 100);
    m_convert->setToolTip(m_session.text("Menu", "Convert"));
    m_convert->setAccessibleName(m_session.text("Menu", "Convert"));
    connect(
        m_convert, &QPushButton::clicked, this, [this] { dispatch(Command::Convert); }, Qt::QueuedConnection);

    // The list and both drop-downs take the width; the small buttons and the Convert button stay
    // at the right edge; the list takes the height and the rows below it stay at the bottom.
    grid->addWidget(buildListAndPreview(container), 0, 0);
    grid->addWidget(m_convert, 0, 1, 1, 2, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(folderLabel, 1, 0);
    grid->addWidget(m_outFolders, 2, 0);
    grid->addWidget(m_outFolderButton, 2, 1, Qt::AlignLeft);
    grid->addWidget(formatLabel, 3, 0);
    grid->addWidget(m_outFormats, 4, 0);
    grid->addWidget(m_outFormatButton, 4, 1, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 24);
    grid->setColumnMinimumWidth(2, 76);
    grid->setRowStretch(0, 1);
    grid->setRowMinimumHeight(1, 0);
    grid->addItem(new QSpacerItem(0, 8), 5, 0);
    setCentralWidget(container);
    setTabOrder(m_list, m_outFolders);
    setTabOrder(m_outFolders, m_outFolderButton);
    setTabOrder(m_outFolderButton, m_outFormats);
    setTabOrder(m_outFormats, m_outFormatButton);
    setTabOrder(m_outFormatButton, m_convert);
}

void MainWindow::fillFormats()
{
    const std::vector<std::string>& formats = settings::outputFormatList();
    const std::vector<engine::OutputChoice> choices = engine::outputChoices(m_session.formats, formats);
    const std::size_t selected = engine::selectedOutputChoice(choices, m_session.settings.output.format);
    QSignalBlocker quiet(m_outFormats);
    m_outFormats->clear();
    for (const engine::OutputChoice& c : choices) {
        const auto at = std::find(formats.begin(), formats.end(), c.extension);
        m_outFormats->addItem(menuIcon("New"), QString::fromStdString(c.text),
                              static_cast<int>(at - formats.begin()));
    }
    if (!choices.empty()) m_outFormats->setCurrentIndex(static_cast<int>(selected));
}

void MainWindow::initialise()
{
    // The pane beside the list only in a window with room for both; View turns it on (and makes
    // the window wider for it).
    {
        const QSignalBlocker quiet(m_previewAction);
        const bool room = width() >= kListRoom + kPaneRoom + kControlsRoom;
        m_previewAction->setChecked(room);
        m_preview->setVisible(room);
    }
    if (m_session.settings.file.recentOutFolders.empty()) m_outFolders->addItem(QString());
    fillFormats();
    newList();
}

QString MainWindow::statusText() const
{
    return m_status->text();
}

QString MainWindow::busyNote() const
{
    return busy() ? m_busyNote->text() : QString();
}

void MainWindow::setStatus(const QString& text)
{
    m_status->setText(text);
    m_status->setAccessibleName(text);
}

void MainWindow::dispatch(int number)
{
    // One run at a time: a conversion, import or export in progress refuses whatever would
    // change its list or start more work, however the command arrives.
    // The status bar says why meanwhile (setBusy).
    if (busy() && changesListOrStartsWork(static_cast<Command>(number))) return;
    switch (static_cast<Command>(number)) {
    case Command::New:
        newList();
        break;
    case Command::Exit:
        close();
        break;
    case Command::AddInputFiles:
        showAddChooser();
        break;
    case Command::SelectOutputFolder:
        selectOutputFolder();
        break;
    case Command::OutputFormatOptions:
        m_session.preferencesStartPage = static_cast<int>(PreferencesPage::Output);
        openPreferences();
        break;
    case Command::ImportInputFiles:
        importList();
        break;
    case Command::ExportInputFiles:
        exportList();
        break;
    case Command::Copy:
        if (listHasFocus()) copySelection();
        break;
    case Command::Delete:
        if (listHasFocus()) deleteSelection();
        break;
    case Command::SelectAll:
        if (listHasFocus()) selectAllRows();
        break;
    case Command::Convert:
        startConversion();
        break;
    case Command::CustomConverter: {
        ConverterFinder finder(this, m_session.texts, m_prompts);
        (void)finder.exec();
        activateWindow();
        break;
    }
    case Command::Preferences:
        openPreferences();
        break;
    case Command::Manual:
        openManual();
        break;
    case Command::SendFeedback:
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:%1?subject=%2 Feedback")
                                           .arg(QString::fromStdString(std::string(catalogue::kSupportMail)),
                                                QString::fromStdString(catalogue::appTitle()))));
        break;
    case Command::VisitHomepage:
        QDesktopServices::openUrl(QUrl(QString::fromStdString(std::string(catalogue::kMakerHomepage))));
        break;
    case Command::CheckForNewVersion:
        m_updates->checkNow(this);
        activateWindow();
        break;
    case Command::SelectFailed:
        selectFailedRows();
        break;
    case Command::About: {
        AboutWindow about(this, m_session.texts);
        (void)about.exec();
        activateWindow();
        break;
    }
    }
}

bool MainWindow::listHasFocus() const
{
    // The window's focus widget stays the list while one of its menus is open.
    return focusWidget() == m_list;
}

void MainWindow::listEvent()
{
    if (m_listShortcuts) return;
    // From the list's first event on, the three keys are the window's commands.
    m_listShortcuts = true;
    for (Command c : {Command::Copy, Command::Delete, Command::SelectAll})
        action(c)->setShortcutContext(Qt::WindowShortcut);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list || watched == m_list->viewport()) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
            listEvent();
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

std::vector<int> MainWindow::selectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

filelist::AddContext MainWindow::addContext()
{
    return {m_session.files, m_session.job, m_session.formats, m_session.settings.advanced.followLinks};
}

void MainWindow::takeNewRows()
{
    const std::vector<std::string> added = m_feed.take();
    if (added.empty()) return;
    m_rows->appendRows(added);
    // The first file fills an empty output folder field with the folder it came from.
    if (m_outFolders->currentText().isEmpty()) {
        std::string folder = m_session.job.inputFolder;
        if (folder.empty()) folder = folderPart(added.front());
        if (addToHistory(m_session.settings, folder)) {
            m_session.job.outputFolder = folder;
            refillOutputFolders();
        }
    }
}

void MainWindow::refillOutputFolders()
{
    const std::vector<std::string> entries = historyEntries(m_session.settings.file.recentOutFolders,
                                                            m_session.settings.advanced.outFoldersNumber);
    if (entries.empty()) return;
    const std::string current = m_session.job.outputFolder;
    QSignalBlocker quiet(m_outFolders);
    m_outFolders->clear();
    int selected = -1;
    for (const std::string& e : entries) {
        if (selected < 0 && e == current) selected = m_outFolders->count();
        m_outFolders->addItem(menuIcon("FavFolder"), QString::fromStdString(e));
    }
    if (selected < 0) selected = 0;
    m_outFolders->setCurrentIndex(selected);
    m_session.job.outputFolder = toStd(m_outFolders->currentText());
}

void MainWindow::openPreferences()
{
    // While a progress window (a conversion, an import) is open the settings stay as they are:
    // the run has its own copy, and the dialog is not offered meanwhile.
    for (const QDialog* open : findChildren<QDialog*>())
        if (open->isVisible()) return;
    PreferencesDialog dialog(m_session, m_prompts, this);
    placeBesidePreview(dialog);
    if (const QModelIndex current = m_list->currentIndex();
        current.isValid() && current.row() < m_rows->rowCount())
        dialog.showLensOf(m_rows->rowPath(current.row()));
    // The preview follows the pages while they are edited, before OK.
    connect(&dialog, &PreferencesDialog::edited, this,
            [this, &dialog] { previewWith(dialog.editedSettings()); });
    emit preferencesOpened(&dialog);
    if (dialog.exec() == QDialog::Accepted) refreshAfterPreferences(dialog.selectedOutputPosition());
    m_session.preferencesStartPage = 0;
    // After OK the new settings, after Cancel the old ones.
    previewWith(m_session.settings);
    activateWindow();
}

void MainWindow::refreshAfterPreferences(int outputPosition)
{
    const int change = m_session.iconChange;
    m_session.iconChange = 0;
    // A new size takes the set's toolbar pictures of that size; a new set changes every picture.
    if (change == 1 || change == 2) {
        const iconset::ApplyParts parts{change == 1, change == 1, true};
        (void)applyIconSet(m_session.images, m_session.iconSets, m_session.icons, m_session.settings, parts);
        refreshIcons(parts);
    }
    fillFormats();
    for (int i = 0; i < m_outFormats->count(); ++i)
        if (m_outFormats->itemData(i).toInt() == outputPosition) {
            QSignalBlocker quiet(m_outFormats);
            m_outFormats->setCurrentIndex(i);
        }
    refillOutputFolders();
}

void MainWindow::refreshIcons(iconset::ApplyParts parts)
{
    if (parts.toolbar) {
        const int side = toolbarIconSize(m_session.settings.interface.uiSize);
        m_toolbar->setIconSize(QSize(side, side));
        for (const auto& [c, a] : m_toolbarActions)
            a->setIcon(m_session.images.toolbarIcon(m_iconNames[c]));
    }
    if (parts.menus) {
        // The menu bar, the pop-up menu and the two small buttons show these actions.
        for (const auto& [c, a] : m_actions)
            a->setIcon(m_session.images.menuIcon(m_iconNames[c]));
        for (int i = 0; i < m_outFolders->count(); ++i)
            m_outFolders->setItemIcon(i, menuIcon("FavFolder"));
        for (int i = 0; i < m_outFormats->count(); ++i)
            m_outFormats->setItemIcon(i, menuIcon("New"));
    }
    if (parts.buttons) m_convert->setIcon(m_session.images.buttonImage("Convert"));
    if (parts.menus) m_rows->refreshIcons();
}

void MainWindow::newList()
{
    refillOutputFolders();
    engine::resetRunState(m_session.run, m_session.job, m_session.counters, m_session.formats);
    m_session.iconChange = 0;
    m_session.preferencesStartPage = 0;
    m_session.files.clear();
    (void)m_feed.take();
    m_rows->clear();
    if (m_thumbnails) m_thumbnails->clearRequests();
    {
        QSignalBlocker quiet(m_outFolders);
        m_outFolders->setCurrentIndex(-1);
    }
    m_session.job.outputFolder.clear();
    setStatus(m_session.text("General", "Ready"));
    m_list->setFocus();
}

void MainWindow::addFiles(const QStringList& paths)
{
    const BusyScope busy(*this);
    const filelist::AddContext ctx = addContext();
    for (const QString& p : paths) {
        (void)filelist::addFile(ctx, pathBytes(p));
        takeNewRows();
        letWindowBreathe();
    }
}

TaskTexts MainWindow::taskTexts(std::string_view titleKey, std::string_view askKey) const
{
    return {m_session.text("Dialog", titleKey), m_session.text("Msg", "Warning"),
            m_session.text("Msg", askKey)};
}

void MainWindow::importFolder(const QString& folder)
{
    importFolder(QFile::encodeName(folder).toStdString());
}

void MainWindow::importFolder(const std::string& folder)
{
    const BusyScope busy(*this);
    m_session.job.inputFolder = withSlash(folder);
    const std::string root = m_session.job.inputFolder;
    TaskProgressWindow window(this, m_prompts, taskTexts("Import Progress", "Ask break import"),
                              m_session.progress, &m_gate);
    const filelist::AddContext ctx = addContext();
    emit taskWindowOpened(&window);
    const bool stopped = window.run(
        filelist::countFolderEntries(root),
        [this, ctx] { (void)filelist::importFolder(ctx, m_session.progress); }, [this] { takeNewRows(); });
    showTaskEnd(stopped, "Import is not complete", "Import complete");
}

void MainWindow::resetListedCount()
{
    m_session.progress.setListedCount(0);
}

// After an import or export window: the status says whether it was stopped or how many rows it
// took, and the main window has the focus again.
void MainWindow::showTaskEnd(bool stopped, const char* notCompleteKey, const char* completeKey)
{
    const int count = m_session.progress.snapshot().listedCount;
    setStatus(stopped
                  ? m_session.text("Msg", notCompleteKey)
                  : uiText(catalogue::formatText(catalogue::lookupText(m_session.texts, "Msg", completeKey),
                                                 std::to_string(count))));
    activateWindow();
}

void MainWindow::dropPaths(const QString& text)
{
    std::vector<std::string> paths;
    for (const QString& path : text.split('\n', Qt::SkipEmptyParts))
        paths.push_back(QFile::encodeName(path).toStdString());
    dropPaths(paths);
}

void MainWindow::dropPaths(const std::vector<std::string>& paths)
{
    if (paths.empty() || busy()) return;
    resetListedCount();
    addPaths(paths);
}

void MainWindow::addPaths(const std::vector<std::string>& paths)
{
    std::vector<std::string> missing;
    {
        const BusyScope busy(*this);
        const filelist::AddContext ctx = addContext();
        for (const std::string& path : paths) {
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) missing.push_back(path);
            if (isFolder(path)) importFolder(path);
            (void)filelist::addFile(ctx, path); // a folder is refused here by its extension
            takeNewRows();
            letWindowBreathe();
        }
    }
    if (missing.empty()) return;
    std::string names;
    for (const std::string& path : missing)
        names += (names.empty() ? "" : ", ") + path;
    setStatus(
        uiText(catalogue::formatText(catalogue::lookupText(m_session.texts, "General", "Not Found"), names)));
}

void MainWindow::setBusy(bool on)
{
    m_busy += on ? 1 : -1;
    // Off as long as a run, an import or an export goes on, so that the eye and a screen reader
    // see the refusal before trying; the status bar says why.
    const bool enabled = m_busy == 0;
    for (const Command c : kAllCommands) {
        if (!changesListOrStartsWork(c)) continue;
        if (QAction* a = action(c)) a->setEnabled(enabled);
        if (QAction* a = toolbarAction(c)) a->setEnabled(enabled);
    }
    m_convert->setEnabled(enabled);
    m_busyNote->setText(m_session.text("General", "Busy"));
    m_busyNote->setAccessibleName(m_busyNote->text());
    m_busyNote->setVisible(!enabled);
}

void MainWindow::selectFailedRows()
{
    const std::vector<int> failed = m_rows->failedRows();
    QItemSelection selection;
    for (int row : failed)
        selection.select(m_rows->index(row, 0), m_rows->index(row, FileRowsModel::ColumnCount - 1));
    m_list->selectionModel()->select(selection,
                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!failed.empty())
        m_list->selectionModel()->setCurrentIndex(m_rows->index(failed.front(), 0),
                                                  QItemSelectionModel::NoUpdate);
    m_list->setFocus();
}

void MainWindow::copySelection()
{
    std::vector<std::string> paths;
    for (int row : selectedRows())
        paths.push_back(toStd(m_rows->rowText(row)));
    const std::string text = clipboardText(paths);
    if (!text.empty()) QApplication::clipboard()->setText(QString::fromStdString(text));
}

void MainWindow::deleteSelection()
{
    if (m_rows->rowCount() == 0) return;
    const std::vector<int> rows = selectedRows();
    std::vector<std::string> keys;
    int lastRemoved = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        keys.push_back(m_rows->rowPath(rows[i]));
        lastRemoved = rows[i] - static_cast<int>(i); // where it stood when its turn came
    }
    m_list->selectionModel()->clearSelection();
    m_rows->removeRowsAt(rows);
    (void)m_session.files.removeAll(keys);
    const int count = m_rows->rowCount();
    if (count == 0) return;
    int select = lastRemoved;
    if (select >= count) select = count - 1;
    const QModelIndex index = m_rows->index(select, 0);
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
}

void MainWindow::selectAllRows()
{
    if (m_rows->rowCount() == 0) return;
    m_list->clearSelection();
    m_list->selectAll();
}

void MainWindow::showAddChooser()
{
    AddChooser chooser(this, m_session.text("Menu", "Select Input Files"),
                       m_session.text("Menu", "Select Input File"),
                       m_session.text("Menu", "Select Input Folder"), m_session.images.buttonImage("InFiles"),
                       m_session.images.buttonImage("InFolder"));
    const AddChooser::Choice choice = chooser.choose();
    if (choice == AddChooser::Choice::Files) addFilesByDialog();
    if (choice == AddChooser::Choice::Folder) addFolderByDialog();
    activateWindow();
}

void MainWindow::addFilesByDialog()
{
    QStringList filters;
    for (const std::string& f : inputFileFilters(m_session.texts, m_session.formats))
        filters << QString::fromStdString(f);
    const QStringList chosen = m_prompts.openFiles(this, m_session.text("Dialog", "Select Input Files"),
                                                   QString::fromStdString(m_session.job.inputFile), filters);
    addFiles(chosen);
    m_session.job.inputFile.clear();
}

void MainWindow::addFolderByDialog()
{
    std::string start = m_session.job.inputFolder;
    if (start.empty() && !m_session.job.inputFile.empty()) start = folderPart(m_session.job.inputFile);
    const QString chosen = m_prompts.folder(this, m_session.text("Dialog", "Select Input Folder"),
                                            QString::fromStdString(start));
    if (chosen.isEmpty() || !isFolder(pathBytes(chosen))) return;
    resetListedCount();
    importFolder(pathBytes(chosen));
}

void MainWindow::selectOutputFolder()
{
    std::string start = m_session.job.outputFolder;
    if (start.empty() && !m_outFolders->currentText().isEmpty())
        start = folderPart(toStd(m_outFolders->currentText()));
    const QString chosen = m_prompts.folder(this, m_session.text("Dialog", "Select Output Folder"),
                                            QString::fromStdString(start));
    if (chosen.isEmpty() || !isFolder(toStd(chosen))) return;
    const std::string folder = withSlash(toStd(chosen));
    if (addToHistory(m_session.settings, folder)) {
        m_session.job.outputFolder = folder;
        refillOutputFolders();
    }
}

void MainWindow::importList()
{
    const QString chosen =
        m_prompts.openFile(this, m_session.text("Dialog", "Import Input Files"),
                           QString::fromStdString(folderPart(m_session.job.inputFile) + "list.txt"), [this] {
                               QStringList f;
                               for (const std::string& s : listFileFilters(m_session.texts))
                                   f << QString::fromStdString(s);
                               return f;
                           }());
    const std::string file = chosen.isEmpty() ? std::string() : pathBytes(chosen);
    if (file.empty() || fileSize(file) == 0) return;
    const BusyScope busy(*this);
    resetListedCount();
    m_session.job.inputFile = file;
    TaskProgressWindow window(this, m_prompts, taskTexts("Import Progress", "Ask break import"),
                              m_session.progress, &m_gate);
    const filelist::AddContext ctx = addContext();
    auto refusal = std::make_shared<std::string>();
    emit taskWindowOpened(&window);
    const bool stopped = window.run(
        filelist::countListLines(file),
        [this, ctx, file, refusal] {
            (void)filelist::importList(ctx, file, m_session.progress, refusal.get());
        },
        [this] { takeNewRows(); });
    showTaskEnd(stopped, "Import is not complete", "Import complete");
    // A file that is no list imported nothing; say why rather than "new files added: 0".
    if (!refusal->empty())
        m_prompts.warn(this, m_session.text("Msg", "Warning"),
                       uiText(catalogue::formatText(
                           catalogue::lookupText(m_session.texts, "Msg", "Not a list file"), file)));
}

void MainWindow::exportList()
{
    if (m_rows->rowCount() == 0) {
        m_prompts.warn(this, m_session.text("Msg", "Warning"), m_session.text("Msg", "Empty input files"));
        return;
    }
    QStringList filters;
    for (const std::string& s : listFileFilters(m_session.texts))
        filters << QString::fromStdString(s);
    const QString chosen =
        m_prompts.saveFile(this, m_session.text("Dialog", "Export Input Files"),
                           QString::fromStdString(folderPart(m_session.job.inputFile) + "list.txt"), filters);
    if (chosen.isEmpty()) return;
    const std::string file = exportFileName(toStd(chosen));
    if (fileSize(file) > 0 && !m_prompts.askYesNo(this, m_session.text("Msg", "Warning"),
                                                  m_session.text("Msg", "Ask overwrite file")))
        return;
    const BusyScope busy(*this);
    resetListedCount();
    m_session.job.inputFile = file;
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(m_rows->rowCount()));
    for (int r = 0; r < m_rows->rowCount(); ++r)
        rows.push_back(m_rows->rowPath(r));
    TaskProgressWindow window(this, m_prompts, taskTexts("Export Progress", "Ask break export"),
                              m_session.progress, nullptr);
    emit taskWindowOpened(&window);
    const bool stopped = window.run(static_cast<qint64>(rows.size()), [this, file, rows = std::move(rows)] {
        (void)filelist::exportList(file, rows, m_session.progress);
    });
    showTaskEnd(stopped, "Export is not complete", "Export complete");
}

void MainWindow::startConversion()
{
    const QString stopped = m_session.text("Msg", "Conversion is not complete");
    const QString warning = m_session.text("Msg", "Warning");
    std::string outputFolder = toStd(m_outFolders->currentText().trimmed());
    setStatus(m_session.text("General", "Preparing"));

    if (m_session.files.empty()) {
        m_prompts.warn(this, warning, m_session.text("Msg", "Empty input files"));
        setStatus(stopped);
        return;
    }
    if (outputFolder.empty()) {
        m_prompts.warn(this, warning, m_session.text("Msg", "Empty output folder"));
        setStatus(stopped);
        return;
    }

    // The list is the input of a desktop run: the check's input step is given the root folder,
    // which always passes, and the rest of the job is checked as the console checks it.
    const std::size_t formatIndex = static_cast<std::size_t>(m_outFormats->currentData().toInt());
    const std::vector<std::string>& formats = settings::outputFormatList();
    std::error_code ec;
    const std::string working = withSlash(std::filesystem::current_path(ec).string());
    const engine::ConversionRequest request{
        {"/", outputFolder, formatIndex < formats.size() ? formats[formatIndex] : "", working},
        m_session.settings,
        m_session.formats,
        m_session.fonts,
        m_session.progress,
        m_session.counters,
        m_session.job};
    engine::Conversion conversion(request);
    if (conversion.refused()) {
        const RefusalText refusal = refusalText(conversion.verdict(), m_session.settings);
        m_prompts.warn(
            this, warning,
            uiText(catalogue::formatText(catalogue::lookupText(m_session.texts, refusal.group, refusal.key),
                                         refusal.value)));
        if (refusal.setsStatus) setStatus(stopped);
        return;
    }
    const engine::ConversionJob& job = conversion.job();
    std::vector<engine::OutputRecipe> recipes;
    if (!checkRecipes(job, working, recipes)) {
        setStatus(stopped);
        return;
    }
    (void)addToHistory(m_session.settings, job.outputFolder);
    m_session.job.outputFolder = job.outputFolder;
    refillOutputFolders();
    setStatus(m_session.text("General", "Converting"));

    const ConversionTexts texts{m_session.text("Dialog", "Convert Progress"),
                                m_session.text("Msg", "Progress"),
                                m_session.text("Dialog", "OK"),
                                warning,
                                m_session.text("Msg", "Ask break conversion"),
                                stopped,
                                m_session.text("Msg", "Conversion complete"),
                                m_session.text("Msg", "Files converted"),
                                m_session.text("Dialog", "Cancel"),
                                m_session.text("Msg", "Run counts"),
                                m_session.text("Msg", "Run times"),
                                m_session.text("Msg", "Failed files"),
                                m_session.text("Dialog", "Open Output Folder"),
                                m_session.text("Msg", "Ask stop output folder")};
    {
        const BusyScope busy(*this);
        m_rows->setAllWaiting();
        ConversionDialog dialog(this, m_prompts, texts, conversion, m_session.files.entries());
        dialog.setRecipes(&recipes);
        if (m_opener)
            dialog.setFolderOpener([this](const QString& folder) { m_opener(QUrl::fromLocalFile(folder)); });
        connect(&dialog, &ConversionDialog::fileInHand, this,
                [this](const std::string& path) { m_rows->setConverting(path); });
        connect(&dialog, &ConversionDialog::fileFinished, this,
                [this](const engine::FileOutcome& outcome) { m_rows->setOutcome(outcome); });
        connect(&dialog, &ConversionDialog::ended, this, [this, &dialog, texts] {
            m_rows->endRun();
            setStatus(dialog.cancelled() ? texts.stopped : texts.complete);
        });
        emit conversionDialogOpened(&dialog);
        (void)dialog.run();
        m_rows->endRun();
    }
    m_session.fonts.free(platform::kWatermarkFontSlot);
    activateWindow();
}

bool MainWindow::checkRecipes(const engine::ConversionJob& job, const std::string& workingFolder,
                              std::vector<engine::OutputRecipe>& recipes)
{
    // Each added output over the run's settings, in the run's format unless it names its own, and
    // checked as the console checks its recipes.
    const settings::ConversionSettings& s = m_session.settings;
    std::vector<engine::RecipeRequest> requests;
    for (std::size_t i = 0; i < s.recipes.size(); ++i) {
        const settings::RecipeSettings& r = s.recipes[i];
        settings::ConversionSettings own = settings::settingsOfRecipe(s, r);
        const bool namesFormat = std::ranges::any_of(r.values, [](const auto& v) {
            return settings::findRecipeKey(v.first) == settings::findKey("Output", "Format");
        });
        if (!namesFormat) own.output.format = job.outputExtension;
        std::string extension = platform::asciiLower(own.output.format);
        requests.push_back({recipeName(i), std::move(own), std::move(extension), r.subfolder});
    }
    const std::optional<engine::RecipeRefusal> refusal =
        engine::checkRecipes(std::move(requests), job, "/", workingFolder, m_session.formats, recipes);
    if (!refusal) return true;
    const settings::RecipeSettings& refused = s.recipes[refusal->index];
    std::string why;
    if (refusal->verdict.passed()) {
        why = catalogue::formatText(catalogue::lookupText(m_session.texts, "Msg", "Recipe subfolder"),
                                    refusal->leavingSubfolder);
    } else {
        const settings::ConversionSettings own = settings::settingsOfRecipe(s, refused);
        const RefusalText text = refusalText(refusal->verdict, own);
        why = catalogue::formatText(catalogue::lookupText(m_session.texts, text.group, text.key), text.value);
    }
    m_prompts.warn(
        this, m_session.text("Msg", "Warning"),
        uiText(catalogue::formatText(catalogue::lookupText(m_session.texts, "Msg", "Recipe refused"),
                                     recipeName(refusal->index), why)));
    return false;
}

std::string MainWindow::recipeName(std::size_t index) const
{
    // An output without a name is called as a new one is on the Outputs page: outcomes tell the
    // added outputs from the run's own by their name.
    const std::string& name = m_session.settings.recipes[index].name;
    if (!name.empty()) return name;
    return catalogue::formatText(catalogue::lookupText(m_session.texts, "Preferences", "Output Default Name"),
                                 std::to_string(index + 1));
}

void MainWindow::openManual()
{
    // Beside the program in the build tree, or where the installation puts the documentation.
    const QString folder = QString::fromStdString(m_session.run.programFolder);
    for (const QString& candidate : {folder + QStringLiteral("manual/index.html"),
                                     folder + QStringLiteral("../share/doc/pixelvane/manual/index.html")}) {
        if (QFileInfo::exists(candidate)) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(candidate).absoluteFilePath()));
            return;
        }
    }
}

WindowState MainWindow::windowState() const
{
    if (m_closed) return m_closedState;
    WindowState s;
    s.maximized = isMaximized();
    s.minimized = isMinimized();
    const QRect frame = frameGeometry();
    s.x = frame.x();
    s.y = frame.y();
    s.width = width();
    s.height = height();
    return s;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    m_closedState = windowState();
    m_closed = true;
    event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !busy()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || busy()) return;
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (std::string path = droppedPath(url); !path.empty()) paths.push_back(std::move(path));
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The drag has to end before a progress window opens.
    QTimer::singleShot(0, this, [this, paths = std::move(paths)] { dropPaths(paths); });
}

} // namespace desktop

namespace desktop {

QWidget* MainWindow::buildListAndPreview(QWidget* container)
{
    // The list and, beside it, the preview of its current file; either may be dragged narrower.
    auto* split = new QSplitter(Qt::Horizontal, container);
    m_split = split;
    split->setChildrenCollapsible(false);
    split->addWidget(m_list);
    m_preview = new PreviewPane(m_session, split);
    split->addWidget(m_preview);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // The pane's first share of the room (the list would take nearly all of it for its names).
    split->setSizes({600, 400});
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { updatePreview(); });
    connect(m_rows, &QAbstractItemModel::modelReset, this, [this] { updatePreview(); });
    connect(m_outFormats, &QComboBox::currentIndexChanged, this, [this] { updatePreview(); });
    m_rows->setThumbnailRequest([this](const std::string& path) {
        if (m_thumbnails) {
            m_thumbnails->setLimits(engine::loadLimits(m_session.settings.advanced));
            m_thumbnails->request(path);
        }
    });
    return split;
}

void MainWindow::buildViewMenu(QMenuBar* bar)
{
    QMenu* view = bar->addMenu(m_session.text("Menu", "View"));
    auto* rows = new QActionGroup(view);
    m_compactAction = view->addAction(m_session.text("Menu", "Compact List"));
    m_thumbnailRowsAction = view->addAction(m_session.text("Menu", "Thumbnails"));
    for (QAction* a : {m_compactAction, m_thumbnailRowsAction}) {
        a->setCheckable(true);
        rows->addAction(a);
    }
    connect(m_compactAction, &QAction::triggered, this, [this] { setThumbnailRows(false); });
    connect(m_thumbnailRowsAction, &QAction::triggered, this, [this] { setThumbnailRows(true); });
    view->addSeparator();
    m_previewAction = view->addAction(m_session.text("Menu", "Preview"));
    m_previewAction->setCheckable(true);
    m_previewAction->setChecked(true);
    connect(m_previewAction, &QAction::toggled, this, [this](bool on) { showPreviewPane(on); });
    // The list is built after the menus: the rows take the setting once it is there.
    QTimer::singleShot(0, this, [this] { setThumbnailRows(m_session.settings.interface.showThumbnails); });
}

void MainWindow::setThumbnailRows(bool on)
{
    m_session.settings.interface.showThumbnails = on;
    if (m_thumbnailRowsAction) m_thumbnailRowsAction->setChecked(on);
    if (m_compactAction) m_compactAction->setChecked(!on);
    if (!m_rows || !m_list) return;
    // The workers (and their helpers) start with the first thumbnail row, never in the compact list.
    if (on && !m_thumbnails) {
        m_thumbnails = std::make_unique<ThumbnailLoader>(2);
        connect(m_thumbnails.get(), &ThumbnailLoader::ready, this,
                [this](const QByteArray& path, const QImage& image, const QString& failure) {
                    m_rows->setThumbnail(path.toStdString(), image, failure);
                });
    }
    const int side = 80;
    m_rows->setThumbnails(on, side);
    m_list->setIconSize(on ? QSize(side, side) : QSize());
    // Rows of one height either way: the view measures one row again and lays out the rest from it.
    m_list->doItemsLayout();
}

std::string MainWindow::currentOutputExtension() const
{
    const std::size_t index = static_cast<std::size_t>(m_outFormats->currentData().toInt());
    const std::vector<std::string>& formats = settings::outputFormatList();
    return index < formats.size() ? formats[index] : m_session.settings.output.format;
}

void MainWindow::updatePreview()
{
    if (!m_preview) return;
    const QModelIndex current = m_list->currentIndex();
    std::string path;
    if (m_preview->isVisible() || !isVisible()) {
        if (current.isValid() && current.row() < m_rows->rowCount()) path = m_rows->rowPath(current.row());
    }
    m_preview->showFile(path, m_session.settings, currentOutputExtension());
}

void MainWindow::showPreviewPane(bool on)
{
    if (!m_preview) return;
    const int listWidth = m_list->width();
    m_preview->setVisible(on);
    if (on && isVisible() && !isMaximized() && !isFullScreen()) {
        // Wider (and taller) for a useful preview where the screen has room; the list keeps its width.
        const QRect room = screen()->availableGeometry();
        const QSize frame = frameGeometry().size() - size();
        const int wanted =
            std::max(width(), width() - m_split->width() + std::max(listWidth, kListRoom) + kPaneRoom);
        const int newWidth = std::min(wanted, room.width() - frame.width());
        const int newHeight = std::min(std::max(height(), kPaneHeightRoom), room.height() - frame.height());
        if (newWidth > width() || newHeight > height()) {
            resize(std::max(width(), newWidth), std::max(height(), newHeight));
            // Kept on the screen: moved left or up as far as the growth needs.
            QRect placed = frameGeometry();
            placed.moveRight(std::min(placed.right(), room.right()));
            placed.moveBottom(std::min(placed.bottom(), room.bottom()));
            move(std::max(placed.left(), room.left()), std::max(placed.top(), room.top()));
        }
        const int listShare = std::max(listWidth, kListRoom);
        m_split->setSizes({listShare, std::max(kPaneRoom, m_split->width() - listShare)});
    }
    updatePreview();
}

void MainWindow::placeBesidePreview(QWidget& dialog) const
{
    if (!m_preview || !m_preview->isVisible() || !isVisible()) return;
    const QRect pane(m_preview->mapToGlobal(QPoint(0, 0)), m_preview->size());
    const QRect room = screen()->availableGeometry();
    // The window manager's frame, guessed before the dialog has one.
    const QSize size = dialog.size() + QSize(16, 48);
    const int y =
        std::clamp(pane.top() - 40, room.top(), std::max(room.top(), room.bottom() - size.height()));
    if (pane.left() - size.width() >= room.left())
        dialog.move(pane.left() - size.width(), y);
    else if (pane.right() + size.width() <= room.right())
        dialog.move(pane.right() + 1, y);
}

void MainWindow::previewWith(const settings::ConversionSettings& settings)
{
    if (m_preview) m_preview->showSettings(settings);
}

} // namespace desktop
