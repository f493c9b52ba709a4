// The Outputs page of Preferences: the run's added outputs (recipes), each made from the same decode
// as the run's own output. A recipe is edited with the controls of the Output and Transform pages,
// built again over the recipe's own settings record, plus its name, filename mask and sub-folder.
#include "desktop/preferences_dialog.h"

#include "settings/recipe_settings.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace desktop {

namespace {

// Free text as the record keeps it: TAB, CR and LF removed, spaces trimmed at both ends.
std::string cleaned(const QString& text)
{
    // Tabs, CR and LF are removed before trimming, so "\tName \n" becomes "Name". trimmed()
    // removes all whitespace at the ends, not only spaces.
    QString t = text;
    t.remove(QLatin1Char('\t')).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return t.trimmed().toStdString();
}

// A labelled line edit in `grid`, named by its label.
QLineEdit* lineRow(QGridLayout* grid, const QString& label)
{
    // The row goes below the grid's existing rows, so the three rows keep the order of the calls.
    const int r = grid->rowCount();
    auto* caption = new QLabel(label);
    auto* edit = new QLineEdit;
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    grid->addWidget(caption, r, 0);
    grid->addWidget(edit, r, 1);
    return edit;
}

// Sets the dialog's fill, take and rule lists aside while a recipe editor's controls are built, and
// puts them back afterwards; what was built meanwhile is the editor's.
class BuilderLists {
  public:
    using List = std::vector<std::function<void()>>;
    // The dialog's lists are moved into this object and replaced by empty ones, so that closures
    // the builders add from now on are kept apart from the dialog's own.
    BuilderLists(List& fill, List& take, List& rules)
        : m_fill(fill), m_take(take), m_rules(rules), m_keptFill(std::exchange(fill, {})),
          m_keptTake(std::exchange(take, {})), m_keptRules(std::exchange(rules, {}))
    {
    }
    // Whatever is left in the lists is dropped and the dialog's own lists come back; takeFill and
    // the others must be called before this runs.
    ~BuilderLists()
    {
        m_fill = std::move(m_keptFill);
        m_take = std::move(m_keptTake);
        m_rules = std::move(m_keptRules);
    }
    BuilderLists(const BuilderLists&) = delete;
    BuilderLists& operator=(const BuilderLists&) = delete;

    // The lists built since the lists were set aside.
    List takeFill() { return std::exchange(m_fill, {}); }
    // Each take leaves the list empty, so a second call returns nothing.
    List takeTake() { return std::exchange(m_take, {}); }
    List takeRules() { return std::exchange(m_rules, {}); }

  private:
    List& m_fill;
    List& m_take;
    List& m_rules;
    List m_keptFill, m_keptTake, m_keptRules;
};

} // namespace

