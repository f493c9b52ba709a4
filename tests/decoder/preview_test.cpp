// The desktop's preview of a conversion: the same loading and steps as the conversion, through the
// decoder helper, so that the preview is the written picture scaled down (up to what the JPEG
// encoding changes).
#include "engine/decode/decoder.h"
#include "engine/output/format_registry.h"
#include "engine/run/job_check.h"
#include "engine/run/pipeline.h"
#include "engine/run/preview.h"
#include "engine/steps/watermark.h"
#include "platform/fonts.h"
#include "support/engine_dng_fixture.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using filelist_fixtures::TempFolder;

engine::DecoderOptions helper()
{
    engine::DecoderOptions options;
    options.helper = PIXELVANE_DECODER_HELPER;
    return options;
}

// The mean difference per channel of two 8-bit pictures of the same size (255 when they differ in
// size or kind).
double meanDifference(FIBITMAP* a, FIBITMAP* b)
{
    if (!a || !b || FreeImage_GetWidth(a) != FreeImage_GetWidth(b) ||
        FreeImage_GetHeight(a) != FreeImage_GetHeight(b) || FreeImage_GetBPP(a) != FreeImage_GetBPP(b))
        return 255.0;
    const unsigned bytes = FreeImage_GetBPP(a) / 8;
    double sum = 0;
    std::size_t count = 0;
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y) {
        const BYTE* pa = FreeImage_GetScanLine(a, static_cast<int>(y));
        const BYTE* pb = FreeImage_GetScanLine(b, static_cast<int>(y));
        for (unsigned x = 0; x < FreeImage_GetWidth(a) * bytes; ++x, ++count)
            sum += std::abs(static_cast<int>(pa[x]) - static_cast<int>(pb[x]));
    }
    return count ? sum / static_cast<double>(count) : 255.0;
}

class PreviewPixels : public ::testing::Test {
  protected:
    void SetUp() override
    {
        m_photo = m_dir / "IMG_0042.dng";
        // A full-size embedded preview: the conversion's automatic load takes it, as does the preview.
        ASSERT_TRUE(fixtures::writeTestDng(m_photo, {.width = 640, .height = 480, .previewLongSide = 640}));
        settings::ConversionSettings& s = m_settings;
        s.transform.doImageRotation = true;
        s.transform.imageRotation = 90;
        s.frame.doFrame = settings::FrameKind::Solid;
        s.frame.solidLeft = s.frame.solidRight = 30;
        s.frame.solidTop = s.frame.solidBottom = 20;
        s.frame.solidLeftColor = s.frame.solidRightColor = "FF0000";
        s.frame.solidTopColor = s.frame.solidBottomColor = "00C000";
        s.watermark.doWatermark = settings::WatermarkKind::Text;
        s.watermark.text = "Pixelvane preview";
        s.watermark.fontSize = 36;
        s.watermark.fontColor = "FFFF00";
        s.watermark.backColor = "0000FF";
        s.watermark.backOpacity = 255;
        s.watermark.textPlacement.position = settings::OverlayAnchor::MiddleCenter;
        s.output.jpgQuality = 100;
    }

    // The conversion as a run makes it: the written JPEG, read back.
    engine::Bitmap convert()
    {
        engine::ConversionJob job;
        const engine::JobVerdict verdict = engine::checkJob({m_photo, m_dir / "out", "jpg", m_dir.path()},
                                                            m_settings, m_registry, m_fonts, job);
        if (verdict.step == engine::JobStep::WatermarkFont) return {};
        EXPECT_TRUE(verdict.passed()) << verdict.key;
        engine::CurrentImage current;
        current.inputPath = m_photo;
        const std::string depths = engine::outputBitDepths(m_registry, "jpg");
        const engine::PipelineContext ctx{m_settings, job,      current,    m_counters,
                                          depths,     &m_fonts, &m_decoder, nullptr};
        const engine::Failure failure = engine::runImagePipeline(ctx);
        EXPECT_TRUE(failure.ok()) << engine::describe(failure);
        return engine::Bitmap{FreeImage_Load(FIF_JPEG, current.outputPath.c_str(), JPEG_ACCURATE)};
    }

    engine::PreviewOutcome preview(const settings::ConversionSettings& s, const std::string& path,
                                   int side = 320)
    {
        platform::FontRegistry fonts;
        return engine::previewConversion(s, m_registry, "jpg", path, m_decoder, fonts, m_counters, side,
                                         side);
    }

    TempFolder m_dir;
    std::string m_photo;
    settings::ConversionSettings m_settings;
    engine::FormatRegistry m_registry = engine::buildFormatRegistry();
    platform::FontRegistry m_fonts;
    engine::NamingCounters m_counters;
    engine::IsolatedDecoder m_decoder{helper()};
};

