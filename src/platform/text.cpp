/*
 * Implements the shared helpers for ASCII case, trimming and reading numbers, a streaming strict
 * UTF-8 validator, Latin-1 to UTF-8 conversion and escaping of text for the terminal.
 * parseInteger() and parseDecimal() both skip leading blanks, handle the sign themselves and read
 * the longest prefix they understand, so trailing text is ignored rather than rejected. Utf8Check
 * keeps its partial-sequence state between feed() calls; isValidUtf8() and escapeControls()
 * (through utf8SequenceAt()) reuse it on whole strings or on single sequences.
 */
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace platform {
namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of `c` as a digit of `base` (2, 10 or 16), or -1.
int digitValue(char c, unsigned base)
{
    // Hex letters are always decoded, then rejected when not below `base`: 'b' is 11, which is
    // accepted in base 16 but gives -1 in base 10 or 2.
    int digit = -1;
    if (isDigit(c))
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

} // namespace

std::string_view trimBlanksLeft(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view trimBlanksRight(std::string_view text)
{
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view trimBlanks(std::string_view text)
{
    return trimBlanksRight(trimBlanksLeft(text));
}

std::string_view trimSpaces(std::string_view text)
{
    // Unlike trimBlanks(), only the space character is removed, so a TAB at either end is kept.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

char asciiLower(char c)
{
    // Only A to Z are mapped; bytes of UTF-8 sequences are outside that range and pass through
    // unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string asciiLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = asciiUpper(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Case mapping never changes length, so differing sizes settle the answer before any byte is
    // compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    // The size check keeps substr from being asked for more bytes than `text` has.
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

std::int64_t parseInteger(std::string_view text, IntegerForms forms)
{
    text = trimBlanksLeft(text);
    bool negative = false;
    // The sign comes before the "$" or "%" prefix: "-$ff" reads as -255, while "$-5" stops at '-'
    // and gives 0.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    unsigned base = 10;
    if (forms == IntegerForms::HexAndBinary && !text.empty()) {
        if (text.front() == '$') {
            base = 16;
            text.remove_prefix(1);
        } else if (text.front() == '%') {
            base = 2;
            text.remove_prefix(1);
        }
    }
    std::uint64_t magnitude = 0; // unsigned, so overlong digit runs wrap instead of overflowing
    for (const char c : text) {
        const int digit = digitValue(c, base);
        // The first non-digit ends the number: "%102" in HexAndBinary form reads "10" and gives 2.
        if (digit < 0) break;
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    }
    // Negation is done on the unsigned magnitude: 255 becomes 2^64 - 255, which converts to the
    // int64 value -255. An overlong run such as 18446744073709551621 wraps to 5 first.
    if (negative) magnitude = 0 - magnitude;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<float> parseDecimal(std::string_view text)
{
    text = trimBlanksLeft(text);
    // The words are matched before the sign is taken, so the infinities need their explicit sign:
    // a bare "Infinity" starts with no digit and gives no value.
    if (startsWithIgnoreCase(text, "+Infinity")) return std::numeric_limits<float>::infinity();
    if (startsWithIgnoreCase(text, "-Infinity")) return -std::numeric_limits<float>::infinity();
    if (startsWithIgnoreCase(text, "NaN")) return std::numeric_limits<float>::quiet_NaN();

    bool negative = false;
    // The sign is removed here because std::from_chars does not accept a leading '+'. Applying it
    // at the end also signs the infinity or zero chosen below: "-1e999" gives negative infinity.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Find the longest prefix of the form digits [. digits] [e [sign] digits].
    std::size_t n = 0;
    std::size_t digits = 0;
    // Digits on both sides of the point are counted together: ".5" and "5." are numbers, while "."
    // alone has none and gives no value.
    while (n < text.size() && isDigit(text[n])) {
        ++n;
        ++digits;
    }
    if (n < text.size() && text[n] == '.') {
        ++n;
        while (n < text.size() && isDigit(text[n])) {
            ++n;
            ++digits;
        }
    }
    if (digits == 0) return std::nullopt;
    const std::size_t mantissaEnd = n;
    // An exponent is taken only when digits follow it, so "2e" or "2e+x" reads as 2 and the
    // dangling 'e' stays outside the parsed prefix.
    if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
        std::size_t e = n + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && isDigit(text[e])) {
            while (e < text.size() && isDigit(text[e]))
                ++e;
            n = e;
        }
    }

    float value = 0.0f;
    const char* first = text.data();
    // Only the validated prefix of n characters is given to from_chars, so it sees exactly the
    // form checked above.
    const std::errc ec = std::from_chars(first, first + n, value, std::chars_format::general).ec;
    if (ec == std::errc::result_out_of_range) {
        // Beyond a float: an infinity when the number is large, zero when it is tiny. A double
        // tells which; beyond a double too, the sign of the exponent does.
        double wide = 0.0;
        const std::errc wideEc = std::from_chars(first, first + n, wide, std::chars_format::general).ec;
        // When an exponent was taken, the character after 'e' is its sign. For example, "1e-400"
        // is out of range even for a double, and its '-' gives 0, while "1e400" gives infinity.
        const bool tinyExponent = mantissaEnd < n && text[mantissaEnd + 1] == '-';
        // When the double holds the value, its size decides: "1e-50" has magnitude below 1 and
        // gives 0, while "3.5e38" exceeds the largest float and gives infinity.
        const bool huge = wideEc == std::errc{} ? std::fabs(wide) > 1.0 : !tinyExponent;
        value = huge ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (ec != std::errc{}) {
        value = 0.0f;
    }
    return negative ? -value : value;
}

float parseReal(std::string_view text)
{
    return parseDecimal(text).value_or(0.0f);
}

void Utf8Check::feed(std::string_view bytes)
{
    // m_more counts the continuation bytes still expected, m_code accumulates the code point, and
    // m_lowest is the smallest code point allowed for the sequence's length. All three persist
    // between feed() calls, so a sequence may be split across pieces.
    auto start = [this](int more, unsigned code, unsigned lowest) {
        m_more = more;
        m_code = code;
        m_lowest = lowest;
    };
    for (const char ch : bytes) {
        // Once invalid, always invalid: later bytes and later calls are ignored.
        if (!m_valid) return;
        const auto b = static_cast<unsigned char>(ch);
        if (m_more > 0) {
            // Anything but 10xxxxxx where a continuation byte is due, including ASCII or a new
            // lead byte, ends validity.
            if ((b & 0xC0) != 0x80) {
                m_valid = false;
                return;
            }
            m_code = (m_code << 6) | (b & 0x3F);
            // The checks run only when the sequence is complete. C0 80 decodes to 0 and is below
            // its m_lowest of 0x80 (an overlong form), ED A0 80 decodes to 0xD800 (a surrogate),
            // and F4 90 80 80 decodes to 0x110000 (too high); each is rejected.
            if (--m_more == 0)
                m_valid = m_code >= m_lowest && m_code <= 0x10FFFF && (m_code < 0xD800 || m_code > 0xDFFF);
        } else if (b >= 0x80) {
            if ((b & 0xE0) == 0xC0) {
                start(1, b & 0x1F, 0x80);
            } else if ((b & 0xF0) == 0xE0) {
                start(2, b & 0x0F, 0x800);
            } else if ((b & 0xF8) == 0xF0) {
                start(3, b & 0x07, 0x10000);
            } else {
                // A stray continuation byte (80 to BF) or F8 to FF cannot start a sequence.
                m_valid = false;
            }
        }
    }
}

bool isValidUtf8(std::string_view text)
{
    Utf8Check check;
    check.feed(text);
    // valid() also needs m_more at 0, so text ending mid-sequence fails here even though feed()
    // found no error.
    return check.valid();
}

std::string latin1ToUtf8(std::string_view bytes)
{
    std::string out;
    // The extra eighth of the size is only a guess at how many bytes will take two; the string
    // grows as needed beyond it.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // A Latin-1 byte equals its code point, U+0080 to U+00FF, which takes two UTF-8 bytes.
            // For 0xE9, 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

namespace {

// The length of the valid UTF-8 sequence starting at `at`, or 0 when none starts there.
std::size_t utf8SequenceAt(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    // ASCII and continuation bytes start no sequence, and a sequence cut off by the end of the
    // text gives 0, so its bytes are escaped one by one.
    if (length == 0 || at + length > text.size()) return 0;
    Utf8Check check;
    // The full strict check applies, so overlong forms and surrogates also give 0.
    check.feed(text.substr(at, length));
    return check.valid() ? length : 0;
}

void appendHexEscape(std::string& out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    // The high nibble comes first, in lower case: 0x1B is written as "\x1b".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

} // namespace

std::string escapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        // Printable ASCII is copied as it is; DEL (0x7F) and the C0 controls fall through to the
        // checks below.
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
            ++at;
            continue;
        }
        if (b == '\n' || b == '\r' || b == '\t') {
            out += b == '\n' ? "\\n" : b == '\r' ? "\\r" : "\\t";
            ++at;
            continue;
        }
        // A byte below 0x80 that gets here is a control and gets length 0, so it is written as a
        // hex escape.
        const std::size_t length = b >= 0x80 ? utf8SequenceAt(text, at) : 0;
        // U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls: a terminal may act on them as
        // on ESC sequences.
        const bool c1Control = length == 2 && b == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
        if (length == 0 || c1Control) {
            const std::size_t count = c1Control ? 2 : 1;
            for (std::size_t i = 0; i < count; ++i)
                appendHexEscape(out, static_cast<unsigned char>(text[at + i]));
            // Both bytes of a C1 control are escaped and skipped together, so its second byte is
            // never read as the start of a new sequence.
            at += count;
            continue;
        }
        // A valid multi-byte sequence is copied whole, so non-ASCII names print unchanged.
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

} // namespace platform
