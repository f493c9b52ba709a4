/*
 * Checks the format registry that buildFormatRegistry produces. It covers the input table, the
 * output rows with their FreeImage ids and bit-depth lists, and the accepted input extensions. It
 * also covers the automatic depth choice and the choice lists that dialogs show. Most tests read
 * one shared registry through registry(). The test that rebuilds the accepted list builds its own
 * copy so the shared one stays unchanged. Every lookup is by exact string, so upper-case, empty
 * and padded extensions are all expected to miss.
 */
#include "engine/output/format_registry.h"

#include "settings/conversion_settings.h"

#include <FreeImage.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using engine::buildFormatRegistry;
using engine::FormatRegistry;
using ::testing::ElementsAre;

// The function-local static is built on the first call and then reused by every test. Tests must
// not change it.
const FormatRegistry& registry()
{
    static const FormatRegistry r = buildFormatRegistry();
    return r;
}

TEST(FormatRegistry, InputTableHoldsEveryExtensionOnceInLowerCase)
{
    const auto& inputs = registry().inputs;
    EXPECT_EQ(inputs.size(), 87u); // the 79 of the older table, then 8 extensions of newer cameras
    std::set<std::string> extensions, formats;
    for (const auto& row : inputs) {
        SCOPED_TRACE(row.extension);
        // std::set::insert returns false in second when the extension is already present, so a
        // repeated row fails here and names the offending extension.
        EXPECT_TRUE(extensions.insert(row.extension).second) << "listed twice";
        // Lookups compare exact strings, so any capital letter in the table would make that row
        // unreachable. The "NEF" lookup below shows a capitalised query finds nothing.
        EXPECT_TRUE(std::none_of(row.extension.begin(), row.extension.end(), ::isupper));
        EXPECT_FALSE(row.description.empty());
        formats.insert(row.format);
    }
    // The 87 rows fall into 16 distinct format names, so many extensions share one format.
    EXPECT_EQ(formats.size(), 16u);

    // "apm" maps to the "wmf" format, so an extension and its format name need not match.
    const auto* apm = engine::findInputExtension(registry(), "apm");
    ASSERT_NE(apm, nullptr);
    EXPECT_EQ(apm->format, "wmf");
    EXPECT_EQ(apm->description, "Aldus Placeable Metafile");
    EXPECT_EQ(engine::findInputExtension(registry(), "NEF"), nullptr);
}

TEST(FormatRegistry, OutputIdsAreFreeImageFormats)
{
    struct Case {
        const char* ext;
        int fif;
    };
    const Case cases[] = {
        {"bmp", FIF_BMP},
        {"exr", FIF_EXR},
        {"gif", FIF_GIF},
        {"hdr", FIF_HDR},
        {"ico", FIF_ICO},
        {"j2k", FIF_J2K},
        {"jng", FIF_JNG},
        {"jp2", FIF_JP2},
        {"jpg", FIF_JPEG},
        {"jxr", FIF_JXR},
        {"pbm", FIF_PBM},
        {"pfm", FIF_PFM},
        {"pgm", FIF_PGM},
        {"png", FIF_PNG},
        {"ppm", FIF_PPM},
        {"tga", FIF_TARGA},
        {"tiff", FIF_TIFF},
        {"wbmp", FIF_WBMP},
        {"webp", FIF_WEBP},
        {"xpm", FIF_XPM},
        // The short TIFF name the output list offers, and the formats with writers of their own.
        {"tif", FIF_TIFF},
        {"avif", engine::kAvifFormatId},
        {"jxl", engine::kJxlFormatId},
    };
    // The counts must match, so an output row added to the registry without a case here makes this
    // test fail.
    ASSERT_EQ(registry().outputs.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(engine::outputFormatId(registry(), c.ext), static_cast<int>(c.fif));
    }
    // Formats with settings but no output row can never be chosen.
    for (const char* ext : {"dds", "pcx", "psd", "JPG", ""}) {
        SCOPED_TRACE(ext);
        EXPECT_EQ(engine::findOutputFormat(registry(), ext), nullptr);
        EXPECT_EQ(engine::outputFormatId(registry(), ext), -1);
    }
}

