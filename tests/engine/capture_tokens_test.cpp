/*
 * Checks three things: that the capture tokens (the `%c…` family) expand from a CaptureInfo in
 * filename masks and watermark text, next to the clock tokens; that readCaptureInfo takes date,
 * sub-seconds, model and serial from a file's Exif, or else from its modification time; and that
 * parseExifDate refuses blank or impossible dates. The first test passes one fixed CaptureInfo and
 * one fixed clock moment to expandTokens through a TokenSource. The second writes real Exif with
 * Exiv2, then builds a TokenSource with no CaptureInfo, so the expected name can only come from
 * reading the input file itself.
 */
#include "engine/output/capture_info.h"
#include "engine/run/naming.h"
#include "support/cli_program_runner.h"

// Exiv2 0.27 hands images out as std::auto_ptr, deprecated in the language we build with.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Builds the capture every token case expands against. EXPECT_TRUE reports a failed date parse in
// whichever test calls this, instead of letting `when` stay zeroed without notice.
engine::CaptureInfo capture()
{
    engine::CaptureInfo c;
    EXPECT_TRUE(engine::parseExifDate("2023:07:04 09:05:03", c.when));
    c.milliseconds = 450;
    c.model = "ILCE-7M3";
    // The slash is kept on purpose: the mask case expects it back as an underscore ("0042_7").
    c.serial = "0042/7";
    c.fromMetadata = true;
    return c;
}

// One case: the text, the mode it is expanded in, and the exact string it must become.
struct TokenCase {
    std::string text;
    engine::TokenMode mode;
    std::string expected;
};

TEST(CaptureTokens, ExpandInMasksAndWatermarksBesideTheClockTokens)
{
    engine::ConversionJob job;
    job.outputExtension = "jpg";
    engine::CurrentImage current;
    current.inputPath = "/in/DSC01.ARW";
    const engine::NamingCounters counters;
    const engine::CaptureInfo c = capture();
    // The clock's tokens read this moment: 2001-02-03 04:05:06 local time.
    std::tm clock{};
    // tm_year counts from 1900 and tm_mon from 0, so 101 and 1 mean 2001 and February. tm_isdst -1
    // lets mktime choose daylight saving, so the wall time stays 04:05:06.
    clock.tm_year = 101;
    clock.tm_mon = 1;
    clock.tm_mday = 3;
    clock.tm_hour = 4;
    clock.tm_min = 5;
    clock.tm_sec = 6;
    clock.tm_isdst = -1;
    // The clock tokens (%yyyy%, %hh%, …) read the mktime value, and the %c tokens read `c`. The
    // third case, "20010203-20230704", shows each family reading its own source.
    const engine::TokenSource src{job, current, counters, std::mktime(&clock), &c};
    using M = engine::TokenMode;
    // Uppercase %CYYYY% and %cMODEL% expand like their lowercase forms. %cfff% gives the 450
    // milliseconds. "%c%", which has no field name, is left as written.
    const TokenCase cases[] = {
        {"%cyyyy%-%cmm%-%cdd%_%chh%%cii%%css%.%ext%", M::FilenameMask, "2023-07-04_090503.jpg"},
        {"%CYYYY%%cfff%_%filename%", M::FilenameMask, "2023450_DSC01"},
        {"%yyyy%%mm%%dd%-%cyyyy%%cmm%%cdd%", M::FilenameMask, "20010203-20230704"},
        {"%hh%%ii%%ss% %chh%%cii%%css%", M::FilenameMask, "040506 090503"},
        {"%cmodel%_%cserial%", M::FilenameMask, "ILCE-7M3_0042_7"},
        {"Shot on %cMODEL% at %chh%:%cii%", M::WatermarkText, "Shot on ILCE-7M3 at 09:05"},
        {"100%cmm", M::WatermarkText, "100%cmm"}, // one "%": the text stands
        {"%c%", M::FilenameMask, "%c%"},
    };
    for (const TokenCase& t : cases) {
        SCOPED_TRACE(t.text);
        EXPECT_EQ(engine::expandTokens(t.text, t.mode, src), t.expected);
    }
}

