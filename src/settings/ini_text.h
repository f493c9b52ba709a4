// The INI text form shared by config.ini and profile files: a tolerant reader for hand-edited
// files and the exact value forms the writer uses. Knows nothing of the settings record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace settings::ini {

struct Entry {
    std::string key;   // as written, trailing blanks removed
    std::string value; // as written, leading and trailing blanks removed
};

struct Group {
    std::string name; // as written between "[" and "]"
    std::vector<Entry> entries;
};

// A parsed INI text. Lookups ignore ASCII letter case; when a group name occurs twice only the
// first group counts, and within a group the first occurrence of a key counts.
class Document {
  public:
    // Parses raw file bytes: UTF-8 after a byte-order mark, otherwise Latin-1. Never fails;
    // lines that mean nothing (comments, key lines before the first group) are dropped.
    static Document parse(std::string_view bytes);

    // The first group of that name, or null.
    const Group* findGroup(std::string_view name) const;
    // The value of the first `key` in the first group `group`, or null when either is absent.
    const std::string* findValue(std::string_view group, std::string_view key) const;

    const std::vector<Group>& groups() const { return m_groups; }

  private:
    std::vector<Group> m_groups;
};

// The first entry of `key` in `group`, or null.
const Entry* findEntry(const Group& group, std::string_view key);

// File bytes as UTF-8 text: the byte-order mark is dropped; without one, bytes are Latin-1.
std::string decodeFileBytes(std::string_view bytes);

using platform::trimBlanks; // spaces and TABs at both ends

// Settings files hold plain decimal integers and the real forms formatReal() writes: the
// program's shared readers of both (platform/text.h).
using platform::parseInteger;
using platform::parseReal;

// Fixed point with six decimals ("1.000000"), or "+Infinity", "-Infinity", "NaN".
std::string formatReal(float value);
// The text with every CR and LF turned into a space, so it cannot break its line.
std::string singleLine(std::string_view text);

} // namespace settings::ini