TEST_F(PreviewPixels, ThePreviewIsTheWrittenJpegScaledDown)
{
    (void)m_dir.folder("out");
    const engine::Bitmap written = convert();
    if (!written) GTEST_SKIP() << "no font for the text watermark";
    // Turned a quarter (the frame is drawn over the picture's edges).
    ASSERT_EQ(FreeImage_GetWidth(written.get()), 480U);
    ASSERT_EQ(FreeImage_GetHeight(written.get()), 640U);

    const engine::PreviewOutcome shown = preview(m_settings, m_photo);
    ASSERT_TRUE(shown.image) << engine::describe(shown.failure) << " " << shown.verdict.key;
    EXPECT_EQ(shown.width, 480);
    EXPECT_EQ(shown.height, 640);
    EXPECT_EQ(FreeImage_GetWidth(shown.image.get()), 240U);
    EXPECT_EQ(FreeImage_GetHeight(shown.image.get()), 320U);
    // The frame's red left edge (rows are stored bottom up; the middle row either way).
    RGBQUAD edge{};
    ASSERT_TRUE(FreeImage_GetPixelColor(shown.image.get(), 3, 160, &edge));
    EXPECT_GT(edge.rgbRed, 200);
    EXPECT_LT(edge.rgbGreen, 60);
    const engine::Bitmap scaled = engine::fitPicture(written.get(), 320, 320);
    // What remains is the JPEG's own loss, a little more at the sharp edges of frame and text.
    EXPECT_LT(meanDifference(shown.image.get(), scaled.get()), 3.0);

    // The comparison sees a setting the preview would miss: without the watermark it fails.
    settings::ConversionSettings plain = m_settings;
    plain.watermark.doWatermark = settings::WatermarkKind::None;
    const engine::PreviewOutcome unmarked = preview(plain, m_photo);
    ASSERT_TRUE(unmarked.image);
    EXPECT_GT(meanDifference(unmarked.image.get(), scaled.get()), 3.0);
}

TEST_F(PreviewPixels, APreviewFailsAsTheConversionWouldWithItsReason)
{
    const std::string whole = filelist_fixtures::readBytes(m_photo);
    const std::string cut = m_dir.write("cut.dng", whole.substr(0, whole.size() / 3));
    settings::ConversionSettings s = m_settings;
    s.watermark.doWatermark = settings::WatermarkKind::None;
    const engine::PreviewOutcome damaged = preview(s, cut);
    EXPECT_FALSE(damaged.image);
    EXPECT_TRUE(damaged.verdict.passed());
    EXPECT_TRUE(damaged.failure.failed());
    EXPECT_FALSE(engine::describe(damaged.failure).empty());

    // A setting the run's check refuses is the preview's reason too.
    s.watermark.doWatermark = settings::WatermarkKind::Text;
    s.watermark.font = "No Such Face";
    const engine::PreviewOutcome refused = preview(s, m_photo);
    EXPECT_FALSE(refused.image);
    EXPECT_EQ(refused.verdict.step, engine::JobStep::WatermarkFont);
}

// The preview holds the file to Max Megapixels as the conversion does, both ways it is made, and
// stamps an image watermark that the helper decoded.
TEST_F(PreviewPixels, MaxMegapixelsAndTheImageWatermarkAsTheConversionHasThem)
{
    const std::string large = m_dir / "IMG_0050.dng";
    ASSERT_TRUE(fixtures::writeTestDng(large, {.width = 1280, .height = 900, .previewLongSide = 1280}));
    settings::ConversionSettings s;
    s.watermark.doWatermark = settings::WatermarkKind::Image;
    s.watermark.image = m_dir / "mark.png";
    engine::Bitmap red{FreeImage_Allocate(200, 200, 24)};
    for (unsigned y = 0; y < 200; ++y) {
        BYTE* p = FreeImage_GetScanLine(red.get(), static_cast<int>(y));
        for (unsigned x = 0; x < 200; ++x, p += 3) {
            p[FI_RGBA_RED] = 255;
            p[FI_RGBA_GREEN] = p[FI_RGBA_BLUE] = 0;
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, red.get(), s.watermark.image.c_str(), 0));
    s.watermark.imagePlacement.position = settings::OverlayAnchor::TopLeft;
    s.watermark.imagePlacement.xOffset = s.watermark.imagePlacement.yOffset = 0;
    const auto topLeft = [](FIBITMAP* image) {
        RGBQUAD c{};
        (void)FreeImage_GetPixelColor(image, 5, FreeImage_GetHeight(image) - 6, &c);
        return c;
    };

    s.advanced.maxMegapixels = 1;
    const engine::PreviewOutcome refused = preview(s, large);
    EXPECT_FALSE(refused.image);
    EXPECT_EQ(refused.failure.kind, engine::FailureKind::PictureTooLarge);
    const engine::PreviewSource tooLarge = engine::loadPreviewSource(large, s, m_decoder, 640);
    EXPECT_EQ(tooLarge.decoded.failure.kind, engine::FailureKind::PictureTooLarge);

    s.advanced.maxMegapixels = 2;
    const engine::PreviewOutcome shown = preview(s, large);
    ASSERT_TRUE(shown.image) << engine::describe(shown.failure);
    EXPECT_GT(topLeft(shown.image.get()).rgbRed, 200);
    EXPECT_LT(topLeft(shown.image.get()).rgbGreen, 60);

    const engine::PreviewSource source = engine::loadPreviewSource(large, s, m_decoder, 640);
    ASSERT_TRUE(source.decoded.image) << engine::describe(source.decoded.failure);
    engine::WatermarkPictures watermarks(m_decoder);
    platform::FontRegistry fonts;
    const engine::PreviewOutcome fromSource =
        engine::previewFromSource(source, s, m_registry, "jpg", fonts, m_counters, 320, 320, &watermarks);
    ASSERT_TRUE(fromSource.image) << engine::describe(fromSource.failure);
    EXPECT_GT(topLeft(fromSource.image.get()).rgbRed, 200);
    EXPECT_LT(topLeft(fromSource.image.get()).rgbGreen, 60);
}

} // namespace