TEST(FormatRegistry, BitDepthListsAreAscendingAndMatchTheirText)
{
    EXPECT_EQ(engine::outputBitDepths(registry(), "jpg"), "8,24");
    EXPECT_EQ(engine::outputBitDepths(registry(), "tiff"), "1,4,8,24,32,48,96");
    EXPECT_EQ(engine::outputDescription(registry(), "webp"), "Google WebP Image Format");
    // For every output row, the numeric depths and the text form must agree. For example, {8,24}
    // must read "8,24".
    for (const auto& row : registry().outputs) {
        SCOPED_TRACE(row.extension);
        ASSERT_FALSE(row.depths.empty());
        EXPECT_TRUE(std::is_sorted(row.depths.begin(), row.depths.end()));
        std::string joined;
        // The comma goes before every number but the first, because joined is still empty only for
        // the first one.
        for (int d : row.depths)
            joined += (joined.empty() ? "" : ",") + std::to_string(d);
        EXPECT_EQ(joined, row.bitDepths);
    }
}

TEST(FormatRegistry, AcceptsOnlyTheLowerCaseExtensionsOfTheEditionFormats)
{
    const auto& accepted = registry().acceptedInputExtensions;
    // The 56 accepted extensions are the 48 older camera extensions plus the 8 newer ones checked
    // in the next test.
    EXPECT_EQ(accepted.size(), 56u);
    for (const auto& ext : accepted) {
        const auto* row = engine::findInputExtension(registry(), ext);
        ASSERT_NE(row, nullptr) << ext;
        // Each accepted extension belongs to the format that heads settings::inputFormatList().
        // The camera test below shows that format as "raw".
        EXPECT_EQ(row->format, settings::inputFormatList().front()) << ext;
    }
    // The caller lower-cases first: "Photo.NEF" is accepted as "nef", never as "NEF".
    EXPECT_TRUE(engine::isAcceptedInput(registry(), "nef"));
    EXPECT_FALSE(engine::isAcceptedInput(registry(), "NEF"));
    for (const char* ext : {"raw", "3fr", "cine", "x3f", "rwl"})
        EXPECT_TRUE(engine::isAcceptedInput(registry(), ext)) << ext;
    // jpg is a known input format, but not one this edition offers.
    for (const char* ext : {"jpg", "tif", "png", "", "ne", "nef "})
        EXPECT_FALSE(engine::isAcceptedInput(registry(), ext)) << ext;
}

