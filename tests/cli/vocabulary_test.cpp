/*
 * Checks every settings choice table for unique codes and values, a code-to-value round trip both
 * ways, the settings-file text, case-insensitive console words and Preferences labels in the
 * message catalogue. `checkTable` runs once per settings key with the enum type, console
 * vocabulary and key name it is given. A second test shows that codes missing from the tables, and
 * switch numbers other than 0 and 1, are read and written back unchanged.
 */
#include "settings/vocabulary.h"

#include "catalogue/message_catalogue.h"
#include "cli/options.h"
#include "settings/settings_keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using cli::Vocabulary;

// Walks one table: every code and every value once, code <-> value both ways, the console word
// read back to its code and shown for its value, and the Preferences text in the catalogue.
template <class E> void checkTable(Vocabulary vocabulary, std::string_view field)
{
    // Being a function-local static, the catalogue is built once for each enum type the template
    // is instantiated with, not once per table row.
    static const catalogue::MessageCatalogue texts = catalogue::buildCatalogue();
    // These two sets catch a row listed twice: a failed `insert` means the code or value was
    // already seen in an earlier row.
    std::set<std::int32_t> codes;
    std::set<E> values;
    for (const settings::Choice<E>& c : settings::kChoices<E>) {
        SCOPED_TRACE(testing::Message() << field << " code " << c.code);
        EXPECT_TRUE(codes.insert(c.code).second) << "code listed twice";
        EXPECT_TRUE(values.insert(c.value).second) << "value listed twice";
        EXPECT_EQ(settings::valueOfCode<E>(c.code), c.value);
        EXPECT_EQ(settings::codeOf(c.value), c.code);
        // Comparing addresses requires `choiceOf` to return the table's own row, not a copy or
        // another row with the same value.
        EXPECT_EQ(settings::choiceOf(c.value), &c);

        // The settings file stores the code and reads it back as the value.
        settings::ConversionSettings s;
        // The `ASSERT` only ends this call to `checkTable`, so a mistyped key name fails that key
        // and the remaining keys are still checked.
        const settings::SettingsKey* key = settings::findKey(field);
        ASSERT_NE(key, nullptr);
        // Writing the decimal code and formatting it back must give the same text; for a row with
        // code 3 the file both receives and shows "3".
        settings::setFromText(s, *key, std::to_string(c.code));
        EXPECT_EQ(settings::formatValue(s, *key), std::to_string(c.code));

        // `Vocabulary::None` marks tables without console words; here that is folders history,
        // update range and UI size.
        if (vocabulary != Vocabulary::None) {
            EXPECT_EQ(settings::wordOf(c.value), c.word);
            EXPECT_EQ(cli::optionWord(vocabulary, c.code), c.word);
            // Lower-casing the word proves that `wordCode` matches without regard to case. The
            // cast to `unsigned char` keeps `std::tolower` away from negative `char` values, which
            // it does not accept.
            std::string lower(c.word);
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(cli::wordCode(vocabulary, lower), c.code);
        }
        // Rows with an empty label have no Preferences text, so only labelled rows are looked up
        // in the catalogue.
        if (!c.label.empty())
            EXPECT_NE(catalogue::lookupText(texts, "Preferences", c.label), catalogue::kNoStringError);
    }
    // The enum's values are the table's: one past the highest code is not listed.
    EXPECT_EQ(settings::choiceOf(settings::valueOfCode<E>(static_cast<std::int64_t>(codes.size()))), nullptr);
    EXPECT_EQ(*codes.rbegin() + 1, static_cast<std::int32_t>(codes.size())); // codes run 0..n-1
}

