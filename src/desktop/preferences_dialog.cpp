/*
 * Builds the modal Preferences dialog: a list of pages on the left, each page a stack of labelled
 * rows that the Form helper makes. Each control registers a fill closure that copies its field of
 * the settings record into the control, and a take closure that copies it back. Some pages also
 * add rule closures that enable, show or hide rows to match other controls. The constructor builds
 * every page, runs fill() once, and only then connects watchEdits(). OK runs the icon decision,
 * then every take, and saves; Cancel takes nothing. Any reference a closure holds into the
 * session's settings must stay valid while the dialog lives.
 */
#include "desktop/preferences_dialog.h"

#include "desktop/artwork.h"
#include "desktop/prompts.h"
#include "engine/output/lens_lookup.h"
#include "platform/text.h"
#include "settings/settings_file.h"
#include "settings/vocabulary.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace desktop {

namespace {

// Spin boxes that let a number be typed whole: while typing, a number outside the range is
// allowed (the box leads; "150" can be typed into 0..100) and `follow` hears every complete value
// of the range (the slider follows without writing the box back); on leaving the box, or on
// Enter, the number is brought into the range (150 becomes 100, a gamma of 12 becomes 9.99, 0
// becomes 0.01).
class TypedSpinBox final : public QSpinBox {
  public:
    // Keyboard tracking is off, so valueChanged fires only on Enter or on leaving the box. The
    // textChanged hook below still lets the slider follow each complete in-range value while the
    // number is being typed.
    explicit TypedSpinBox(std::function<void(int)> follow)
    {
        setKeyboardTracking(false);
        connect(lineEdit(), &QLineEdit::textChanged, this,
                [this, follow = std::move(follow)](const QString& t) {
                    QString text = t;
                    int pos = 0;
                    // Only text the base validator fully accepts reaches `follow`: while "150" is
                    // typed into 0..100, "1" and "15" move the slider, "150" does not.
                    if (QSpinBox::validate(text, pos) == QValidator::Acceptable) follow(valueFromText(text));
                });
    }

  protected:
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QSpinBox::validate(text, pos);
        // Any whole number the base validator refuses is Intermediate, not Invalid, so an
        // out-of-range number can be typed; text that is not a number is still refused.
        if (state != QValidator::Invalid) return state;
        bool number = false;
        (void)text.trimmed().toInt(&number);
        return number ? QValidator::Intermediate : QValidator::Invalid;
    }
    void fixup(QString& input) const override
    {
        bool number = false;
        const int v = input.trimmed().toInt(&number);
        // Text that is not a number is left unchanged; a number is clamped, so "150" in 0..100
        // becomes "100" and "-5" becomes "0".
        if (number) input = textFromValue(std::clamp(v, minimum(), maximum()));
    }
};

class TypedDoubleSpinBox final : public QDoubleSpinBox {
  public:
    explicit TypedDoubleSpinBox(std::function<void(double)> follow)
    {
        setKeyboardTracking(false);
        connect(lineEdit(), &QLineEdit::textChanged, this,
                [this, follow = std::move(follow)](const QString& t) {
                    QString text = t;
                    int pos = 0;
                    if (QDoubleSpinBox::validate(text, pos) == QValidator::Acceptable)
                        follow(valueFromText(text));
                });
    }

  protected:
    QValidator::State validate(QString& text, int& pos) const override
    {
        const QValidator::State state = QDoubleSpinBox::validate(text, pos);
        if (state != QValidator::Invalid) return state;
        // More whole digits than the range holds ("12"), still with at most two decimals.
        static const QRegularExpression typed(QStringLiteral(R"(^\s*\d+([.,]\d{0,2})?\s*$)"));
        // Matches digits with an optional dot or comma and at most two decimals, so "12" and
        // "12,5" can be typed into 0.01..9.99 while "12.345" and "abc" are refused.
        return typed.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
    }
    void fixup(QString& input) const override
    {
        QString t = input.trimmed();
        t.replace(QLatin1Char(','), QLatin1Char('.'));
        bool number = false;
        const double v = t.toDouble(&number);
        // Clamped into the range: "12" becomes 9.99 and "0" becomes 0.01.
        if (number) input = textFromValue(std::clamp(v, minimum(), maximum()));
    }
};

// Moves `slider` without letting it write back into its box.
void quietlySet(QSlider* slider, int value)
{
    // The blocker stops the slider's valueChanged reaching its spin box, which would otherwise
    // overwrite the text still being typed there.
    const QSignalBlocker quiet(slider);
    slider->setValue(value);
}

// The largest number of workers the Advanced page offers.
constexpr int kMaxThreadsShown = 64;
constexpr int kMaxMegapixelsShown = 4295; // 65,535 x 65,535 pixels, the largest side allowed

// The selector's entries and the stack's pages are matched by index, so this order must be the
// order in which the constructor calls page().
constexpr const char* kPageKeys[kPreferencesPageCount] = {"General",   "Interface",  "Input", "Output",
                                                          "Transform", "Adjustment", "Frame", "Watermark",
                                                          "Advanced",  "Outputs"};

std::string toStd(const QString& s)
{
    return s.toStdString();
}

// A whole number from the start of `text`: an optional sign, then digits up to the first other
// character; nothing readable is 0. Values beyond 32 bits are held at the ends.
std::int64_t readWholeNumber(const QString& text)
{
    // Example: " -12px" gives -12, "+7" gives 7, "abc" gives 0. Only ASCII digits count, so digits
    // from other scripts end the number.
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) negative = t[i++] == u'-';
    std::int64_t v = 0;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i)
        v = std::min<std::int64_t>(v * 10 + (t[i].unicode() - u'0'), 1LL << 32);
    return negative ? -v : v;
}

template <class T> T clampTo(std::int64_t v)
{
    // Whatever T is, the value is first held to the 32-bit signed range: 2^32 becomes 2147483647
    // and -2^32 becomes -2147483648.
    return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::int32_t>::max()));
}

// Free text as the record keeps it: TAB, CR and LF removed, spaces trimmed at both ends.
std::string cleanText(const QString& text)
{
    std::string s = toStd(text);
    // Only TAB, CR and LF are removed; other control characters stay.
    std::erase_if(s, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    const auto first = s.find_first_not_of(' ');
    // Text made only of spaces, or empty, gives an empty string. Only the space character is
    // trimmed: "\t a b \n" becomes "a b".
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

QColor toQColor(const std::string& code)
{
    // The colour text is parsed by settings::parseColor and rebuilt from its red, green and blue
    // parts, so any alpha is dropped.
    const settings::Rgb c = settings::parseColor(code);
    return QColor(c.r, c.g, c.b);
}

std::string codeOf(const QColor& c)
{
    return settings::formatColor(settings::Rgb{static_cast<std::uint8_t>(c.red()),
                                               static_cast<std::uint8_t>(c.green()),
                                               static_cast<std::uint8_t>(c.blue())});
}

QIcon swatch(const QColor& colour, int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    // The outline is drawn one pixel inside the width and height so that its right and bottom
    // edges fall on the pixmap.
    painter.drawRect(0, 0, width - 1, height - 1);
    return QIcon(pixmap);
}

struct NamedColour {
    const char* key;
    const char* code;
};
// Each code is compared with a colour's code text exactly, as colourName does; a colour matching
// none of these codes is shown by its code instead of a name.
constexpr NamedColour kNamedColours[] = {
    {"Black", "000000"},  {"Silver", "C0C0C0"}, {"Gray", "808080"},   {"White", "FFFFFF"},
    {"Maroon", "800000"}, {"Red", "FF0000"},    {"Purple", "800080"}, {"Fuchsia", "FF00FF"},
    {"Green", "008000"},  {"Lime", "00FF00"},   {"Olive", "808000"},  {"Yellow", "FFFF00"},
    {"Navy", "000080"},   {"Blue", "0000FF"},   {"Teal", "008080"},   {"Aqua", "00FFFF"},
    {"Orange", "FF8000"}, {"Brown", "804000"},  {"Violet", "8000FF"},
};

std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The loop runs while start <= size so that the entry after the last comma is read too.
    // Example: " a, ,b," gives {"a", "b"}, and an empty string gives no entries.
    while (start <= list.size()) {
        // With no comma left, find returns npos and min turns it into the string's end.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string entry = list.substr(start, comma - start);
        const auto first = entry.find_first_not_of(' ');
        entry = first == std::string::npos ? std::string()
                                           : entry.substr(first, entry.find_last_not_of(' ') - first + 1);
        // Entries that are empty after trimming spaces are dropped, so doubled or trailing commas
        // leave no empty entries.
        if (!entry.empty()) out.push_back(entry);
        start = comma + 1;
    }
    return out;
}

void appendToList(std::string& list, const std::string& entry)
{
    // A comma goes in only between entries, so an empty list gets the entry alone; the entry is
    // added whether or not it is there already.
    if (!list.empty()) list += ',';
    list += entry;
}

} // namespace

