// Several outputs from one decode: every input is decoded once, each output is made from that
// picture with its own settings, named among all paths of the run, and recorded on its own.
#include "engine/run/recipe.h"

#include "engine/decode/decoder.h"
#include "engine/output/output_encoding.h"
#include "engine/run/worker.h"
#include "support/engine_dng_fixture.h"
#include "support/engine_fixtures.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

using engine_fixtures::ConversionRun;
using filelist_fixtures::TempFolder;

struct RecipeCase {
    std::string name;
    std::string extension;
    int longSide = 0; // 0: no resize
    int sharpen = 0;
    std::string subfolder;
};

engine::OutputRecipe makeRecipe(const ConversionRun& run, const RecipeCase& c)
{
    engine::OutputRecipe recipe{c.name, run.settings, run.job, {}};
    if (c.longSide > 0) {
        recipe.settings.transform.doImageResize = 1;
        recipe.settings.transform.imageWidth = c.longSide;
        recipe.settings.transform.imageHeight = c.longSide;
        recipe.settings.transform.keepAspectRatio = 1;
    }
    recipe.settings.transform.sharpenAmount = c.sharpen;
    recipe.job.outputFolder += c.subfolder;
    std::filesystem::create_directories(recipe.job.outputFolder);
    recipe.job.outputExtension = c.extension;
    recipe.job.outputFormatId = engine::outputFormatId(run.registry, c.extension);
    engine::prepareOutputEncoding(recipe.job, recipe.settings.output);
    return recipe;
}

int convertWith(ConversionRun& run, const std::vector<engine::OutputRecipe>& recipes)
{
    engine::prepareOutputEncoding(run.job, run.settings.output);
    engine::WorkerContext ctx{run.settings, run.job, run.files, run.progress, run.counters, run.registry};
    ctx.recipes = &recipes;
    return engine::runConversion(ctx);
}

struct PictureSize {
    int width = 0;
    int height = 0;
};

PictureSize sizeOfFile(const std::string& path)
{
    const engine::Bitmap image = engine_fixtures::decodeFile(path);
    if (!image) return {};
    return {static_cast<int>(FreeImage_GetWidth(image.get())),
            static_cast<int>(FreeImage_GetHeight(image.get()))};
}

// The three deliveries of one shoot: the full-size JPEG (the run's own output), a 2048-pixel WebP
// with sharpening in web/, and a 400-pixel JPEG thumbnail beside the full JPEG, whose mask gives
// the same name: it is numbered instead of written over it.
TEST(Recipes, ThreeOutputsFromOneDecodeEach)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    for (const char* name : {"a.dng", "b.dng"}) {
        ASSERT_TRUE(fixtures::writeTestDng(in / name, {.width = 2400, .height = 1600}));
        run.files.push_back({in / name, ""});
    }
    const std::vector<RecipeCase> cases = {
        {"web.ini", "webp", 2048, 60, "web/"},
        {"thumb.ini", "jpg", 400, 0, ""},
    };
    std::vector<engine::OutputRecipe> recipes;
    for (const RecipeCase& c : cases)
        recipes.push_back(makeRecipe(run, c));

    const std::uint64_t decodesBefore = engine::decodeCount();
    EXPECT_EQ(convertWith(run, recipes), 2);
    EXPECT_EQ(engine::decodeCount() - decodesBefore, 2u) << "one decode per input, whatever the outputs";

    struct Expected {
        std::string path;
        std::string recipe;
        PictureSize size;
    };
    const std::vector<Expected> expected = {
        {out / "a.jpg", "", {2400, 1600}},
        {out / "web/a.webp", "web.ini", {2048, 1365}},
        {out / "a_2.jpg", "thumb.ini", {400, 267}},
        {out / "b.jpg", "", {2400, 1600}},
        {out / "web/b.webp", "web.ini", {2048, 1365}},
        {out / "b_2.jpg", "thumb.ini", {400, 267}},
    };
    const std::vector<engine::FileOutcome>& outcomes = run.progress.outcomes();
    ASSERT_EQ(outcomes.size(), expected.size());
    std::set<std::string> paths;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_TRUE(outcomes[i].failure.ok()) << engine::describe(outcomes[i].failure);
        EXPECT_EQ(outcomes[i].outputPath, expected[i].path);
        EXPECT_EQ(outcomes[i].recipe, expected[i].recipe);
        EXPECT_GT(outcomes[i].bytes, 0);
        const PictureSize size = sizeOfFile(expected[i].path);
        EXPECT_EQ(size.width, expected[i].size.width);
        EXPECT_NEAR(size.height, expected[i].size.height, 1);
        EXPECT_EQ(outcomes[i].width, size.width);
        paths.insert(outcomes[i].outputPath);
    }
    EXPECT_EQ(paths.size(), expected.size()) << "no two outputs share a path";
}

