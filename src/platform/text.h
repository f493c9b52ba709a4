// Small text helpers every part of the program shares: ASCII letter case (file names, option
// names and settings keys are compared without regard to it) and the number forms users type
// into options, profiles and settings files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ASCII letters only; every other byte (UTF-8 included) stays as it is.
[[nodiscard]] char asciiLower(char c);
[[nodiscard]] char asciiUpper(char c);
[[nodiscard]] std::string asciiLower(std::string_view text);
[[nodiscard]] std::string asciiUpper(std::string_view text);
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);
[[nodiscard]] bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

// `text` without the spaces and TABs at its start, its end, or both.
[[nodiscard]] std::string_view trimBlanksLeft(std::string_view text);
[[nodiscard]] std::string_view trimBlanksRight(std::string_view text);
[[nodiscard]] std::string_view trimBlanks(std::string_view text);
// `text` without the spaces (not TABs) at both ends, as option values and typed numbers are read.
[[nodiscard]] std::string_view trimSpaces(std::string_view text);

// Which integer forms parseInteger() reads besides plain decimal digits.
enum class IntegerForms {
    Decimal,      // digits only (settings files)
    HexAndBinary, // also "$" and hex digits ("$5F") or "%" and binary digits ("%1011")
};

// The leading integer of `text`: spaces and TABs skipped, an optional sign, then the digits of
// `forms`; reading stops at the first other character and no digits give 0. Digits beyond 64 bits
// wrap, so callers keep the low bits of the field they store into.
[[nodiscard]] std::int64_t parseInteger(std::string_view text, IntegerForms forms = IntegerForms::Decimal);

// The longest decimal prefix of `text` after spaces and TABs (sign, fraction, exponent), or the
// words "+Infinity", "-Infinity" and "NaN" in any letter case; a number beyond a float is an
// infinity, one too small for it 0. Empty when `text` starts with neither.
[[nodiscard]] std::optional<float> parseDecimal(std::string_view text);
// parseDecimal(), with 0 for text that does not start with a number.
[[nodiscard]] float parseReal(std::string_view text);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), checked piece by piece
// so that a file can be judged block by block.
class Utf8Check {
  public:
    void feed(std::string_view bytes);
    // Valid so far and not inside a sequence.
    [[nodiscard]] bool valid() const { return m_valid && m_more == 0; }
    // An error was found (an unfinished sequence at the end of a piece is none yet).
    [[nodiscard]] bool failed() const { return !m_valid; }

  private:
    int m_more = 0;
    unsigned m_code = 0;
    unsigned m_lowest = 0;
    bool m_valid = true;
};

// True when all of `text` is strict UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text);

// Latin-1 bytes as UTF-8.
[[nodiscard]] std::string latin1ToUtf8(std::string_view bytes);

// `text` safe to print on a terminal: control characters (C0, DEL, and C1 as UTF-8) written as
// escapes ("\n", "\r", "\t", otherwise "\x1b" with two lower-case hex digits per byte), and
// every byte that is not part of valid UTF-8 as "\xNN". Everything else, backslashes included,
// stays as it is, so ordinary names print unchanged. For console lines only: what is stored or
// reported keeps the exact bytes.
[[nodiscard]] std::string escapeControls(std::string_view text);

} // namespace platform