// The rows of one page or panel: a label in the first column, the control group in the second.
struct PreferencesDialog::Form {
    // The dialog whose fill, take and rule lists the Form's controls join.
    PreferencesDialog* dialog;
    // The widget that owns the grid; either one passed in or a new one, which the caller then
    // places.
    QWidget* host;
    QGridLayout* grid;

    struct Row {
        QLabel* label = nullptr;
        std::vector<QWidget*> widgets; // beside the label, in the same parent
        void setEnabled(bool on) const
        {
            label->setEnabled(on);
            for (QWidget* w : widgets)
                w->setEnabled(on);
        }
        void setVisible(bool on) const
        {
            label->setVisible(on);
            for (QWidget* w : widgets)
                w->setVisible(on);
        }
    };

    // With no host given, a new parentless widget is made; the caller must put it into a layout or
    // scroll area.
    explicit Form(PreferencesDialog* d, QWidget* h = nullptr) : dialog(d), host(h ? h : new QWidget)
    {
        grid = new QGridLayout(host);
        grid->setContentsMargins(10, 10, 10, 10);
        grid->setHorizontalSpacing(10);
        grid->setVerticalSpacing(6);
        grid->setColumnMinimumWidth(0, 150);
        grid->setColumnStretch(1, 1);
    }
    // A stretching empty row after the last one keeps the rows at the top when the page is taller
    // than its content.
    void finish() { grid->setRowStretch(grid->rowCount(), 1); }

    [[nodiscard]] QString text(const char* key) const { return dialog->m_session.text("Preferences", key); }

    // A row: its label and a group holding `widgets` side by side; the first widget is named by the label.
    Row row(const char* key, std::initializer_list<QWidget*> widgets, std::initializer_list<int> stretch = {})
    {
        // The row goes under the grid's existing rows; the label and the control group share that
        // row index.
        const int r = grid->rowCount();
        Row out;
        out.label = new QLabel(text(key), host);
        // The widgets are the label's siblings, not children of a row widget: a screen reader
        // finds a control's label (its "labelled by") among the control's siblings only.
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        grid->addWidget(out.label, r, 0);
        grid->addLayout(line, r, 1);
        auto s = stretch.begin();
        for (QWidget* w : widgets) {
            // Stretch factors are paired with widgets in order; widgets past the end of `stretch`
            // get 0.
            line->addWidget(w, s != stretch.end() ? *s++ : 0);
            out.widgets.push_back(w);
            // A name set earlier, such as a unit list's, is kept; the others take the label's
            // text.
            if (!w->accessibleName().isEmpty()) continue;
            w->setAccessibleName(out.label->text());
        }
        // `widgets` must not be empty: the label's buddy is its first widget.
        out.label->setBuddy(*widgets.begin());
        return out;
    }

    QComboBox* listOf(const QStringList& entries)
    {
        auto* box = new QComboBox;
        box->addItems(entries);
        return box;
    }
    QStringList texts(std::initializer_list<const char*> keys) const
    {
        QStringList out;
        for (const char* k : keys)
            out << text(k);
        return out;
    }

    // The entries of a coded setting, from its vocabulary table, in the table's order.
    template <class E>
    requires std::is_enum_v<E> QComboBox* codeList(const char* key, E& field, Row* at = nullptr)
    {
        std::vector<E> values;
        QStringList entries;
        // Labels and values are gathered in the table's order, skipping unlabelled table entries,
        // so list index i corresponds to values[i].
        for (const settings::Choice<E>& c : settings::kChoices<E>) {
            if (c.label.empty()) continue;
            values.push_back(c.value);
            entries << text(std::string(c.label).c_str());
        }
        QComboBox* box = listOf(entries);
        const Row r = row(key, {box}, {1});
        if (at) *at = r;
        // The closure holds a reference to `field`, so the record must outlive the dialog. A value
        // not in the list gives index -1: no entry shown.
        dialog->m_fill.push_back([box, values, &field] {
            const auto it = std::ranges::find(values, field);
            box->setCurrentIndex(it != values.end() ? static_cast<int>(it - values.begin()) : -1);
        });
        // Nothing is stored on Cancel; only the take closures write the field.
        dialog->m_take.push_back([box, &field] { field = chosenCode<E>(box); });
        return box;
    }

    // The value a code list made by codeList() shows. A code the list does not hold shows no
    // entry, and is stored as -1 as it always was.
    template <class E> static E chosenCode(const QComboBox* box)
    {
        // The current index is counted down over labelled table entries only. Example: with the
        // second table entry unlabelled, index 1 is the third table entry's value.
        int at = box->currentIndex();
        for (const settings::Choice<E>& c : settings::kChoices<E>) {
            if (c.label.empty()) continue;
            if (at-- == 0) return c.value;
        }
        // Reached when the box shows no entry (index -1) or the index runs past the labelled
        // entries.
        return settings::valueOfCode<E>(-1);
    }

    QCheckBox* checkBox(const char* key, bool& field, Row* at = nullptr)
    {
        auto* box = new QCheckBox;
        const Row r = row(key, {box}, {1});
        if (at) *at = r;
        dialog->m_fill.push_back([box, &field] { box->setChecked(field); });
        dialog->m_take.push_back([box, &field] { field = box->isChecked(); });
        return box;
    }

    QComboBox* unitList(std::initializer_list<const char*> units)
    {
        QComboBox* box = listOf(texts(units));
        box->setFixedWidth(90);
        return box;
    }

    // A number field beside its unit list; `unitField` is the unit's code when it has a choice.
    QLineEdit* numberField(const char* key, std::int32_t& field, std::initializer_list<const char*> units,
                           settings::SizeUnit* unitField = nullptr, Row* at = nullptr)
    {
        auto* edit = new QLineEdit;
        // Only digits can be typed, so no sign: a negative stored value is shown when filled, but
        // a new one cannot be entered.
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        QComboBox* unit = unitList(units);
        const Row r = row(key, {edit, unit}, {1, 0});
        // The unit list gets the row's words as its accessible name; row() gave it none because it
        // is not the first widget.
        unit->setAccessibleName(r.label->text());
        // A label has one buddy, the number: the unit list gets a label of its own, not shown,
        // so that a screen reader names it by the row's words too.
        auto* unitLabel = new QLabel(r.label->text(), host);
        unitLabel->setBuddy(unit);
        unitLabel->hide();
        if (at) *at = r;
        // Without a unit field, the first unit is always shown and the unit list is never read
        // back.
        dialog->m_fill.push_back([edit, unit, &field, unitField] {
            edit->setText(QString::number(field));
            if (unitField) {
                const auto& units = settings::kSizeUnits;
                const auto* it =
                    std::ranges::find(units, *unitField, &settings::Choice<settings::SizeUnit>::value);
                // A stored unit that is not in kSizeUnits leaves the list without an entry.
                unit->setCurrentIndex(it != std::end(units) ? static_cast<int>(it - std::begin(units)) : -1);
            } else {
                unit->setCurrentIndex(0);
            }
        });
        // Empty or unreadable text is stored as 0, and the number is held to the 32-bit range.
        dialog->m_take.push_back([edit, unit, &field, unitField] {
            field = clampTo<std::int32_t>(readWholeNumber(edit->text()));
            if (unitField) {
                // The list's index is used straight as an index into kSizeUnits, so the unit keys
                // given here must follow that table's order. With no entry (-1), the code -1's
                // value is stored.
                const int at = unit->currentIndex();
                *unitField =
                    at >= 0 ? settings::kSizeUnits[at].value : settings::valueOfCode<settings::SizeUnit>(-1);
            }
        });
        return edit;
    }