// The run's own output written through a recipe run is the same file a run without recipes writes:
// the added outputs leave its pixels and its encoding alone.
TEST(Recipes, TheRunsOwnOutputIsUnchangedByRecipes)
{
    TempFolder in, alone, with;
    ASSERT_TRUE(fixtures::writeTestDng(in / "a.dng", {.width = 640, .height = 480}));
    ConversionRun plain(alone.path());
    plain.files.push_back({in / "a.dng", ""});
    EXPECT_EQ(plain.convert(), 1);

    ConversionRun run(with.path());
    run.files.push_back({in / "a.dng", ""});
    const std::vector<engine::OutputRecipe> recipes = {
        makeRecipe(run, {"small.ini", "jpg", 100, 0, "small/"}),
        makeRecipe(run, {"png.ini", "png", 0, 0, "png/"})};
    EXPECT_EQ(convertWith(run, recipes), 1);

    const auto bytes = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_EQ(bytes(with / "a.jpg"), bytes(alone / "a.jpg"));
    EXPECT_EQ(sizeOfFile(with / "png/a.png").width, 640);
    EXPECT_EQ(sizeOfFile(with / "small/a.jpg").width, 100);
}

// A file that cannot be decoded fails every output, each with its own outcome, and the input
// counts as not converted; --skip-existing keeps an input only when all its outputs are there.
TEST(Recipes, FailuresAndSkippingGoByInput)
{
    TempFolder in, out;
    ConversionRun run(out.path());
    ASSERT_TRUE(fixtures::writeTestDng(in / "a.dng", {.width = 320, .height = 240}));
    run.files.push_back({in / "a.dng", ""});
    run.files.push_back({in.write("broken.dng", "not a picture"), ""});
    const std::vector<engine::OutputRecipe> recipes = {makeRecipe(run, {"thumb.ini", "jpg", 100, 0, "t/"})};
    EXPECT_EQ(convertWith(run, recipes), 1);
    ASSERT_EQ(run.progress.outcomes().size(), 4u);
    EXPECT_TRUE(run.progress.outcomes()[0].failure.ok());
    EXPECT_TRUE(run.progress.outcomes()[1].failure.ok());
    EXPECT_TRUE(run.progress.outcomes()[2].failure.failed());
    EXPECT_TRUE(run.progress.outcomes()[3].failure.failed());
    EXPECT_EQ(run.progress.outcomes()[3].recipe, "thumb.ini");

    // Both outputs of a.dng are there: kept. One of them gone: converted again.
    ConversionRun again(out.path());
    again.files.push_back({in / "a.dng", ""});
    const std::vector<engine::OutputRecipe> recipesAgain = {
        makeRecipe(again, {"thumb.ini", "jpg", 100, 0, "t/"})};
    engine::prepareOutputEncoding(again.job, again.settings.output);
    engine::WorkerContext ctx{again.settings, again.job,      again.files,
                              again.progress, again.counters, again.registry};
    ctx.recipes = &recipesAgain;
    ctx.skipExisting = true;
    std::uint64_t before = engine::decodeCount();
    EXPECT_EQ(engine::runConversion(ctx), 1);
    EXPECT_EQ(engine::decodeCount(), before);
    ASSERT_EQ(again.progress.outcomes().size(), 2u);
    EXPECT_TRUE(again.progress.outcomes()[0].skipped);
    EXPECT_TRUE(again.progress.outcomes()[1].skipped);

    std::filesystem::remove(out / "t/a.jpg");
    before = engine::decodeCount();
    EXPECT_EQ(engine::runConversion(ctx), 1);
    EXPECT_EQ(engine::decodeCount() - before, 1u);
    EXPECT_TRUE(std::filesystem::exists(out / "t/a.jpg"));
    ASSERT_EQ(again.progress.outcomes().size(), 2u);
    EXPECT_FALSE(again.progress.outcomes()[1].skipped);
}

} // namespace
