/*
 * Reads settings-file bytes into an ordered list of named groups of key/value entries and looks
 * values up without regard to case. parse first turns the bytes into UTF-8 with decodeFileBytes,
 * then splits lines, skips blank and ';' lines, opens a group at each '[' line and adds key lines
 * to the latest group. findValue chains findGroup and findEntry; each returns the first match, so
 * a repeated group or key name later in the file is never found. formatReal and singleLine shape
 * values for writing.
 */
#include "settings/ini_text.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>

namespace settings::ini {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Splits "key = value" at the first "="; a line without one is a key with an empty value.
Entry keyLine(std::string_view line)
{
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return Entry{std::string(platform::trimBlanksRight(line)), {}};
    return Entry{std::string(platform::trimBlanksRight(line.substr(0, eq))),
                 std::string(platform::trimBlanks(line.substr(eq + 1)))};
}

} // namespace

std::string decodeFileBytes(std::string_view bytes)
{
    // With the mark present, the rest is taken as UTF-8 without checking it.
    if (bytes.starts_with(kByteOrderMark)) return std::string(bytes.substr(kByteOrderMark.size()));
    // Older files are Latin-1. A file saved by a present-day editor is UTF-8 without a mark;
    // Latin-1 text almost never forms valid multi-byte UTF-8, so valid UTF-8 is taken as such.
    if (platform::isValidUtf8(bytes)) return std::string(bytes);
    return platform::latin1ToUtf8(bytes);
}

Document Document::parse(std::string_view bytes)
{
    const std::string text = decodeFileBytes(bytes);
    Document doc;
    // The pointer is reset to back() right after each push_back, so growth of m_groups never
    // leaves it pointing at an old element.
    Group* current = nullptr; // key lines before the first group belong nowhere

    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !isLineBreak(rest[end]))
            ++end;
        // Only the left is trimmed here; keyLine trims the key's right side and both sides of the
        // value.
        const std::string_view line = platform::trimBlanksLeft(rest.substr(0, end));
        rest.remove_prefix(end);
        // A whole run of CR and LF is consumed at once, so CRLF endings and empty lines cost one
        // pass.
        while (!rest.empty() && isLineBreak(rest.front()))
            rest.remove_prefix(1);

        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::string_view inner = line.substr(1);
            // Without ']' the name runs to the line's end ("[Input" names "Input"); anything after
            // ']' is ignored.
            const std::size_t close = inner.find(']');
            doc.m_groups.push_back(Group{std::string(inner.substr(0, close)), {}});
            current = &doc.m_groups.back();
            continue;
        }
        // Key lines before the first group header are dropped.
        if (current != nullptr) current->entries.push_back(keyLine(line));
    }
    return doc;
}

const Group* Document::findGroup(std::string_view name) const
{
    for (const Group& g : m_groups) {
        if (platform::equalsIgnoreCase(g.name, name)) return &g;
    }
    return nullptr;
}

const std::string* Document::findValue(std::string_view group, std::string_view key) const
{
    const Group* g = findGroup(group);
    if (g == nullptr) return nullptr;
    const Entry* e = findEntry(*g, key);
    return e != nullptr ? &e->value : nullptr;
}

const Entry* findEntry(const Group& group, std::string_view key)
{
    for (const Entry& e : group.entries) {
        if (platform::equalsIgnoreCase(e.key, key)) return &e;
    }
    return nullptr;
}

std::string formatReal(float value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Infinity" : "-Infinity";
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    // Six fixed decimals: 1.0f is written "1.000000". If to_chars fails, the result is empty.
    return std::string(buffer, r.ec == std::errc{} ? r.ptr : buffer);
}

std::string singleLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Each break becomes its own space, so "a\r\nb" becomes "a  b" and the value stays on one
        // line of the file.
        if (isLineBreak(c)) c = ' ';
    }
    return out;
}

} // namespace settings::ini