    // A slider and a spin box showing the same number; the slider runs `offset` above the spin box.
    template <class T>
    requires std::is_arithmetic_v<T> QSpinBox* sliderSpin(const char* key, T& field, int low, int high,
                                                          int offset = 0, Row* at = nullptr)
    {
        auto* slider = new QSlider(Qt::Horizontal);
        // The slider covers the box's range shifted by `offset`. Example: a box of -100..100 with
        // offset 100 gives a slider of 0..200, and -30 in the box is 70 on the slider.
        slider->setRange(low + offset, high + offset);
        auto* spin = new TypedSpinBox([slider, offset](int v) { quietlySet(slider, v + offset); });
        spin->setRange(low, high);
        spin->setFixedWidth(90);
        const Row r = row(key, {slider, spin}, {1, 0});
        if (at) *at = r;
        // Each side sets the other. Qt emits valueChanged only when a value really changes, so the
        // second set ends the exchange.
        QObject::connect(slider, &QSlider::valueChanged, spin,
                         [spin, offset](int v) { spin->setValue(v - offset); });
        QObject::connect(spin, &QSpinBox::valueChanged, slider,
                         [slider, offset](int v) { slider->setValue(v + offset); });
        dialog->m_fill.push_back([spin, slider, &field, offset] {
            // A stored value outside the range is clamped by the spin box; the slider is then set
            // from the clamped value, not from the field.
            spin->setValue(static_cast<int>(field));
            slider->setValue(spin->value() + offset);
        });
        dialog->m_take.push_back([spin, &field] {
            // Without this, a number still being typed would be lost, since keyboard tracking is
            // off and the box's value changes only on leaving it.
            spin->interpretText(); // a value typed but not yet left counts, brought into range
            field = static_cast<T>(spin->value());
        });
        return spin;
    }

    // The rows of a watermark's placement; returns the size list, `scaleRow` is the scale's row.
    QComboBox* placementRows(settings::OverlayPlacement& p, Row& scaleRow)
    {
        // The rows are added to this Form in the order listed; the caller keeps the size list to
        // show or hide `scaleRow` by it.
        codeList("Boundary", p.boundary);
        codeList("Position", p.position);
        numberField("X-Offset", p.xOffset, {"Pixels"});
        numberField("Y-Offset", p.yOffset, {"Pixels"});
        sliderSpin("Rotation Angle", p.rotation, 0, 360);
        QComboBox* size = codeList("Size", p.size);
        sliderSpin("Scale", p.scale, 1, 200, 0, &scaleRow);
        return size;
    }

    QDoubleSpinBox* gamma(const char* key, float& field)
    {
        auto* slider = new QSlider(Qt::Horizontal);
        // The slider counts hundredths: 1..999 stands for 0.01..9.99, so a gamma of 2.2 is slider
        // position 220.
        slider->setRange(1, 999);
        auto* spin = new TypedDoubleSpinBox(
            [slider](double v) { quietlySet(slider, static_cast<int>(std::lround(v * 100))); });
        spin->setDecimals(2);
        spin->setRange(0.01, 9.99);
        spin->setSingleStep(0.01);
        spin->setFixedWidth(90);
        row(key, {slider, spin}, {1, 0});
        QObject::connect(slider, &QSlider::valueChanged, spin, [spin](int v) { spin->setValue(v / 100.0); });
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, slider,
                         [slider](double v) { slider->setValue(static_cast<int>(std::lround(v * 100))); });
        dialog->m_fill.push_back([spin, slider, &field] {
            // The stored gamma is rounded to hundredths and held to 1..999: 12.0 gives 1200, then
            // 999, so 9.99 is shown.
            const int hundredths = std::clamp(static_cast<int>(std::lround(field * 100.0)), 1, 999);
            spin->setValue(hundredths / 100.0);
            slider->setValue(hundredths);
        });
        dialog->m_take.push_back([spin, &field] {
            spin->interpretText();
            // The value taken is rounded to hundredths as well, so at most two decimals reach the
            // record.
            field = static_cast<float>(std::clamp(std::lround(spin->value() * 100), 1L, 999L)) / 100.0f;
        });
        return spin;
    }

    QLineEdit* textField(const char* key, std::string& field, Row* at = nullptr)
    {
        auto* edit = new QLineEdit;
        const Row r = row(key, {edit}, {1});
        if (at) *at = r;
        dialog->m_fill.push_back([edit, &field] { edit->setText(QString::fromStdString(field)); });
        dialog->m_take.push_back([edit, &field] { field = cleanText(edit->text()); });
        return edit;
    }

    // A swatch button beside the colour's read-only code.
    QLineEdit* colourSwatch(const char* key, settings::Color& field, Row* at = nullptr)
    {
        // The button shows the colour and opens the chooser; the read-only code beside it is what
        // the take closure reads back.
        auto* button = new QPushButton;
        button->setFixedSize(48, 24);
        button->setIconSize(QSize(34, 12));
        auto* code = new QLineEdit;
        code->setReadOnly(true);
        const Row r = row(key, {button, code}, {0, 1});
        // Set after row() so that the code field, not only the button, is named by the row's
        // words.
        code->setAccessibleName(r.label->text());
        if (at) *at = r;
        const auto show = [button, code](const QColor& c) {
            button->setIcon(swatch(c, 34, 12));
            code->setText(QString::fromStdString(codeOf(c)));
        };
        PreferencesDialog* d = dialog;
        // The chooser starts from the colour now shown, not from the record, so a colour chosen
        // earlier and not yet taken over is kept.
        QObject::connect(button, &QPushButton::clicked, button, [d, code, show] {
            const QColor initial = toQColor(toStd(code->text()));
            // Cancelling the chooser or picking the same colour leaves the code field unchanged.
            if (const std::optional<QColor> chosen = d->chooseColour(d, initial);
                chosen && *chosen != initial)
                show(*chosen);
        });
        dialog->m_fill.push_back([show, &field] { show(toQColor(field.text())); });
        // The code text is run through parseColor and formatColor again, so the record receives it
        // in the form formatColor writes.
        dialog->m_take.push_back([code, &field] { field = codeOf(toQColor(toStd(code->text()))); });
        return code;
    }

    static QString colourName(const PreferencesDialog* d, const std::string& code)
    {
        for (const NamedColour& n : kNamedColours)
            if (code == n.code) return d->m_session.text("Preferences", n.key);
        // A colour not in the named table is shown as the "Color" text with its code upper-cased
        // after "#".
        return d->m_session.text("Preferences", "Color") + QStringLiteral(" #") +
               QString::fromStdString(code).toUpper();
    }

    QToolButton* chooserButton()
    {
        auto* b = new QToolButton;
        b->setText(QStringLiteral("..."));
        b->setFixedSize(24, 24);
        return b;
    }

    // A colour list built from `listField`, with a chooser that extends the list in the record at once.
    QComboBox* colourList(const char* key, std::string& listField, settings::Color& field)
    {
        // The items keep the colour code as their data and show a swatch with a name; items are
        // found and read back by that data.
        auto* box = new QComboBox;
        QToolButton* more = chooserButton();
        const Row r = row(key, {box, more}, {1, 0});
        more->setAccessibleName(r.label->text());
        PreferencesDialog* d = dialog;
        const auto add = [d, box](const std::string& code) {
            box->addItem(swatch(toQColor(code), 16, 16), colourName(d, code), QString::fromStdString(code));
        };
        // A chosen colour that is new is added both to the box and to `listField` right away,
        // before OK, so it joins the record's list even when the dialog is then cancelled.
        QObject::connect(more, &QToolButton::clicked, box, [d, box, add, &listField] {
            const QColor initial = toQColor(toStd(box->currentData().toString()));
            const std::optional<QColor> chosen = d->chooseColour(d, initial);
            if (!chosen) return;
            const QString code = QString::fromStdString(codeOf(*chosen));
            // A colour already in the list is only selected, so the list never holds the same code
            // twice through this button.
            int at = box->findData(code);
            if (at < 0) {
                add(toStd(code));
                appendToList(listField, toStd(code));
                at = box->count() - 1;
            }
            box->setCurrentIndex(at);
        });
        dialog->m_fill.push_back([box, add, &listField, &field] {
            // Each entry is run through parseColor and formatColor, so the items' data match codes
            // made by codeOf and findData can find them.
            box->clear();
            for (const std::string& entry : splitList(listField))
                add(codeOf(toQColor(entry)));
            const int at = box->findData(QString::fromStdString(codeOf(toQColor(field.text()))));
            // A stored colour the list does not hold falls back to the first entry, or to none
            // when the list is empty.
            box->setCurrentIndex(at >= 0 ? at : (box->count() > 0 ? 0 : -1));
        });
        dialog->m_take.push_back([box, &field] {
            // With no entry, the stored colour is kept.
            if (box->currentIndex() >= 0) field = toStd(box->currentData().toString());
        });
        return box;
    }
};

