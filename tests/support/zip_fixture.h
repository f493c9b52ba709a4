// Zip archives for the icon-set tests, written with libarchive: entries by name and content,
// stored or deflated, with a fixed time so the same entries give the same bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Writes `entries` in order to a zip archive at `path` (replaced when it exists); deflated unless
// `stored`. False when the archive cannot be written.
bool writeZip(const std::string& path, const ZipEntries& entries, bool stored = false);

// A tiny valid PNG of `side` x `side` pixels in one colour (0xRRGGBB), opaque.
[[nodiscard]] std::string solidPng(int side, unsigned rgb);

} // namespace testsupport