// SubSecTimeOriginal "07" is expected as 70 ms, i.e. read as the fraction 0.07 s, not as 7 ms.
TEST(CaptureTokens, ComeFromTheFilesExifOrElseItsTime)
{
    clitest::TempFolder dir;
    const std::string dated = dir / "dated.dng";
    const std::string plain = dir / "plain.dng";
    clitest::writeDng(dated);
    clitest::writeFile(plain, "no metadata Exiv2 can read");
    {
        // The inner scope closes the Exiv2 image before readCaptureInfo opens the same file.
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(dated);
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = "2019:12:31 23:59:58";
        exif["Exif.Photo.SubSecTimeOriginal"] = "07";
        exif["Exif.Image.Model"] = "Test Body";
        exif["Exif.Photo.BodySerialNumber"] = "SN123";
        image->setExifData(exif);
        image->writeMetadata();
    }
    const engine::CaptureInfo fromExif = engine::readCaptureInfo(dated);
    EXPECT_TRUE(fromExif.fromMetadata);
    // 119 and 11 are 2019 and December, under the same tm offsets as above.
    EXPECT_EQ(fromExif.when.tm_year, 119);
    EXPECT_EQ(fromExif.when.tm_mon, 11);
    EXPECT_EQ(fromExif.when.tm_mday, 31);
    EXPECT_EQ(fromExif.when.tm_hour, 23);
    EXPECT_EQ(fromExif.when.tm_sec, 58);
    EXPECT_EQ(fromExif.milliseconds, 70);
    EXPECT_EQ(fromExif.model, "Test Body");
    EXPECT_EQ(fromExif.serial, "SN123");

    // No capture date: the file's modification time, in local time.
    std::tm stamp{};
    stamp.tm_year = 110;
    stamp.tm_mon = 4;
    stamp.tm_mday = 6;
    stamp.tm_hour = 7;
    stamp.tm_min = 8;
    stamp.tm_sec = 9;
    stamp.tm_isdst = -1;
    // times[0] is the access time, left alone by UTIME_OMIT. times[1] sets the modification time
    // to 2010-05-06 07:08:09 local, so getting those fields back shows the fallback converts in
    // local time.
    timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = std::mktime(&stamp);
    ASSERT_EQ(::utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);
    const engine::CaptureInfo fromFile = engine::readCaptureInfo(plain);
    EXPECT_FALSE(fromFile.fromMetadata);
    EXPECT_EQ(fromFile.when.tm_year, 110);
    EXPECT_EQ(fromFile.when.tm_mday, 6);
    EXPECT_EQ(fromFile.when.tm_min, 8);

    engine::ConversionJob job;
    job.outputExtension = "jpg";
    engine::CurrentImage current;
    current.inputPath = dated;
    const engine::NamingCounters counters;
    // No CaptureInfo pointer is given, yet the expected name carries dated.dng's Exif date and
    // model, so expansion reads the capture from current.inputPath.
    EXPECT_EQ(engine::expandFilenameMask("%cyyyy%%cmm%%cdd%_%cmodel%.%ext%",
                                         engine::TokenSource{job, current, counters}),
              "20191231_Test Body.jpg");
}

// Refused: an all-zero date, a blank one, month 13, and a date without a time. An ISO-8601 form
// with dashes and a T is accepted.
TEST(CaptureTokens, ExifDatesOfCamerasWithoutAClockAreNoDates)
{
    std::tm when{};
    for (const char* text :
         {"0000:00:00 00:00:00", "    :  :     :  :  ", "2020:13:01 00:00:00", "2020:01:01"})
        EXPECT_FALSE(engine::parseExifDate(text, when)) << text;
    EXPECT_TRUE(engine::parseExifDate("2020-01-02T03:04:05", when));
}

} // namespace