QSize fittedSize(QSize wanted, const QWidget* near)
{
    // The screen of `near` when given, otherwise the primary screen; with no screen at all the
    // wanted size is returned unchanged.
    const QScreen* screen = near != nullptr ? near->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return wanted;
    // Room for the frame a window manager draws around the window.
    const QRect room = screen->availableGeometry().adjusted(0, 0, -16, -48);
    // Held to the room, then at least 200 x 150: wanted 680 x 440 on that screen stays 680 x 440,
    // and on a 150 x 100 area it becomes 200 x 150.
    return wanted.boundedTo(room.size()).expandedTo(QSize(200, 150));
}

PreferencesDialog::PreferencesDialog(Session& session, Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_session(session), m_prompts(prompts)
{
    setWindowTitle(m_session.text("Preferences", "Title"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The colour, recipe-editor and font hooks the dialog calls are set here to the standard Qt
    // dialogs; each returns nothing when the user cancels.
    chooseColour = [](QWidget* owner, const QColor& initial) -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(initial, owner);
        if (!c.isValid()) return std::nullopt;
        return c;
    };
    runRecipeEditor = [](QDialog& editor) { return editor.exec() == QDialog::Accepted; };
    chooseFont = [](QWidget* owner, const QFont& initial) -> std::optional<QFont> {
        bool ok = false;
        const QFont f = QFontDialog::getFont(&ok, initial, owner);
        if (!ok) return std::nullopt;
        return f;
    };

    m_selector = new QListWidget(this);
    m_selector->setAccessibleName(m_session.text("Preferences", "Title"));
    m_selector->setFixedWidth(130);
    // One selector entry per page key, in kPageKeys' order, so row i picks page i.
    for (const char* key : kPageKeys)
        m_selector->addItem(m_session.text("Preferences", key));

    auto* strip = new QFrame(this);
    strip->setFrameShape(QFrame::StyledPanel);
    strip->setAutoFillBackground(true);
    // The title strip uses a fixed white background with black text, whatever the application's
    // palette.
    QPalette white = strip->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    strip->setPalette(white);
    m_title = new QLabel(strip);
    QFont bold = m_title->font();
    bold.setBold(true);
    bold.setPointSize(10);
    m_title->setFont(bold);
    auto* stripLine = new QHBoxLayout(strip);
    stripLine->setContentsMargins(10, 5, 10, 5);
    stripLine->addWidget(m_title);

    m_pages = new QStackedWidget(this);
    // Each page scrolls when the screen is smaller than it (a small screen, or a large scale).
    const auto page = [this](QWidget* content) {
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setWidgetResizable(true);
        area->setWidget(content);
        m_pages->addWidget(area);
    };
    // The build order must match kPageKeys, since pages, selector entries and page names are
    // paired by index.
    page(buildGeneral());
    page(buildInterface());
    page(buildInput());
    page(buildOutput());
    page(buildTransform());
    page(buildAdjustment());
    page(buildFrame());
    page(buildWatermark());
    page(buildAdvanced());
    page(buildOutputs());
    // Accessible names go on the scroll areas that page() adds, which are the stack's own widgets.
    for (int i = 0; i < kPreferencesPageCount; ++i)
        m_pages->widget(i)->setAccessibleName(m_session.text("Preferences", kPageKeys[i]));

    auto* defaults = new QPushButton(m_session.text("Dialog", "Defaults"), this);
    auto* ok = new QPushButton(m_session.text("Dialog", "OK"), this);
    auto* cancel = new QPushButton(m_session.text("Dialog", "Cancel"), this);
    defaults->setObjectName(QStringLiteral("defaults"));
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter accepts (from any control that does not take it itself), Escape cancels.
    defaults->setAutoDefault(false);
    // OK is the default button, so Enter reaches takeOver(); the other buttons are not
    // auto-default and so do not take Enter when focused.
    ok->setDefault(true);
    cancel->setAutoDefault(false);
    connect(defaults, &QPushButton::clicked, this, &PreferencesDialog::resetToDefaults);
    connect(ok, &QPushButton::clicked, this, &PreferencesDialog::takeOver);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject); // QDialog maps Escape to reject

    auto* right = new QVBoxLayout;
    right->addWidget(strip);
    right->addWidget(m_pages, 1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_selector);
    top->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(defaults);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(10, 10, 10, 10);
    all->addLayout(top, 1);
    all->addLayout(buttons);

    // showPage sets the selector row only when it differs, so this connection does not call itself
    // again.
    connect(m_selector, &QListWidget::currentRowChanged, this, &PreferencesDialog::showPage);
    // A screen reader picks a page by selecting its entry, which leaves the current row alone.
    connect(m_selector, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_selector->selectedItems();
        // Only a single selected entry moves the current row; an empty or multiple selection is
        // left alone.
        if (chosen.size() == 1) m_selector->setCurrentRow(m_selector->row(chosen.front()));
    });

    // Filling and rules run before watchEdits() connects its signals, so loading the record's
    // values does not emit edited().
    fill();
    const int start = m_session.preferencesStartPage;
    // A start page outside the page range falls back to the first page.
    showPage(start >= 0 && start < kPreferencesPageCount ? start : 0);
    // The request is used once: the next dialog starts on the first page unless the start page is
    // set again.
    m_session.preferencesStartPage = 0;
    resize(fittedSize(QSize(680, 440), parent));
    m_selector->setFocus();
    watchEdits();
}

settings::ConversionSettings PreferencesDialog::editedSettings()
{
    // The controls taken over as OK would, into the record for a moment, which is then put back.
    const settings::ConversionSettings kept = m_session.settings;
    // iconChange is saved and restored alongside the settings, so this call leaves the session as
    // it found it.
    const int iconChange = m_session.iconChange;
    // The take closures write into the live record, so it is copied before them and put back
    // after; the dialog's state is unchanged.
    for (const auto& t : m_take)
        t();
    // The same step takeOver() runs after the takes, so the preview sees the record OK would
    // store.
    settings::updateColorCorrectionFlag(m_session.settings);
    settings::ConversionSettings edited = m_session.settings;
    m_session.settings = kept;
    m_session.iconChange = iconChange;
    return edited;
}

void PreferencesDialog::watchEdits()
{
    // Taking the controls over brings a number box's text into range: while one shows a text that
    // is not yet its value (being typed), its edit counts once the box is left, so that the
    // typing is never disturbed.
    const auto shownAs = [](const QAbstractSpinBox* n) {
        // A box's value is turned into text the way the box would show it: its locale, without
        // group separators unless the box shows them.
        QLocale locale = n->locale();
        if (!n->isGroupSeparatorShown())
            locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        return locale;
    };
    // A box at its minimum that shows its special value text, such as "Auto", is not being typed
    // into, though its text is not the number.
    const auto special = [](const auto* n) {
        return !n->specialValueText().isEmpty() && n->value() == n->minimum() &&
               n->cleanText() == n->specialValueText();
    };
    const auto typingInNumberBox = [this, shownAs, special] {
        for (const QSpinBox* n : findChildren<QSpinBox*>())
            if (!special(n) && n->cleanText() != shownAs(n).toString(n->value())) return true;
        for (const QDoubleSpinBox* n : findChildren<QDoubleSpinBox*>())
            if (!special(n) && n->cleanText() != shownAs(n).toString(n->value(), 'f', n->decimals()))
                return true;
        return false;
    };
    const auto edit = [this, typingInNumberBox] {
        // Changes from other controls, such as a slider following a box's typing, raise edited()
        // only while no number box is being typed into.
        if (!typingInNumberBox()) emit edited();
    };
    for (QComboBox* c : findChildren<QComboBox*>()) {
        connect(c, &QComboBox::currentIndexChanged, this, edit);
        connect(c, &QComboBox::editTextChanged, this, edit);
    }
    for (QLineEdit* l : findChildren<QLineEdit*>())
        connect(l, &QLineEdit::textChanged, this, edit);
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        if (b->isCheckable()) connect(b, &QAbstractButton::toggled, this, edit);
    // Finishing an edit in a number box always raises edited(), which counts the typed number once
    // the box is left.
    for (QAbstractSpinBox* n : findChildren<QAbstractSpinBox*>())
        connect(n, &QAbstractSpinBox::editingFinished, this, [this] { emit edited(); });
    for (QSlider* n : findChildren<QSlider*>())
        connect(n, &QSlider::valueChanged, this, edit);
}