// Edits a copy of one recipe in a modal dialog and writes it back only on OK, returning whether it
// did. The Output and Transform builders are run again, bound to a scratch record made from the
// run's settings and the recipe.
bool PreferencesDialog::editRecipe(settings::RecipeSettings& recipe)
{
    // The run's settings as the pages show them now: the recipe's keys are those that differ.
    const settings::ConversionSettings run = editedSettings();
    // Held by pointer because the editor's fill and take closures keep references into this
    // record; it must live until the last take has run.
    auto edited = std::make_unique<settings::ConversionSettings>(settings::settingsOfRecipe(run, recipe));

    // Parented to the Preferences dialog and destroyed on return, together with every control
    // built for it.
    QDialog editor(this);
    editor.setObjectName(QStringLiteral("recipeEditor"));
    editor.setWindowTitle(m_session.text("Preferences", "Output Editor"));
    editor.setAccessibleName(editor.windowTitle());
    editor.setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* head = new QWidget;
    auto* grid = new QGridLayout(head);
    grid->setContentsMargins(10, 10, 10, 4);
    grid->setHorizontalSpacing(10);
    grid->setColumnMinimumWidth(0, 150);
    grid->setColumnStretch(1, 1);
    QLineEdit* name = lineRow(grid, m_session.text("Preferences", "Output Name"));
    QLineEdit* mask = lineRow(grid, m_session.text("Preferences", "Filename Mask"));
    QLineEdit* subfolder = lineRow(grid, m_session.text("Preferences", "Output Subfolder"));
    name->setObjectName(QStringLiteral("recipeName"));
    mask->setObjectName(QStringLiteral("recipeMask"));
    subfolder->setObjectName(QStringLiteral("recipeSubfolder"));
    name->setText(QString::fromStdString(recipe.name));
    mask->setText(QString::fromStdString(edited->advanced.filenameMask));
    subfolder->setText(QString::fromStdString(recipe.subfolder));

    // The Output and Transform pages' own builders, bound to the recipe's record.
    std::vector<std::function<void()>> fill, take, rules;
    QWidget* outputPage = nullptr;
    QWidget* transformPage = nullptr;
    {
        // From here until the end of the block, everything the builders register joins the
        // editor's lists, not the dialog's.
        BuilderLists lists(m_fill, m_take, m_rules);
        // buildOutput replaces m_outputPosition with a function bound to the editor's format list,
        // so the dialog's own function is saved here.
        const std::function<int()> position = m_outputPosition;
        // While m_bound is set, bound() returns the scratch record, so the rebuilt pages read and
        // write the recipe's settings and not the session's.
        m_bound = edited.get();
        outputPage = buildOutput();
        transformPage = buildTransform();
        // Cleared before anything else is built, so later builds use the session's settings again.
        m_bound = nullptr;
        m_outputPosition = position;
        // Taken before the block ends, because the BuilderLists destructor puts the dialog's lists
        // back into these members.
        fill = lists.takeFill();
        take = lists.takeTake();
        rules = lists.takeRules();
    }
    auto* tabs = new QTabWidget;
    tabs->addTab(outputPage, m_session.text("Preferences", "Output"));
    tabs->addTab(transformPage, m_session.text("Preferences", "Transform"));
    outputPage->setAccessibleName(m_session.text("Preferences", "Output"));
    transformPage->setAccessibleName(m_session.text("Preferences", "Transform"));

    auto* ok = new QPushButton(m_session.text("Dialog", "OK"));
    auto* cancel = new QPushButton(m_session.text("Dialog", "Cancel"));
    ok->setObjectName(QStringLiteral("recipeOk"));
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, &editor, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &editor, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(&editor);
    all->setContentsMargins(10, 10, 10, 10);
    all->addWidget(head);
    all->addWidget(tabs, 1);
    all->addLayout(buttons);
    // 600 x 520 unless the screen has less room.
    editor.resize(fittedSize(QSize(600, 520), this));

    // Fill runs before the rules, so each rule sees the recipe's values when it enables or shows
    // rows.
    for (const auto& f : fill)
        f();
    for (const auto& r : rules)
        r();
    name->setFocus();
    // With no editor hook, or on Cancel, nothing is taken over and the recipe is left as it was.
    if (!runRecipeEditor || !runRecipeEditor(editor)) return false;

    // The takes write into the scratch record only; the recipe gets the result through
    // takeRecipeValues below.
    for (const auto& t : take)
        t();
    // The mask goes into the scratch record, so it is stored the same way as the other values.
    edited->advanced.filenameMask = cleaned(mask->text());
    // An empty or whitespace-only name keeps the recipe's old name; the sub-folder may be emptied.
    if (const std::string named = cleaned(name->text()); !named.empty()) recipe.name = named;
    recipe.subfolder = cleaned(subfolder->text());
    // The recipe takes its values from the difference between the scratch record and `run`, the
    // pages' edited settings.
    settings::takeRecipeValues(recipe, run, *edited);
    return true;
}

