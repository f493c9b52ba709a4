// Saving a finished picture: every write step is checked, a failed save names its reason and
// leaves the previous output as it was, and the metadata copy follows the format and save mode.
#include "engine/output/saving.h"

#include "platform/stop_request.h"
#include "settings/vocabulary.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/fault_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using engine::Bitmap;
using engine::Failure;
using engine::FailureKind;
using engine_fixtures::ConversionRun;
using engine_fixtures::metadataValue;
using faults::fileBytes;
using faults::temporaryFilesIn;
using filelist_fixtures::TempFolder;

// A picture of noise: its JPEG at quality 95 is several hundred KB, larger than every limit below.
Bitmap noisePicture()
{
    Bitmap image(FreeImage_Allocate(480, 360, 24));
    std::uint32_t state = 12345;
    for (unsigned y = 0; y < 360; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), static_cast<int>(y));
        for (unsigned x = 0; x < 480 * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = static_cast<BYTE>(state >> 24);
        }
    }
    return image;
}

// Every failure of the disk under a save: the reason with the system's words, the previous
// output byte for byte, no temporary file. The source carries metadata, so the metadata copy
// runs too.
TEST(SaveImage, AFailedWriteFailsTheFileAndKeepsThePreviousOutput)
{
    TempFolder in;
    const std::string source = in / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(source, {}));
    const Bitmap picture = noisePicture();
    const std::string good = "\xFF\xD8 the previous good output \xFF\xD9";

    struct Case {
        const char* name;
        std::string reason;
        // Saves as `output` (holding the good file) with the fault in place; sets `skipped` when
        // the machine cannot set the fault up.
        std::function<Failure(const fs::path& output, bool& skipped)> save;
    };
    const auto saveAs = [&](const fs::path& output) {
        return engine::saveImage(picture.get(), FIF_JPEG, 95, output.string(), source);
    };
    // A 1 MiB file system holding the good output, with the given room left; then the save.
    const auto onScratchDisk = [&](const fs::path& output, bool& skipped, std::uint64_t room, bool readOnly) {
        faults::ScratchMount disk(1024 * 1024);
        const fs::path inside = disk.path() / output.filename();
        if (!disk.mounted() || !fs::copy_file(output, inside) || !faults::fillLeaving(disk.path(), room) ||
            (readOnly && !disk.makeReadOnly())) {
            skipped = true;
            return Failure{};
        }
        const Failure failure = saveAs(inside);
        EXPECT_TRUE(fileBytes(inside) == good) << "the previous output changed";
        EXPECT_TRUE(temporaryFilesIn(disk.path()).empty());
        return failure;
    };
    const Case cases[] = {
        {"file size limit of 80 KiB", "cannot write: file too large for the size limit",
         [&](const fs::path& output, bool&) {
             const faults::FileSizeLimit limit(80 * 1024);
             return saveAs(output);
         }},
        {"disk full: 20 pages free", "cannot write: No space left on device",
         [&](const fs::path& output, bool& skipped) {
             return onScratchDisk(output, skipped, 20 * 4096, false);
         }},
        {"read-only file system", "cannot write: Read-only file system",
         [&](const fs::path& output, bool& skipped) {
             return onScratchDisk(output, skipped, 512 * 1024, true);
         }},
        {"output folder gone", "cannot write: No such file or directory",
         [&](const fs::path& output, bool&) { return saveAs(output.parent_path() / "gone" / "photo.jpg"); }},
        {"stop requested during the save", "interrupted",
         [&](const fs::path& output, bool&) {
             platform::requestStop();
             const Failure failure = saveAs(output);
             platform::clearStopRequest();
             return failure;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder out;
        const std::string output = out.write("photo.jpg", good);
        bool skipped = false;
        const Failure failure = c.save(output, skipped);
        if (skipped) {
            std::cout << "[ SKIPPED  ] " << c.name << ": this machine cannot set it up\n";
            continue;
        }
        EXPECT_EQ(engine::describe(failure), c.reason);
        EXPECT_TRUE(fileBytes(output) == good) << "the previous output changed";
        EXPECT_TRUE(temporaryFilesIn(out.path()).empty());
    }

    // Without a fault the same save replaces the good output with a complete JPEG.
    TempFolder out;
    const std::string output = out.write("photo.jpg", good);
    EXPECT_TRUE(saveAs(output).ok());
    EXPECT_TRUE(faults::isCompleteJpeg(fileBytes(output)));
    EXPECT_GT(fileBytes(output).size(), 100u * 1024);
    EXPECT_EQ(metadataValue(output, "Exif.Image.Make"), "Pixelvane");
}

TEST(SaveImage, RefusalsNameTheirReason)
{
    TempFolder dir;
    const std::string source = dir / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(source, {}));
    const Bitmap picture = noisePicture();
    EXPECT_EQ(engine::saveImage(picture.get(), FIF_JPEG, 95, source, source).kind,
              FailureKind::ReplacesInput);
    // JPEG holds no 32-bit pictures: the encoder refuses and nothing is written.
    const Bitmap withAlpha(FreeImage_ConvertTo32Bits(picture.get()));
    EXPECT_EQ(engine::saveImage(withAlpha.get(), FIF_JPEG, 95, dir / "a.jpg", source).kind,
              FailureKind::EncodingFailed);
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

// Encoded ahead and written later under its name (several workers), a file is the one saveImage
// writes, byte for byte, metadata included; and the refusals come in saveImage's order: the input
// itself as the output before the encoder's failure, which it reports instead of writing.
TEST(SaveImage, EncodedAheadWritesTheSameFileAndRefusesInTheSameOrder)
{
    TempFolder dir;
    const std::string source = dir / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(source, {}));
    const Bitmap picture = noisePicture();
    for (const int flags : {95 | JPEG_SUBSAMPLING_420, 80 | JPEG_PROGRESSIVE, 90 | JPEG_BASELINE}) {
        SCOPED_TRACE(flags);
        ASSERT_TRUE(engine::saveImage(picture.get(), FIF_JPEG, flags, dir / "direct.jpg", source).ok());
        const engine::EncodedOutput encoded = engine::encodeOutput(picture.get(), FIF_JPEG, flags, source);
        ASSERT_TRUE(engine::saveEncoded(encoded, dir / "ahead.jpg", source).ok());
        EXPECT_EQ(fileBytes(dir / "ahead.jpg"), fileBytes(dir / "direct.jpg"));
        // The bytes stay for a second write (a later turn never finds them gone).
        ASSERT_TRUE(engine::saveEncoded(encoded, dir / "again.jpg", source).ok());
        EXPECT_EQ(fileBytes(dir / "again.jpg"), fileBytes(dir / "direct.jpg"));
    }

    const Bitmap withAlpha(FreeImage_ConvertTo32Bits(picture.get()));
    const engine::EncodedOutput refused = engine::encodeOutput(withAlpha.get(), FIF_JPEG, 95, source);
    EXPECT_EQ(engine::saveEncoded(refused, source, source).kind, FailureKind::ReplacesInput);
    EXPECT_EQ(engine::saveEncoded(refused, dir / "a.jpg", source).kind, FailureKind::EncodingFailed);
    EXPECT_EQ(
        engine::saveEncoded(engine::encodeOutput(nullptr, FIF_JPEG, 95, source), dir / "b.jpg", source).kind,
        FailureKind::EncodingFailed);
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_FALSE(fs::exists(dir / "b.jpg"));
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

// The marker-free baseline JPEG ("simple") carries no metadata at all; every other mode and the
// other formats Exiv2 can write get the source's.
TEST(SaveImage, MetadataFollowsTheFormatAndTheJpegSaveMode)
{
    TempFolder in;
    const std::string raw = in / "photo.dng";
    ASSERT_TRUE(fixtures::writeTestDng(raw, {}));
    struct Case {
        const char* extension;
        int jpgSaveAs;
        bool withMetadata;
    };
    for (const Case c : {Case{"jpg", 0, true}, Case{"jpg", 1, false}, Case{"jpg", 2, true},
                         Case{"jpg", 3, true}, Case{"png", 0, true}, Case{"tiff", 0, true}}) {
        SCOPED_TRACE(std::string(c.extension) + " save mode " + std::to_string(c.jpgSaveAs));
        TempFolder out;
        ConversionRun run(out.path());
        run.job.outputExtension = c.extension;
        run.job.outputFormatId = engine::outputFormatId(run.registry, c.extension);
        run.settings.output.jpgSaveAs = settings::valueOfCode<settings::JpegSaveAs>(c.jpgSaveAs);
        run.files = {{raw, ""}};
        ASSERT_EQ(run.convert(), 1);
        const std::string written = out / (std::string("photo.") + c.extension);
        ASSERT_TRUE(engine_fixtures::decodeFile(written));
        EXPECT_EQ(metadataValue(written, "Exif.Image.Make"), c.withMetadata ? "Pixelvane" : "");
        EXPECT_EQ(metadataValue(written, "Exif.Photo.DateTimeOriginal"),
                  c.withMetadata ? "2024:05:17 10:30:00" : "");
        if (!c.withMetadata) {
            // Not even an empty block: no APP1 marker (EXIF, XMP) in the file.
            EXPECT_EQ(fileBytes(written).find("\xFF\xE1"), std::string::npos);
        }
    }
}

} // namespace