void PreferencesDialog::fill()
{
    for (const auto& f : m_fill)
        f();
    for (const auto& r : m_rules)
        r();
}

void PreferencesDialog::showPage(int page)
{
    if (page < 0 || page >= kPreferencesPageCount) return;
    // Setting the row emits currentRowChanged and calls showPage again; the check stops a second
    // round.
    if (m_selector->currentRow() != page) m_selector->setCurrentRow(page);
    m_title->setText(m_session.text("Preferences", kPageKeys[page]));
    m_pages->setCurrentIndex(page);
}

int PreferencesDialog::currentPage() const
{
    return m_pages->currentIndex();
}

QString PreferencesDialog::titleText() const
{
    return m_title->text();
}

int PreferencesDialog::selectedOutputPosition() const
{
    // -1 until an output page has set the position function.
    return m_outputPosition ? m_outputPosition() : -1;
}

void PreferencesDialog::save()
{
    // Nothing is saved when the settings have no path; the result of saving is not used.
    if (!m_session.settings.settingsPath.empty())
        (void)settings::saveSettings(m_session.settings, m_session.settings.settingsPath);
}

void PreferencesDialog::takeOver()
{
    // The icon decision compares the Interface page's controls with the stored settings, so it
    // must run before the takes overwrite them.
    if (m_iconDecision) m_iconDecision();
    for (const auto& t : m_take)
        t();
    settings::updateColorCorrectionFlag(m_session.settings);
    save();
    accept();
}

void PreferencesDialog::resetToDefaults()
{
    // Nothing is reset unless the user answers yes; a no leaves the dialog open.
    if (!m_prompts.askYesNo(this, m_session.text("Msg", "Reset to Defaults"),
                            m_session.text("Msg", "Ask reset to defaults")))
        return;
    settings::DesktopSize desktop;
    // The primary screen's full size is passed to the reset; with no screen a default DesktopSize
    // is used.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        desktop = {screen->geometry().width(), screen->geometry().height()};
    // The reset writes the record straight away and the dialog then accepts, so nothing the pages
    // show is taken over.
    settings::resetToDefaults(m_session.settings, false, desktop);
    // The icon signal compares what the Interface page shows with the reset values.
    if (m_iconDecision) m_iconDecision();
    save();
    accept();
}

QWidget* PreferencesDialog::buildGeneral()
{
    Form f(this);
    settings::ConversionSettings& s = m_session.settings;
    QComboBox* language = f.listOf({QStringLiteral("English")});
    f.row("Language", {language}, {1});
    // Only one language is offered, so the entry is always the first one and OK always stores
    // "en".
    m_fill.push_back([language] { language->setCurrentIndex(0); });
    m_take.push_back([&s] { s.general.language = "en"; });
#ifndef PIXELVANE_NO_UPDATE_CHECK
    // The update-check row is built only when PIXELVANE_NO_UPDATE_CHECK is not defined.
    f.codeList("Check For Updates", s.general.updateRange);
#endif
    f.checkBox("Save window position", s.general.saveWindowPosition);
    f.finish();
    return f.host;
}

QWidget* PreferencesDialog::buildInterface()
{
    Form f(this);
    settings::ConversionSettings& s = m_session.settings;
    // The sets the scan found, by file name ignoring letter case, under their display names; a
    // set without one is left out. Each entry carries its set name. With no set at all the single
    // entry "None" carries nothing, and OK then keeps the stored `UI Theme`: the set may only be
    // missing for now (a data folder not mounted), and an empty name would forget the choice.
    QComboBox* theme = f.listOf({});
    f.row("UI Theme", {theme}, {1});
    // The theme list is rebuilt on each fill, from the icon sets the session holds at that moment.
    m_fill.push_back([this, theme, &s] {
        theme->clear();
        std::vector<const iconset::IconSet*> shown;
        for (const iconset::IconSet& set : m_session.iconSets.sets)
            if (!set.displayName.empty()) shown.push_back(&set);
        // Sorted by the sets' names ignoring ASCII letter case; stable_sort keeps the scan's order
        // among equal names.
        std::stable_sort(shown.begin(), shown.end(),
                         [](const iconset::IconSet* a, const iconset::IconSet* b) {
                             return platform::asciiLower(a->name) < platform::asciiLower(b->name);
                         });
        for (const iconset::IconSet* set : shown)
            theme->addItem(QString::fromStdString(set->displayName), QString::fromStdString(set->name));
        // "None" is added only when no set exists at all; sets found but without a display name
        // leave the list empty instead.
        if (m_session.iconSets.sets.empty()) theme->addItem(m_session.text("Preferences", "None"));
        const int at = theme->findData(QString::fromStdString(s.interface.uiTheme));
        // A stored theme that is not listed shows the first entry, or no entry when the list is
        // empty.
        theme->setCurrentIndex(at >= 0 ? at : (theme->count() > 0 ? 0 : -1));
    });
    // The set name of the selected entry; nothing for "None" or no entry.
    const auto chosenSet = [theme]() -> std::optional<std::string> {
        const QVariant data = theme->currentData();
        // "None", and an empty list, carry no data, so nothing is chosen and the stored theme is
        // kept.
        if (!data.isValid()) return std::nullopt;
        return toStd(data.toString());
    };
    m_take.push_back([chosenSet, &s] {
        if (const std::optional<std::string> name = chosenSet()) s.interface.uiTheme = *name;
    });
    QComboBox* size = f.codeList("UI Size", s.interface.uiSize);
    m_iconDecision = [this, chosenSet, size, &s] {
        // A changed size sets iconChange to 2; a changed theme then sets it to 1, so 1 stands when
        // both changed. When neither changed, iconChange is left as it was.
        if (Form::chosenCode<settings::UiSize>(size) != s.interface.uiSize) m_session.iconChange = 2;
        const std::optional<std::string> name = chosenSet();
        if (name && *name != s.interface.uiTheme) m_session.iconChange = 1;
    };
    f.finish();
    return f.host;
}

// A page whose top row chooses one of the edition's formats (`list`, stored as `format`) and whose
// panel below holds the chosen format's own rows; a format without a panel shows an empty one.
struct PreferencesDialog::FormatPage {
    QWidget* page = nullptr;
    QComboBox* formats = nullptr;
    QStackedWidget* panels = nullptr;
    std::map<std::string, QWidget*> byFormat;
};

