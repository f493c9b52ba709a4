// Writer of a synthetic Canon CR3 for tests: the ISO base media container Canon's bodies write
// since 2018 ('crx ' brand; a moov box whose Canon uuid box holds the CNCV version text and the
// CMT1 TIFF directory with Make and Model; one video track whose sample description is a CRAW
// entry with its CMP1 image header; the embedded preview's uuid box; the mdat box with the
// sensor data), with the sizes of a real body's file. The sensor data is zeros, so no complete
// file of it decodes; what the tests use is a prefix of it, as an interrupted copy leaves one.
#pragma once

#include <cstdint>
#include <string>

namespace fixtures {

struct TestCr3Options {
    std::string model = "Canon EOS R5"; // the CMT1 directory's Model (Make is "Canon")
    std::uint32_t width = 8192;         // the sensor data's size (CMP1), even
    std::uint32_t height = 5464;
    std::uint32_t tileWidth = 4096; // two tile columns, as the EOS R5 writes
    std::uint32_t previewBytes = 600 * 1024;
    // Only the file's first `cut` bytes are written; 0: the whole file (the sensor data, 14 bits
    // a sample, as zeros).
    std::uint64_t cut = 0;
};

// The bytes of the file (its first `options.cut` bytes when that is set).
[[nodiscard]] std::string makeTestCr3(const TestCr3Options& options = {});

// Writes makeTestCr3 to `path`; false when it cannot be written.
bool writeTestCr3(const std::string& path, const TestCr3Options& options = {});

} // namespace fixtures