TEST(FormatRegistry, NewerCameraExtensionsComeAfterTheOlderListAndChangeNoneOfIt)
{
    // The older list, in its order: the dialogs' patterns and every text drawn from it keep it.
    const std::vector<std::string> older = {
        "raw",  "raw1", "raw2", "3fr", "arw", "sr2", "srf", "bay", "bmq", "cap", "iiq", "eip",
        "cine", "cr2",  "crw",  "cs1", "dc2", "dcr", "drf", "dsc", "k25", "kc2", "kdc", "dcs",
        "dng",  "erf",  "fff",  "ia",  "sti", "mdc", "mrw", "mef", "mos", "nef", "nrw", "orf",
        "pef",  "ptx",  "pxn",  "qtk", "raf", "rdc", "rw2", "rwz", "x3f", "ari", "r3d", "rwl"};
    const std::vector<std::string> newer = {"cr3", "crm", "crn", "srw", "gpr", "ori", "arq", "nefx"};
    const auto& accepted = registry().acceptedInputExtensions;
    ASSERT_EQ(accepted.size(), older.size() + newer.size());
    // Both the content and the order are checked: older entries first, then newer ones starting at
    // index 48.
    EXPECT_TRUE(std::equal(older.begin(), older.end(), accepted.begin()));
    EXPECT_TRUE(std::equal(newer.begin(), newer.end(), accepted.begin() + older.size()));

    struct Case {
        const char* ext;
        const char* description;
    };
    // "cr2" and "rwl" come from the older list. They are checked alongside the newer ones to
    // confirm the appended rows did not disturb them.
    const Case cases[] = {
        {"cr3", "Canon Camera RAW Image"}, {"crm", "Canon Camera RAW Image"},
        {"crn", "Canon Camera RAW Image"}, {"srw", "Samsung Camera RAW Image"},
        {"gpr", "GoPro RAW Image"},        {"ori", "Olympus Camera RAW Image"},
        {"arq", "Sony Camera RAW Image"},  {"nefx", "Nikon Camera RAW Image"},
        {"cr2", "Canon Camera RAW Image"}, {"rwl", "Leica Camera RAW Image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const auto* row = engine::findInputExtension(registry(), c.ext);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->format, "raw");
        EXPECT_EQ(row->description, c.description);
        EXPECT_TRUE(engine::isAcceptedInput(registry(), c.ext));
    }
}

TEST(FormatRegistry, AcceptedListFollowsTheInputFormatList)
{
    // The test builds a private registry because rebuildAcceptedExtensions changes the registry it
    // is given.
    FormatRegistry r = buildFormatRegistry();
    // The empty entry adds nothing. "jpg" contributes four extensions and "tga" two, in the order
    // ElementsAre expects, and the earlier camera extensions are gone.
    engine::rebuildAcceptedExtensions(r, {"", "jpg", "tga"});
    EXPECT_THAT(r.acceptedInputExtensions, ElementsAre("jpg", "jpeg", "jpe", "jif", "tga", "targa"));
    EXPECT_TRUE(engine::isAcceptedInput(r, "jpeg"));
    EXPECT_FALSE(engine::isAcceptedInput(r, "nef"));

    // An empty format list leaves no extension accepted at all.
    engine::rebuildAcceptedExtensions(r, {});
    EXPECT_TRUE(r.acceptedInputExtensions.empty());
}

TEST(FormatRegistry, AutomaticDepthTakesFirstAllowedDepthAtLeastTheSource)
{
    struct Case {
        const char* ext;
        int source;
        int expected;
    };
    // The expected depth is the first listed depth at or above the source. For jpg, with depths 8
    // and 24, a source of 1 gives 8 and a source of 24 gives 24. When no depth is large enough,
    // these cases expect the highest listed depth: jpg 48→24, png 96→48, gif 24→8.
    const Case cases[] = {
        {"jpg", 48, 24}, {"jpg", 8, 8},   {"jpg", 1, 8},    {"jpg", 24, 24}, {"png", 24, 24},
        {"png", 16, 24}, {"png", 96, 48}, {"tiff", 48, 48}, {"bmp", 96, 32}, {"gif", 24, 8},
        {"exr", 8, 96},  {"dds", 24, 24}, // no output row: the source depth stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " from " + std::to_string(c.source));
        EXPECT_EQ(engine::automaticBitDepth(registry(), c.ext, c.source), c.expected);
    }
}

TEST(FormatRegistry, OutputChoicesOfThisEditionStartWithJpg)
{
    // This edition's output list gives six choices, with jpg at index 0.
    const auto choices = engine::outputChoices(registry(), settings::outputFormatList());
    ASSERT_EQ(choices.size(), 6u);
    EXPECT_EQ(choices[0].extension, "jpg");
    EXPECT_EQ(choices[0].text, "JPG (JPEG File Format)");
    EXPECT_EQ(choices[2].text, "TIF (Tagged Image File Format)");
    EXPECT_EQ(choices[4].text, "AVIF (AV1 Image File Format)");
    EXPECT_EQ(choices[5].text, "JXL (JPEG XL Image)");
    EXPECT_EQ(engine::selectedOutputChoice(choices, "webp"), 3u);
    EXPECT_EQ(engine::selectedOutputChoice(choices, "jpg"), 0u);
    // With false, the text is only the upper-case extension, without the description in brackets.
    EXPECT_EQ(engine::outputChoiceText(registry(), "jpg", false), "JPG");

    // Empty names are skipped, so four names give three choices, and "tiff" keeps its own spelling
    // in the text.
    const auto wider = engine::outputChoices(registry(), {"jpg", "", "png", "tiff"});
    ASSERT_EQ(wider.size(), 3u);
    EXPECT_EQ(wider[2].text, "TIFF (Tagged Image File Format)");
    EXPECT_EQ(engine::selectedOutputChoice(wider, "tiff"), 2u);
    EXPECT_EQ(engine::selectedOutputChoice(wider, "gif"), 0u); // not offered: the first is selected
    // An empty choice list also yields index 0.
    EXPECT_EQ(engine::selectedOutputChoice({}, "jpg"), 0u);

    // Input choices are the upper-cased names, with empty entries dropped.
    EXPECT_THAT(engine::inputChoices({"raw", "", "tiff"}), ElementsAre("RAW", "TIFF"));
}

} // namespace