PreferencesDialog::FormatPage PreferencesDialog::formatPage(const char* label,
                                                            const std::vector<std::string>& list)
{
    FormatPage f;
    f.page = new QWidget;
    auto* column = new QVBoxLayout(f.page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Form head(this);
    column->addWidget(head.host);
    f.formats = head.listOf({});
    head.row(label, {f.formats}, {1});
    // Empty format names get no entry, but each entry's data is its index in `list`, so data still
    // points into `list` after entries are skipped.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].empty())
            f.formats->addItem(m_session.images.menuIcon("New"), QString::fromStdString(list[i]).toUpper(),
                               static_cast<int>(i));
    // The format panels are stacked under the format row; the rule in finishFormatPage chooses
    // which one shows.
    f.panels = new QStackedWidget;
    column->addWidget(f.panels, 1);
    return f;
}

void PreferencesDialog::addFormatPanel(FormatPage& f, const std::string& name, Form& rows)
{
    // The panel's rows are finished here, so the caller must add every row before this call.
    rows.finish();
    f.panels->addWidget(rows.host);
    // Panels are found by the format's name in `list`; a second panel with the same name would
    // replace the first in this map.
    f.byFormat[name] = rows.host;
}

QWidget* PreferencesDialog::finishFormatPage(FormatPage& f, const std::vector<std::string>& list,
                                             std::string& format)
{
    // The blank panel shows for a format that has no panel of its own, and for no entry.
    auto* blank = new QWidget;
    f.panels->addWidget(blank);
    QComboBox* formats = f.formats;
    m_fill.push_back([formats, &format] {
        // The stored format is matched to the upper-cased entries ignoring case; a format not
        // listed shows the first entry.
        const int at = formats->findText(QString::fromStdString(format).toUpper(), Qt::MatchFixedString);
        formats->setCurrentIndex(at >= 0 ? at : (formats->count() > 0 ? 0 : -1));
    });
    // The closure holds a reference to `list`, so that list must outlive the dialog. With no entry
    // chosen, the stored format stays.
    m_take.push_back([formats, &format, &list] {
        const int at = formats->currentData().isValid() ? formats->currentData().toInt() : -1;
        if (at >= 0) format = list[static_cast<std::size_t>(at)];
    });
    // The panel map is copied into the rule here, so every addFormatPanel call must come before
    // finishFormatPage.
    const auto rule = [formats, panels = f.panels, byFormat = f.byFormat, blank, list] {
        const QVariant at = formats->currentData();
        QWidget* shown = blank;
        if (at.isValid()) {
            const auto it = byFormat.find(list[static_cast<std::size_t>(at.toInt())]);
            if (it != byFormat.end()) shown = it->second;
        }
        panels->setCurrentWidget(shown);
    };
    connect(formats, &QComboBox::currentIndexChanged, this, rule);
    // Run by fill() and on each format change, so the panel shown always matches the chosen
    // format.
    m_rules.push_back(rule);
    return f.page;
}

QWidget* PreferencesDialog::buildInput()
{
    settings::ConversionSettings& s = m_session.settings;
    const std::vector<std::string>& list = settings::inputFormatList();
    FormatPage page = formatPage("Input Format", list);
    // Each call builds one format's rows into a new Form and adds them as that format's panel.
    const auto panel = [&](const std::string& name, const std::function<void(Form&)>& rows) {
        Form p(this);
        rows(p);
        addFormatPanel(page, name, p);
    };
    panel("dds", [&](Form& p) { p.codeList("Load As", s.input.ddsLoadAs); });
    panel("gif", [&](Form& p) { p.codeList("Frame Loading", s.input.gifFrameLoading); });
    panel("ico", [&](Form& p) { p.codeList("Frame Loading", s.input.icoFrameLoading); });
    panel("raw", [&](Form& p) {
        Form::Row header, width, height, tone;
        QComboBox* loadAs = p.codeList("Load As", s.input.rawLoadAs);
        p.numberField("Header Size", s.input.rawHeaderSize, {"Bytes"}, nullptr, &header);
        p.numberField("Image Width", s.input.rawImageWidth, {"Pixels"}, nullptr, &width);
        p.numberField("Image Height", s.input.rawImageHeight, {"Pixels"}, nullptr, &height);
        p.codeList("Tone Mapping", s.input.rawToneMapping, &tone);
        const auto rule = [=] {
            const int at = loadAs->currentIndex();
            // The entries are positions in the "Load As" list: the second and third enable the
            // header, width and height rows, and the fifth and sixth enable tone mapping.
            const bool raw = at == 1 || at == 2;
            const bool hdr = at == 4 || at == 5;
            header.setEnabled(raw);
            width.setEnabled(raw);
            height.setEnabled(raw);
            tone.setEnabled(hdr);
        };
        connect(loadAs, &QComboBox::currentIndexChanged, this, rule);
        m_rules.push_back(rule);
    });
    panel("tiff", [&](Form& p) { p.codeList("Frame Loading", s.input.tiffFrameLoading); });
    return finishFormatPage(page, list, s.input.format);
}

QWidget* PreferencesDialog::buildOutput()
{
    // bound() is the record being edited: the session's settings, or a recipe's record while the
    // recipe editor builds this page.
    settings::ConversionSettings& s = bound();
    settings::OutputSettings& o = s.output;
    const std::vector<std::string>& list = settings::outputFormatList();
    FormatPage page = formatPage("Output Format", list);
    // Replaced on every build; the recipe editor keeps the dialog's own function and puts it back
    // afterwards.
    m_outputPosition = [formats = page.formats] {
        return formats->currentData().isValid() ? formats->currentData().toInt() : -1;
    };
    const auto panel = [&](const std::string& name, std::int32_t& bpp,
                           const std::function<void(Form&)>& rows) {
        Form p(this);
        // The first entry, "Auto", stands for 0; the format's bit depths from the engine's table
        // follow. A format not in the table offers only "Auto".
        QStringList entries{m_session.text("Preferences", "Auto")};
        if (const engine::OutputFormat* row = engine::findOutputFormat(m_session.formats, name))
            for (int depth : row->depths)
                entries << QString::number(depth);
        QComboBox* depths = p.listOf(entries);
        p.row("Bits Per Pixel", {depths}, {1});
        m_fill.push_back([depths, &bpp] {
            // A stored depth the list does not hold gives index -1, so no entry is shown.
            depths->setCurrentIndex(bpp == 0 ? 0 : depths->findText(QString::number(bpp), Qt::MatchExactly));
        });
        m_take.push_back([depths, &bpp] {
            const int at = depths->currentIndex();
            // "Auto", and no entry at all, are stored as 0; otherwise the entry's number is read
            // back from its text.
            bpp = at <= 0 ? 0 : clampTo<std::int32_t>(readWholeNumber(depths->currentText()));
        });
        if (rows) rows(p);
        addFormatPanel(page, name, p);
    };
    panel("bmp", o.bmpBpp, [&](Form& p) {
        p.codeList("Compression", o.bmpCompression);
        p.codeList("Color Table", o.bmpColorTable);
    });
    panel("dds", o.ddsBpp, {});
    panel("exr", o.exrBpp, [&](Form& p) { p.codeList("Compression", o.exrCompression); });
    panel("gif", o.gifBpp, {});
    panel("hdr", o.hdrBpp, {});
    panel("ico", o.icoBpp, {});
    panel("j2k", o.j2kBpp, {});
    panel("jng", o.jngBpp, {});
    panel("jp2", o.jp2Bpp, {});
    panel("jpg", o.jpgBpp, [&](Form& p) {
        p.sliderSpin("Image Quality", o.jpgQuality, 1, 100);
        p.codeList("Chroma Subsampling", o.jpgChroma);
        p.codeList("Save As", o.jpgSaveAs);
        p.checkBox("Embed ICC Profile", o.jpgIcc);
    });
    panel("jxl", o.jxlBpp, [&](Form& p) {
        p.sliderSpin("Image Quality", o.jxlQuality, 1, 100);
        p.sliderSpin("Encoder Effort", o.jxlEffort, 1, 9);
        p.checkBox("Lossless", o.jxlLossless);
    });
    panel("jxr", o.jxrBpp, {});
    panel("pbm", o.pbmBpp, {});
    panel("pcx", o.pcxBpp, [&](Form& p) {
        QComboBox* rle = p.listOf(p.texts({"RLE"}));
        p.row("Compression", {rle}, {1});
        // The PCX compression list has one entry, which is always shown; no take closure is added,
        // so nothing is stored from it.
        m_fill.push_back([rle] { rle->setCurrentIndex(0); });
    });
    panel("pfm", o.pfmBpp, {});
    panel("pgm", o.pgmBpp, {});
    panel("png", o.pngBpp, [&](Form& p) {
        p.codeList("Compression", o.pngCompression);
        p.checkBox("Interlaced", o.pngInterlaced);
    });
    panel("ppm", o.ppmBpp, {});
    panel("psd", o.psdBpp, {});
    panel("tga", o.tgaBpp, [&](Form& p) { p.codeList("Compression", o.tgaCompression); });
    // The TIFF options under the output list's short name; one panel only, since every panel's
    // controls are taken over on OK and a second one would undo the first one's changes.
    panel("tif", o.tiffBpp, [&](Form& p) {
        p.codeList("Compression", o.tiffCompression);
        p.codeList("Color Model", o.tiffColorModel);
    });
    panel("wbmp", o.wbmpBpp, {});
    panel("webp", o.webpBpp, [&](Form& p) {
        p.sliderSpin("Image Quality", o.webpQuality, 1, 100);
        p.checkBox("Lossless", o.webpLossless);
    });
    panel("avif", o.avifBpp, [&](Form& p) {
        p.sliderSpin("Image Quality", o.avifQuality, 1, 100);
        p.sliderSpin("Encoder Speed", o.avifSpeed, 0, 10);
    });
    panel("xpm", o.xpmBpp, {});
    return finishFormatPage(page, list, o.format);
}

namespace {

QScrollArea* scrolling(QWidget* content)
{
    // Without a frame and resizable, so the content fills the area and scrolls only when the area
    // is smaller than it.
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(content);
    return area;
}

} // namespace

QWidget* PreferencesDialog::buildTransform()
{
    Form f(this);
    settings::TransformSettings& t = bound().transform;
    Form::Row type, angle, back, width, height, keep, resizeType, algorithm, sharpen;
    QCheckBox* rotate = f.checkBox("Image Rotation", t.doImageRotation);
    f.codeList("Rotation Type", t.imageRotationType, &type);
    f.sliderSpin("Rotation Angle", t.imageRotation, 0, 360, 0, &angle);
    f.colourSwatch("Background Color", t.imageRotationBackColor, &back);
    QCheckBox* resize = f.checkBox("Image Resize", t.doImageResize);
    f.numberField("Image Width", t.imageWidth, {"Pixels", "Percent"}, &t.imageWidthUnit, &width);
    f.numberField("Image Height", t.imageHeight, {"Pixels", "Percent"}, &t.imageHeightUnit, &height);
    f.checkBox("Keep Aspect Ratio", t.keepAspectRatio, &keep);
    f.codeList("Resize Type", t.imageResizeType, &resizeType);
    f.codeList("Resize Algorithm", t.imageResizeAlgorithm, &algorithm);
    f.sliderSpin("Sharpen After Resize", t.sharpenAmount, 0, 300, 0, &sharpen);
    f.checkBox("Image Flip Horizontal", t.doImageFlipHorizontal);
    f.checkBox("Image Flip Vertical", t.doImageFlipVertical);
    f.finish();
    const auto rotationRule = [=] {
        // The rotation type, angle and background colour rows are usable only while rotation is
        // ticked.
        for (const Form::Row& r : {type, angle, back})
            r.setEnabled(rotate->isChecked());
    };
    const auto resizeRule = [=] {
        // The size, aspect, resize type, algorithm and sharpen rows are usable only while resizing
        // is ticked.
        for (const Form::Row& r : {width, height, keep, resizeType, algorithm, sharpen})
            r.setEnabled(resize->isChecked());
    };
    connect(rotate, &QCheckBox::toggled, this, rotationRule);
    connect(resize, &QCheckBox::toggled, this, resizeRule);
    // Also kept in m_rules, so fill() sets the rows' state from the stored boxes before any
    // toggle.
    m_rules.push_back(rotationRule);
    m_rules.push_back(resizeRule);
    return scrolling(f.host);
}

QWidget* PreferencesDialog::buildAdjustment()
{
    Form f(this);
    settings::AdjustmentSettings& a = m_session.settings.adjustment;
    Form::Row level;
    // With offset 100 the slider runs 0..200 for the box's -100..100; for contrast likewise.
    f.sliderSpin("Image Brightness", a.imageBrightness, -100, 100, 100);
    f.sliderSpin("Image Contrast", a.imageContrast, -100, 100, 100);
    f.gamma("Image Gamma", a.imageGamma);
    f.checkBox("Image Invert", a.imageInvert);
    f.checkBox("Image Greyscale", a.doImageGreyscale);
    QCheckBox* threshold = f.checkBox("Image Threshold", a.doImageThreshold);
    f.sliderSpin("Threshold Level", a.imageThreshold, 0, 255, 0, &level);
    f.finish();
    // The threshold level row is usable only while the threshold box is ticked.
    const auto rule = [=] { level.setEnabled(threshold->isChecked()); };
    connect(threshold, &QCheckBox::toggled, this, rule);
    m_rules.push_back(rule);
    return f.host;
}

QWidget* PreferencesDialog::buildFrame()
{
    settings::FrameSettings& fr = m_session.settings.frame;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Form head(this);
    column->addWidget(head.host);
    // The Frame Type row stays above the panel; the panel's rows scroll on their own.
    QComboBox* kind = head.codeList("Frame Type", fr.doFrame);
    Form p(this);
    p.numberField("Left", fr.solidLeft, {"Pixels"});
    p.numberField("Right", fr.solidRight, {"Pixels"});
    p.numberField("Top", fr.solidTop, {"Pixels"});
    p.numberField("Bottom", fr.solidBottom, {"Pixels"});
    p.colourSwatch("Left Color", fr.solidLeftColor);
    p.colourSwatch("Right Color", fr.solidRightColor);
    p.colourSwatch("Top Color", fr.solidTopColor);
    p.colourSwatch("Bottom Color", fr.solidBottomColor);
    p.sliderSpin("Opacity", fr.solidOpacity, 1, 255);
    p.finish();
    QScrollArea* panel = scrolling(p.host);
    panel->setObjectName(QStringLiteral("solidPanel"));
    column->addWidget(panel, 1);
    column->addStretch(0);
    // The solid-frame panel shows only for the list's second entry.
    const auto rule = [kind, panel] { panel->setVisible(kind->currentIndex() == 1); };
    connect(kind, &QComboBox::currentIndexChanged, this, rule);
    m_rules.push_back(rule);
    return page;
}

QWidget* PreferencesDialog::buildWatermark()
{
    settings::WatermarkSettings& w = m_session.settings.watermark;
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Form head(this);
    column->addWidget(head.host);
    // The type row chooses between the text panel, the image panel and neither.
    QComboBox* kind = head.codeList("Watermark Type", w.doWatermark);

    Form t(this);
    t.textField("Text", w.text);
    {
        auto* fonts = new QComboBox;
        QToolButton* more = t.chooserButton();
        const Form::Row r = t.row("Font", {fonts, more}, {1, 0});
        more->setAccessibleName(r.label->text());
        m_fill.push_back([fonts, &w] {
            // An empty font list is first seeded with the current font. This writes into the
            // record during fill, before OK.
            if (w.fonts.empty()) w.fonts = w.font;
            fonts->clear();
            for (const std::string& f : splitList(w.fonts))
                fonts->addItem(QString::fromStdString(f));
            // A stored font not in the list, compared ignoring case, falls back to the first
            // entry.
            const int at = fonts->findText(QString::fromStdString(w.font), Qt::MatchFixedString);
            fonts->setCurrentIndex(at >= 0 ? at : (fonts->count() > 0 ? 0 : -1));
        });
        m_take.push_back([fonts, &w] {
            // With no entry, the stored font is kept.
            if (fonts->currentIndex() >= 0) w.font = toStd(fonts->currentText());
        });
        m_fontList = fonts;
        m_fontChooser = more;
    }
    QLineEdit* fontSize = t.numberField("Font Size", w.fontSize, {"Points"});
    t.numberField("Font Leading", w.fontLeading, {"Pixels"});
    t.colourList("Font Color", w.fontColors, w.fontColor);
    QComboBox* style = t.codeList("Font Style", w.fontStyle);
    t.codeList("Font Effect", w.fontEffect);
    t.checkBox("Antialiasing", w.textAntialiasing);
    t.codeList("Text Alignment", w.textAlignment);
    t.numberField("Text Padding", w.textPadding, {"Pixels"});
    t.sliderSpin("Text Opacity", w.textOpacity, 1, 255);
    t.colourList("Background Color", w.backColors, w.backColor);
    t.sliderSpin("Background Opacity", w.backOpacity, 1, 255);
    Form::Row textScale;
    QComboBox* textSize = t.placementRows(w.textPlacement, textScale);
    t.finish();
    connect(m_fontChooser, &QToolButton::clicked, this, [this, fontSize, style, &w] {
        // The chooser starts from the listed font and the size in the box; an unreadable or zero
        // size is raised to 1.
        QFont initial(m_fontList->currentText());
        initial.setPointSize(std::max(1, static_cast<int>(readWholeNumber(fontSize->text()))));
        const std::optional<QFont> chosen = chooseFont(this, initial);
        if (!chosen) return;
        QString name = chosen->family();
        // Commas are removed from the family name, since the font list is stored with commas
        // between names.
        name.remove(u',');
        const std::vector<std::string> known = splitList(w.fonts);
        // A font not yet known is added to the box and to the record's list at once, even if the
        // dialog is then cancelled.
        if (std::find(known.begin(), known.end(), toStd(name)) == known.end()) {
            m_fontList->addItem(name);
            appendToList(w.fonts, toStd(name));
        }
        m_fontList->setCurrentIndex(m_fontList->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive));
        fontSize->setText(QString::number(chosen->pointSize()));
        // The style index is worked out as bold 1 plus italic 2, so a bold italic font picks the
        // fourth entry. With underline or strike-out the style is left unchanged.
        if (!chosen->underline() && !chosen->strikeOut())
            style->setCurrentIndex((chosen->bold() ? 1 : 0) + (chosen->italic() ? 2 : 0));
    });

    Form im(this);
    {
        auto* path = new QLineEdit;
        QToolButton* more = im.chooserButton();
        const Form::Row r = im.row("Image", {path, more}, {1, 0});
        more->setAccessibleName(r.label->text());
        m_fill.push_back([path, &w] { path->setText(QString::fromStdString(w.image)); });
        m_take.push_back([path, &w] { w.image = cleanText(path->text()); });
        connect(more, &QToolButton::clicked, this, [this, path] {
            const QString png = QStringLiteral("*.png"), bmp = QStringLiteral("*.bmp *.rle *.dib"),
                          jpg = QStringLiteral("*.jpg *.jpeg *.jpe *.jif");
            // The first filter lists all three groups of patterns at once.
            const QStringList filters{m_session.text("Dialog", "All Supported Files") +
                                          QStringLiteral(" (%1 %2 %3)").arg(png, bmp, jpg),
                                      QStringLiteral("Portable Network Graphics (%1)").arg(png),
                                      QStringLiteral("Windows or OS/2 Bitmap (%1)").arg(bmp),
                                      QStringLiteral("JPEG File (%1)").arg(jpg),
                                      m_session.text("Dialog", "All Files") + QStringLiteral(" (*.*) (*)")};
            const QString chosen = m_prompts.openFile(
                this, m_session.text("Dialog", "Select Watermark Image"), path->text(), filters);
            // Cancelling the file chooser leaves the path unchanged.
            if (!chosen.isEmpty()) path->setText(chosen);
        });
    }
    im.checkBox("Image Greyscale", w.imageGreyscale);
    im.sliderSpin("Opacity", w.imageOpacity, 1, 255);
    Form::Row imageScale;
    QComboBox* imageSize = im.placementRows(w.imagePlacement, imageScale);
    im.finish();

    QScrollArea* textPanel = scrolling(t.host);
    QScrollArea* imagePanel = scrolling(im.host);
    textPanel->setObjectName(QStringLiteral("textPanel"));
    imagePanel->setObjectName(QStringLiteral("imagePanel"));
    column->addWidget(textPanel, 1);
    column->addWidget(imagePanel, 1);
    auto* filler = new QWidget;
    // The filler takes the room when neither panel shows, so the type row stays at the top.
    column->addWidget(filler, 1);
    const auto rule = [kind, textPanel, imagePanel, filler] {
        textPanel->setVisible(kind->currentIndex() == 1);
        imagePanel->setVisible(kind->currentIndex() == 2);
        // The second list entry shows the text panel, the third the image panel, any other only
        // the filler.
        filler->setVisible(kind->currentIndex() != 1 && kind->currentIndex() != 2);
    };
    connect(kind, &QComboBox::currentIndexChanged, this, rule);
    m_rules.push_back(rule);
    const auto scaleRule = [textSize, textScale, imageSize, imageScale] {
        // Each scale row shows only while its own size list has its second entry chosen.
        textScale.setVisible(textSize->currentIndex() == 1);
        imageScale.setVisible(imageSize->currentIndex() == 1);
    };
    connect(textSize, &QComboBox::currentIndexChanged, this, scaleRule);
    connect(imageSize, &QComboBox::currentIndexChanged, this, scaleRule);
    m_rules.push_back(scaleRule);
    return page;
}

