// The table of every settings key: its group, its name as users see it, the field of the record
// it stands for, and when the settings file carries it. The file reader, the file writer and the
// command-line options all reach the record's fields through this one table.
#pragma once

#include "settings/conversion_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace settings {

// How a key is stored: Flag is an 8-bit number (a switch, a code or a small number), Integer a
// 32-bit one; a Color is stored as its text.
enum class KeyKind { Flag, Integer, Real, Text, Color };

// A field the file stores as a number: a switch (bool), a code (an enum) or a plain number.
// `get` gives the number the field stands for (a switch 0 or 1, a code its stored number);
// `set` takes a number already cut to the stored width; `meaning` is what `get` would give after
// `set` of that number (a switch turns any non-zero number into 1).
struct NumberField {
    std::int64_t (*get)(const ConversionSettings&);
    void (*set)(ConversionSettings&, std::int64_t);
    std::int64_t (*meaning)(std::int64_t);
};

// Accessors of one field each. The variant's alternative is the field's kind, in KeyKind order.
using RealField = float& (*)(ConversionSettings&);
using TextField = std::string& (*)(ConversionSettings&);
using ColorField = Color& (*)(ConversionSettings&);
using FieldAccessor = std::variant<NumberField, NumberField, RealField, TextField, ColorField>;

namespace detail {

inline std::int64_t storedNumber(bool b)
{
    return b ? 1 : 0;
}
template <class T> std::int64_t storedNumber(T v)
{
    if constexpr (std::is_enum_v<T>)
        return static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(v));
    else
        return static_cast<std::int64_t>(v);
}
inline void assignNumber(bool& b, std::int64_t n)
{
    b = n != 0;
}
template <class T> void assignNumber(T& field, std::int64_t n)
{
    if constexpr (std::is_enum_v<T>)
        field = static_cast<T>(static_cast<std::underlying_type_t<T>>(n));
    else
        field = static_cast<T>(n);
}

// The accessors of the field `Access{}(record)` names; `Access` is a lambda without captures.
template <class Access> NumberField numberField()
{
    using T = std::remove_reference_t<std::invoke_result_t<Access, ConversionSettings&>>;
    return NumberField{[](const ConversionSettings& s) {
                           return storedNumber(Access{}(const_cast<ConversionSettings&>(s)));
                       },
                       [](ConversionSettings& s, std::int64_t n) { assignNumber(Access{}(s), n); },
                       [](std::int64_t n) {
                           T held{};
                           assignNumber(held, n);
                           return storedNumber(held);
                       }};
}

} // namespace detail

// When the settings file carries a key. Every key is read whatever this says.
enum class Written {
    Always,
    WithWindowPosition, // only when Save Window Position is not 0
    ForInputFormat,     // only when `format` is on the input-format list
    ForOutputFormat,    // only when `format` is on the output-format list
    Never,              // read from older files, dropped at the next save
    WhenSet,            // only when it differs from the default: files that never set it stay as they were
    ForOutputFormatWhenSet, // only when `format` is on the output-format list and it differs from the default
};

struct SettingsKey {
    std::string_view group; // "Output"
    std::string_view key;   // "JPG Quality", exactly as in the file
    FieldAccessor field;
    Written written = Written::Always;
    std::string_view format; // lower-case format name for ForInputFormat / ForOutputFormat

    KeyKind kind() const { return static_cast<KeyKind>(field.index()); }

    // Marks a per-format key: written only while `name` is on the matching edition list.
    SettingsKey& onlyForInput(std::string_view name);
    SettingsKey& onlyForOutput(std::string_view name);
    SettingsKey& onlyWithWindowPosition();
    SettingsKey& neverWritten();
    SettingsKey& onlyWhenSet();
    // Marks a key of an output format added after the first: written only while `name` is on the
    // output-format list and the value differs from its default.
    SettingsKey& onlyForOutputWhenSet(std::string_view name);
};

// Collects the rows of describeKeys(); the row functions return the new row for the markers above.
class KeyTable {
  public:
    // An 8-bit field: a switch, a code or a small number.
    template <class Access> SettingsKey& flag(std::string_view group, std::string_view key, Access)
    {
        return add(group, key, FieldAccessor(std::in_place_index<0>, detail::numberField<Access>()));
    }
    // A 32-bit field: a number or a code.
    template <class Access> SettingsKey& integer(std::string_view group, std::string_view key, Access)
    {
        return add(group, key, FieldAccessor(std::in_place_index<1>, detail::numberField<Access>()));
    }
    SettingsKey& real(std::string_view group, std::string_view key, RealField f);
    SettingsKey& text(std::string_view group, std::string_view key, TextField f);
    SettingsKey& color(std::string_view group, std::string_view key, ColorField f);

    std::vector<SettingsKey> rows;

  private:
    SettingsKey& add(std::string_view group, std::string_view key, FieldAccessor f);
};

// Fills `t` with every key of every group, groups and keys in the order the file is written.
void describeKeys(KeyTable& t);

// The table built by describeKeys(), built once; rows live for the whole process.
const std::vector<SettingsKey>& settingsKeys();

// The groups in the order the file is written: "General", "Window", ... "Privacy".
const std::vector<std::string_view>& settingsGroups();

// The row of `key` in `group`, letter case ignored; null when there is none.
const SettingsKey* findKey(std::string_view group, std::string_view key);
// The row of a field name as the rest of the program writes it: "JPG Quality", or
// "Output/Format" for the four keys that occur in two groups ("Format" alone is null).
const SettingsKey* findKey(std::string_view name);

// "JPG Quality", or "Watermark/Image Rotation" for a key that occurs in two groups.
std::string fieldName(const SettingsKey& k);

// The value as the settings file writes it: flags as signed 8-bit numbers, reals with six
// decimals, text with CR and LF turned into spaces. A switch read as another number than 0 or 1
// is written as it was read while it is still on (or off, for 0).
std::string formatValue(const ConversionSettings& s, const SettingsKey& k);

// Sets the field from a value as the settings file holds it: numbers read up to the first
// character that is not part of one (flags keep the low 8 bits, integers the low 32), text
// loses its leading and trailing spaces and TABs. No range check.
void setFromText(ConversionSettings& s, const SettingsKey& k, std::string_view value);

// Sets a numeric field to `n` as the file reader would (low 8 or 32 bits; a real takes the
// value); a text field gets its decimal form.
void setNumber(ConversionSettings& s, const SettingsKey& k, std::int64_t n);

// Sets a text or colour field to `text` exactly as given (the option parser's own trimming
// done); any other field is left alone.
void setText(ConversionSettings& s, const SettingsKey& k, std::string text);

} // namespace settings