QWidget* PreferencesDialog::buildOutputs()
{
    const auto text = [this](const char* key) { return m_session.text("Preferences", key); };
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(0, 1);

    auto* caption = new QLabel(text("Added Outputs"));
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("recipeList"));
    list->setAccessibleName(caption->text());
    caption->setBuddy(list);
    auto* add = new QPushButton(text("Add Output"));
    auto* edit = new QPushButton(text("Edit Output"));
    auto* remove = new QPushButton(text("Remove Output"));
    for (QPushButton* b : {add, edit, remove}) {
        b->setAccessibleName(b->text());
        b->setAutoDefault(false);
    }
    add->setObjectName(QStringLiteral("addRecipe"));
    edit->setObjectName(QStringLiteral("editRecipe"));
    remove->setObjectName(QStringLiteral("removeRecipe"));
    auto* note = new QLabel(text("Outputs Note"));
    note->setWordWrap(true);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    grid->addWidget(caption, 0, 0, 1, 2);
    grid->addWidget(list, 1, 0);
    grid->addLayout(buttons, 1, 1);
    grid->addWidget(note, 2, 0, 1, 2);
    grid->setRowStretch(1, 1);

    // Each entry: the recipe's name, its format and sub-folder as the run's settings make them.
    const auto show = [this, list, edit, remove](int current) {
        // Rebuilt from m_recipes on every change; `current` is the row to select afterwards.
        list->clear();
        for (const settings::RecipeSettings& r : m_recipes) {
            // Each entry is worked out against the stored session settings, not against what the
            // other pages show now.
            const settings::ConversionSettings s = settings::settingsOfRecipe(m_session.settings, r);
            QString entry = QString::fromStdString(r.name) + QStringLiteral("  (") +
                            QString::fromStdString(s.output.format).toUpper();
            if (s.transform.doImageResize)
                entry += QStringLiteral(", %1 x %2").arg(s.transform.imageWidth).arg(s.transform.imageHeight);
            if (!r.subfolder.empty())
                entry += QStringLiteral(", ") + QString::fromStdString(r.subfolder) + '/';
            // Example entry: "Web  (JPG, 800 x 600, small/)"; the size shows only while resizing
            // is on and the sub-folder only when one is set.
            list->addItem(entry + ')');
        }
        // Held to the last row: removing the last of four rows gives min(3, 2) = 2. An empty list
        // gives -1, so no row is selected and Edit and Remove are disabled.
        list->setCurrentRow(std::min(current, list->count() - 1));
        edit->setEnabled(list->currentRow() >= 0);
        remove->setEnabled(list->currentRow() >= 0);
    };
    connect(list, &QListWidget::currentRowChanged, this, [edit, remove](int row) {
        edit->setEnabled(row >= 0);
        remove->setEnabled(row >= 0);
    });
    connect(add, &QPushButton::clicked, this, [this, list, show, text] {
        settings::RecipeSettings recipe;
        // The default name numbers the new recipe after the existing ones: with two recipes,
        // "%s1%" becomes 3.
        recipe.name = text("Output Default Name")
                          .replace(QStringLiteral("%s1%"), QString::number(m_recipes.size() + 1))
                          .toStdString();
        // At the kMaxRecipes limit the editor does not open; a cancelled editor adds nothing.
        if (static_cast<int>(m_recipes.size()) >= settings::kMaxRecipes || !editRecipe(recipe)) return;
        m_recipes.push_back(std::move(recipe));
        show(static_cast<int>(m_recipes.size()) - 1);
        list->setFocus();
    });
    const auto editCurrent = [this, list, show] {
        const int row = list->currentRow();
        if (row < 0 || row >= static_cast<int>(m_recipes.size())) return;
        // The editor works on a copy, so Cancel leaves the stored recipe unchanged.
        settings::RecipeSettings recipe = m_recipes[static_cast<std::size_t>(row)];
        if (!editRecipe(recipe)) return;
        m_recipes[static_cast<std::size_t>(row)] = std::move(recipe);
        show(row);
        list->setFocus();
    };
    connect(edit, &QPushButton::clicked, this, editCurrent);
    // Activating an entry, such as by a double-click or Enter, edits it as the Edit button does.
    connect(list, &QListWidget::itemActivated, this, editCurrent);
    connect(remove, &QPushButton::clicked, this, [this, list, show] {
        const int row = list->currentRow();
        if (row < 0 || row >= static_cast<int>(m_recipes.size())) return;
        // The row below moves up into the removed row's place, and show() selects it.
        m_recipes.erase(m_recipes.begin() + row);
        show(row);
        list->setFocus();
    });

    // Each fill starts again from the session's stored recipes and selects the first one; edits
    // before this are dropped.
    m_fill.push_back([this, show] {
        m_recipes = m_session.settings.recipes;
        show(0);
    });
    // The recipe list is stored only on OK, when the takes run.
    m_take.push_back([this] { m_session.settings.recipes = m_recipes; });
    return page;
}

} // namespace desktop