QWidget* PreferencesDialog::buildAdvanced()
{
    Form f(this);
    settings::AdvancedSettings& a = m_session.settings.advanced;
    f.textField("Filename Mask", a.filenameMask);
    QComboBox* stamp = f.codeList("File Timestamp", a.fileTimestamp);
    auto* when = new QDateTimeEdit;
    // Shown in UTC so that the stored seconds appear as they are, with no time-zone shift.
    when->setTimeSpec(Qt::UTC); // the field counts local wall-clock seconds: show them as they are
    when->setDisplayFormat(QStringLiteral("yyyy/MM/dd hh:mm"));
    when->setCalendarPopup(true);
    const Form::Row custom = f.row("Custom Timestamp", {when}, {1});
    m_fill.push_back(
        [when, &a] { when->setDateTime(QDateTime::fromSecsSinceEpoch(a.customTimestamp, Qt::UTC)); });
    m_take.push_back([when, &a] {
        const std::int64_t shown = when->dateTime().toSecsSinceEpoch();
        // The field shows minutes: an untouched minute keeps the stored seconds.
        if (shown / 60 != static_cast<std::int64_t>(a.customTimestamp) / 60)
            a.customTimestamp = clampTo<std::int32_t>(shown);
    });
    f.codeList("Out Folders History", a.outFoldersHistory);
    f.sliderSpin("Out Folders Number", a.outFoldersNumber, 1, 50);
    f.checkBox("Keep Subfolders", a.keepSubfolders);
    // Files converted at once; 0 (shown as "Auto") is one per processor core. A stored number
    // beyond the box's range is kept unless the box is changed.
    auto* threads = new QSpinBox;
    threads->setRange(0, kMaxThreadsShown);
    // The special text shows at the minimum, 0.
    threads->setSpecialValueText(f.text("Auto"));
    f.row("Threads", {threads}, {1});
    m_fill.push_back([threads, &a] { threads->setValue(static_cast<int>(a.threads)); });
    m_take.push_back([threads, &a] {
        // Example: a stored 100 shows as 64; if the box still shows 64, which equals 100 clamped,
        // the stored 100 is kept.
        if (threads->value() != std::clamp<std::int32_t>(a.threads, 0, kMaxThreadsShown))
            a.threads = threads->value();
    });
    f.checkBox("Fast Downscale", a.fastDownscale);
    f.checkBox("Follow Links", a.followLinks);
    f.checkBox("Keep Damaged", a.keepDamaged);
    // Pictures larger than this fail before they are decoded. A stored number beyond the box's
    // range is kept unless the box is changed.
    auto* megapixels = new QSpinBox;
    megapixels->setRange(1, kMaxMegapixelsShown);
    f.row("Max Megapixels", {megapixels}, {1});
    m_fill.push_back([megapixels, &a] { megapixels->setValue(static_cast<int>(a.maxMegapixels)); });
    m_take.push_back([megapixels, &a] {
        // The same rule as for threads: a stored number outside 1..kMaxMegapixelsShown survives
        // unless the box shows another value.
        if (megapixels->value() != std::clamp<std::int32_t>(a.maxMegapixels, 1, kMaxMegapixelsShown))
            a.maxMegapixels = megapixels->value();
    });
    // Lens correction: ticked means "auto" unless the stored value names its parts, which an
    // untouched box keeps.
    auto* lens = new QCheckBox;
    f.row("Lens Correction", {lens}, {1});
    m_fill.push_back([lens, &a] {
        // Ticked when the stored value names any correction part; a value lensParts cannot read
        // counts as none.
        lens->setChecked(engine::lensParts(a.lensCorrection).value_or(engine::LensParts{}).any());
    });
    m_take.push_back([lens, &a] {
        const bool stored = engine::lensParts(a.lensCorrection).value_or(engine::LensParts{}).any();
        // Written only when the box differs from the stored state: ticking stores "auto" and
        // unticking stores an empty string, so a stored list of parts survives an untouched box.
        if (lens->isChecked() != stored) a.lensCorrection = lens->isChecked() ? "auto" : "";
    });
    m_lensFound = new QLabel(f.text("Lens No Photo"));
    m_lensFound->setWordWrap(true);
    m_lensFound->setTextInteractionFlags(Qt::TextSelectableByMouse);
    f.row("Lens Found", {m_lensFound}, {1});
    f.finish();
    // The custom timestamp row is usable only while the third File Timestamp entry is chosen.
    const auto rule = [stamp, custom] { custom.setEnabled(stamp->currentIndex() == 2); };
    connect(stamp, &QComboBox::currentIndexChanged, this, rule);
    m_rules.push_back(rule);
    return f.host;
}

} // namespace desktop

namespace desktop {

void PreferencesDialog::showLensOf(const std::string& photo)
{
    // Does nothing when the Advanced page has not been built or no photo is given.
    if (!m_lensFound || photo.empty()) return;
    // The metadata only, as the conversion reads it; the summary says what the lens lookup found.
    const engine::LensFinding found = engine::findLensFor(photo, engine::LensParts{true, true, true});
    m_lensFound->setText(QString::fromStdString(found.summary));
    m_lensFound->setAccessibleName(m_lensFound->text());
}

} // namespace desktop
