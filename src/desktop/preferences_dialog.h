// The Preferences dialog: a page selector, ten pages of controls over the settings record and
// Defaults / OK / Cancel. The controls are filled from the record when the dialog opens; only OK
// (or Defaults, after its question) changes the record and saves config.ini. The colour and font
// choosers extend their lists in the record at once, so an added colour stays after Cancel.
#pragma once

#include "desktop/session.h"

#include <QColor>
#include <QDialog>
#include <QFont>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QToolButton;
class QListWidget;
class QStackedWidget;

namespace desktop {

class Prompts;

// The pages in selector order.
enum class PreferencesPage {
    General = 0,
    Interface,
    Input,
    Output,
    Transform,
    Adjustment,
    Frame,
    Watermark,
    Advanced,
    Outputs // the run's added outputs (recipes): desktop/outputs_page.cpp
};
inline constexpr int kPreferencesPageCount = 10;

// `wanted` made no larger than the screen of `near` (or the primary screen) leaves room for.
[[nodiscard]] QSize fittedSize(QSize wanted, const QWidget* near);

class PreferencesDialog final : public QDialog {
    Q_OBJECT
  public:
    // Builds every page and fills it from the record; shows `session.preferencesStartPage`
    // and sets the start page back to 0.
    PreferencesDialog(Session& session, Prompts& prompts, QWidget* parent = nullptr);

    // Shows page 0..9: the selector entry, the title strip and the page. Other numbers do nothing.
    void showPage(int page);
    [[nodiscard]] int currentPage() const;
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QListWidget* pageSelector() const { return m_selector; }
    // The position (in the edition's output-format list) selected on the Output page, or -1.
    [[nodiscard]] int selectedOutputPosition() const;

    // The system choosers, replaceable by tests. Each returns nothing when cancelled.
    std::function<std::optional<QColor>(QWidget*, const QColor&)> chooseColour;
    std::function<std::optional<QFont>(QWidget*, const QFont&)> chooseFont;
    // Runs the editor of an added output (built and filled); true when it was accepted. Tests
    // replace it to work the editor's controls.
    std::function<bool(QDialog&)> runRecipeEditor;

    // What OK does: take every control over, save, and leave with Accepted.
    void takeOver();
    // What Defaults does: the question, then on Yes the reset, save, and leave with Accepted.
    void resetToDefaults();

    // Shows on the Advanced page the lens the database finds for `photo` (the selected file), or
    // why none; an empty path leaves the hint to select a photo.
    void showLensOf(const std::string& photo);

    // The settings as the controls show them now, as OK would keep them; the record is unchanged.
    [[nodiscard]] settings::ConversionSettings editedSettings();

  signals:
    // A control was changed (a preview of the edited settings follows it).
    void edited();

  private:
    struct Form;
    struct FormatPage;
    FormatPage formatPage(const char* label, const std::vector<std::string>& list);
    void addFormatPanel(FormatPage& page, const std::string& name, Form& rows);
    QWidget* finishFormatPage(FormatPage& page, const std::vector<std::string>& list, std::string& format);
    QWidget* buildGeneral();
    QWidget* buildInterface();
    QWidget* buildInput();
    QWidget* buildOutput();
    QWidget* buildTransform();
    QWidget* buildAdjustment();
    QWidget* buildFrame();
    QWidget* buildWatermark();
    QWidget* buildAdvanced();
    // The Outputs page and its recipe editor (desktop/outputs_page.cpp).
    QWidget* buildOutputs();
    bool editRecipe(settings::RecipeSettings& recipe);
    // The record the page builders bind their controls to: the session's settings, or a recipe's
    // while its editor is built.
    settings::ConversionSettings& bound() { return m_bound != nullptr ? *m_bound : m_session.settings; }
    void fill();
    void save();
    void watchEdits();

    Session& m_session;
    Prompts& m_prompts;
    QListWidget* m_selector = nullptr;
    QLabel* m_lensFound = nullptr; // the Advanced page's lens of the selected photo
    QLabel* m_title = nullptr;
    QStackedWidget* m_pages = nullptr;
    QComboBox* m_fontList = nullptr;
    QToolButton* m_fontChooser = nullptr;
    std::function<int()> m_outputPosition;
    std::function<void()> m_iconDecision;
    // Per control: how it is filled from the record and taken back into it; per steering
    // control: its rule, run after filling and on every edit.
    std::vector<std::function<void()>> m_fill;
    std::vector<std::function<void()>> m_take;
    std::vector<std::function<void()>> m_rules;
    settings::ConversionSettings* m_bound = nullptr;
    std::vector<settings::RecipeSettings> m_recipes; // the Outputs page's list, taken over on OK
};

} // namespace desktop
