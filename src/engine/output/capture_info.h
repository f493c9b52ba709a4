// When and with what a photo was taken, from the metadata in its file (read with Exiv2 from the
// headers: the picture is not decoded): the capture date and time, the camera model and the
// body's serial number. The naming tokens %cyyyy% ... %cserial% show them.
#pragma once

#include <ctime>
#include <string>

namespace engine {

struct CaptureInfo {
    std::tm when{};            // calendar date and clock time of the capture, as the camera recorded it
    int milliseconds = 0;      // 0..999, from the sub-second tag
    std::string model;         // empty when not recorded
    std::string serial;        // empty when not recorded
    bool fromMetadata = false; // false: `when` is the file's modification time in local time
};

// The capture data of the file at `path`: EXIF DateTimeOriginal (else DateTimeDigitized, else the
// picture's DateTime) with SubSecTimeOriginal, Model (else the DNG's
// UniqueCameraModel), BodySerialNumber (else the DNG or maker note
// serial). Without a date (or when the file cannot be read) the date and time are those of the
// file's modification time in local time, to the millisecond. Never fails.
[[nodiscard]] CaptureInfo readCaptureInfo(const std::string& path) noexcept;

// "YYYY:MM:DD HH:MM:SS" (what EXIF writes; "-" and "T" separators are taken too) as a calendar
// time; false when the text is no such date (a camera without a clock writes zeros or blanks).
[[nodiscard]] bool parseExifDate(const std::string& text, std::tm& when);

} // namespace engine