TEST(SettingVocabulary, EveryTableRoundTrips)
{
    // One enum can serve several keys, such as `Boundary` for both text and image; each key is a
    // separate field, so each is walked on its own.
    checkTable<settings::WatermarkKind>(Vocabulary::WatermarkType, "Do Watermark");
    checkTable<settings::FrameKind>(Vocabulary::FrameType, "Do Frame");
    checkTable<settings::FontStyle>(Vocabulary::FontStyle, "Font Style");
    checkTable<settings::FontEffect>(Vocabulary::FontEffect, "Font Effect");
    checkTable<settings::ResizeType>(Vocabulary::ResizeType, "Image Resize Type");
    checkTable<settings::Boundary>(Vocabulary::Boundary, "Text Boundary");
    checkTable<settings::Boundary>(Vocabulary::Boundary, "Image Boundary");
    checkTable<settings::RotationType>(Vocabulary::RotationType, "Image Rotation Type");
    checkTable<settings::Timestamp>(Vocabulary::Timestamp, "File Timestamp");
    checkTable<settings::SizeUnit>(Vocabulary::Unit, "Image Width Unit");
    checkTable<settings::SizeUnit>(Vocabulary::Unit, "Image Height Unit");
    checkTable<settings::ResizeAlgorithm>(Vocabulary::ResizeFilter, "Image Resize Algorithm");
    checkTable<settings::TextAlignment>(Vocabulary::Alignment, "Text Alignment");
    checkTable<settings::OverlayAnchor>(Vocabulary::Position, "Text Position");
    checkTable<settings::OverlayAnchor>(Vocabulary::Position, "Image Position");
    checkTable<settings::OverlaySize>(Vocabulary::SizeMode, "Text Size");
    checkTable<settings::OverlaySize>(Vocabulary::SizeMode, "Image Size");
    checkTable<settings::FoldersHistory>(Vocabulary::None, "Out Folders History");
    checkTable<settings::RawLoadAs>(Vocabulary::RawLoadMode, "RAW Load As");
    checkTable<settings::UpdateRange>(Vocabulary::None, "Update Range");
    checkTable<settings::UiSize>(Vocabulary::None, "UI Size");
    checkTable<settings::DdsLoadAs>(Vocabulary::DdsPixelOrder, "DDS Load As");
    checkTable<settings::FrameLoading>(Vocabulary::FrameChoice, "GIF Frame Loading");
    checkTable<settings::FrameLoading>(Vocabulary::FrameChoice, "ICO Frame Loading");
    checkTable<settings::FrameLoading>(Vocabulary::FrameChoice, "TIFF Frame Loading");
    checkTable<settings::RawToneMapping>(Vocabulary::ToneMapping, "RAW Tone Mapping");
    checkTable<settings::RleCompression>(Vocabulary::BmpCompression, "BMP Compression");
    checkTable<settings::RleCompression>(Vocabulary::TgaCompression, "TGA Compression");
    checkTable<settings::BmpColorTable>(Vocabulary::ColorTable, "BMP Color Table");
    checkTable<settings::ExrCompression>(Vocabulary::ExrCompression, "EXR Compression");
    checkTable<settings::JpegChroma>(Vocabulary::Chroma, "JPG Chroma");
    checkTable<settings::JpegSaveAs>(Vocabulary::JpegSaveMode, "JPG Save As");
    checkTable<settings::PngCompression>(Vocabulary::PngCompression, "PNG Compression");
    checkTable<settings::TiffCompression>(Vocabulary::TiffCompression, "TIFF Compression");
    checkTable<settings::TiffColorModel>(Vocabulary::ColorModel, "TIFF Color Model");
}

// A code no table lists, from a damaged or newer settings file, is kept and written back as read;
// a switch stored as another number than 0 or 1 is on, and written back as read while it stays on.
TEST(SettingVocabulary, UnlistedCodesAndOddSwitchNumbersSurviveTheFile)
{
    settings::ConversionSettings s;
    const settings::SettingsKey& position = *settings::findKey("Text Position");
    // 12 is a code with no row in the position table. It is still stored, so `choiceOf` finds no
    // row, `wordOf` gives an empty word and the file gets "12" back.
    settings::setFromText(s, position, "12");
    EXPECT_EQ(settings::choiceOf(s.watermark.textPlacement.position), nullptr);
    EXPECT_EQ(settings::wordOf(s.watermark.textPlacement.position), "");
    EXPECT_EQ(settings::formatValue(s, position), "12");

    // The 32-bit codes keep all 32 bits. The pipeline's own half-size request is no setting.
    const settings::SettingsKey& loadAs = *settings::findKey("RAW Load As");
    // -2000000000 lies within the 32-bit signed range, so it is kept whole rather than cut down.
    settings::setFromText(s, loadAs, "-2000000000");
    EXPECT_EQ(settings::choiceOf(s.input.rawLoadAs), nullptr);
    EXPECT_EQ(settings::formatValue(s, loadAs), "-2000000000");
    EXPECT_EQ(settings::choiceOf(settings::RawLoadAs::Rgb24HalfSize), nullptr);

    const settings::SettingsKey& resize = *settings::findKey("Do Image Resize");
    // Any number other than 0 turns the switch on, and the number read is what gets written back;
    // "2" stays "2".
    settings::setFromText(s, resize, "2");
    EXPECT_TRUE(s.transform.doImageResize);
    EXPECT_EQ(settings::formatValue(s, resize), "2");
    // Turning the switch off drops the stored 2, and then reading "1" and turning it on again
    // gives a plain "1".
    s.transform.doImageResize = false;
    EXPECT_EQ(settings::formatValue(s, resize), "0");
    settings::setFromText(s, resize, "1");
    s.transform.doImageResize = true;
    EXPECT_EQ(settings::formatValue(s, resize), "1");
}

} // namespace
