// The shared thumbnail cache: names and URIs as the file managers make them, a thumbnail reused
// only for the version of the file it was made from, and files and folders only the user reads.
#include "thumbnails/thumbnail_cache.h"

#include "engine/decode/decoder.h"

#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using filelist_fixtures::TempFolder;
using thumbnails::SourceFile;
using thumbnails::ThumbSize;

// Byte x of row y holds x + y, wrapping at 256, so neighbouring pixels and rows differ; only width
// * bpp / 8 bytes of each row are written.
engine::Bitmap picture(int width, int height, int bpp = 24)
{
    engine::Bitmap image{FreeImage_Allocate(width, height, bpp)};
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(image.get(), y);
        for (int x = 0; x < width * bpp / 8; ++x)
            row[x] = static_cast<BYTE>(x + y);
    }
    return image;
}

// Cached thumbnails are decoded by the decoder helper, as the program reads them.
engine::Decoder& decoder()
{
    // Made once per process by a function-local static and shared by every test.
    static const std::unique_ptr<engine::Decoder> helper = engine::makeDecoder(false);
    return *helper;
}

int modeOf(const std::string& path)
{
    struct stat st {};
    // Only the permission bits are compared; -1 when stat fails, which never equals an expected
    // mode.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(ThumbnailCache, UrisAndNamesAreTheOnesFileManagersUse)
{
    struct Case {
        const char* path;
        const char* uri;
    };
    // Spaces, '#' and every non-ASCII byte, even an invalid one, become uppercase %XX; a relative
    // path has no URI.
    const Case cases[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/photos/a b#1.dng", "file:///photos/a%20b%231.dng"},
        {"/photos/\xc3\xa9t\xc3\xa9.cr2", "file:///photos/%C3%A9t%C3%A9.cr2"},
        {"/photos/bad\xffname.nef", "file:///photos/bad%FFname.nef"},
        {"relative/a.nef", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumbnails::fileUri(c.path), c.uri) << c.path;

    // The worked example of the thumbnail standard.
    EXPECT_EQ(thumbnails::thumbnailPath("/c/", "file:///home/jens/photos/me.png", ThumbSize::Normal),
              "/c/normal/c6ee772d9e49320e97ec29a7eb5b1697.png");
    // Both size classes share the file name and differ only in the folder.
    EXPECT_EQ(thumbnails::thumbnailPath("/c/", "file:///home/jens/photos/me.png", ThumbSize::Large),
              "/c/large/c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(ThumbnailCache, RootFollowsXdgCacheHomeThenHome)
{
    // Saved before the loop and restored after it, so later tests see their environment unchanged;
    // an empty or unset value is restored as unset.
    const std::string savedXdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        const char* xdg; // nullptr: unset
        const char* home;
        const char* root;
    };
    // A relative XDG_CACHE_HOME is ignored in favour of HOME, a trailing slash is not doubled, and
    // with neither usable the root is empty.
    const Case cases[] = {
        {"/x/cache", "/home/u", "/x/cache/thumbnails/"},
        {"/x/cache/", "/home/u", "/x/cache/thumbnails/"},
        {"relative", "/home/u", "/home/u/.cache/thumbnails/"},
        {nullptr, "/home/u", "/home/u/.cache/thumbnails/"},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_CACHE_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(thumbnails::cacheRoot(), c.root) << (c.xdg ? c.xdg : "(unset)") << " " << c.home;
    }
    if (savedXdg.empty())
        ::unsetenv("XDG_CACHE_HOME");
    else
        ::setenv("XDG_CACHE_HOME", savedXdg.c_str(), 1);
    ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(ThumbnailCache, AThumbnailServesOnlyTheVersionOfTheFileItWasMadeFrom)
{
    TempFolder folder;
    const std::string root = folder.folder("cache/thumbnails");
    const std::string source = folder.write("photos/IMG_0042.dng", "not really a raw");
    const auto file = thumbnails::describeFile(source);
    ASSERT_TRUE(file);

    engine::Bitmap full = picture(600, 400);
    engine::Bitmap thumb = thumbnails::makeThumbnail(full.get(), ThumbSize::Normal);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(FreeImage_GetWidth(thumb.get()), 128u);
    // 600 x 400 scaled to 128 wide: 400 * 128 / 600 = 85.3, so 85 rows.
    EXPECT_EQ(FreeImage_GetHeight(thumb.get()), 85u);
    ASSERT_EQ(thumbnails::storeThumbnail(root, *file, thumb.get(), ThumbSize::Normal, 600, 400), 0);

    const std::string stored = thumbnails::thumbnailPath(root, file->uri, ThumbSize::Normal);
    // The thumbnail is readable by its owner only, and the size-class folder is accessible to its
    // owner only.
    EXPECT_EQ(modeOf(stored), 0600);
    EXPECT_EQ(modeOf(root + "normal"), 0700);
    // Plain tEXt chunks, keyword NUL text, as every other reader of the cache expects.
    const std::string bytes = filelist_fixtures::readBytes(stored);
    // The raw bytes can be searched because tEXt keeps keyword, NUL and text uncompressed; the
    // first search includes the chunk type as well.
    EXPECT_NE(bytes.find(std::string("tEXtThumb::URI") + '\0' + file->uri), std::string::npos);
    EXPECT_NE(bytes.find(std::string("Thumb::MTime") + '\0' + std::to_string(file->mtime)),
              std::string::npos);

    engine::Bitmap again = thumbnails::readThumbnail(root, *file, ThumbSize::Normal, decoder());
    ASSERT_TRUE(again);
    EXPECT_EQ(FreeImage_GetWidth(again.get()), 128u);
    // A Normal thumbnail is looked for in another folder under Large, so it is not found.
    EXPECT_FALSE(thumbnails::readThumbnail(root, *file, ThumbSize::Large, decoder())) << "another size class";

    struct Change {
        const char* what;
        void (*apply)(SourceFile&);
    };
    const Change changes[] = {
        {"modified later", [](SourceFile& f) { f.mtime += 1; }},
        {"another size", [](SourceFile& f) { f.size += 1; }},
        {"another file", [](SourceFile& f) { f.uri += "x"; }},
    };
    // Each change is made to a copy, so every case differs from the stored file in exactly one
    // field.
    for (const Change& c : changes) {
        SourceFile changed = *file;
        c.apply(changed);
        EXPECT_FALSE(thumbnails::readThumbnail(root, changed, ThumbSize::Normal, decoder())) << c.what;
    }
    SourceFile sizeUnknown = *file;
    sizeUnknown.size = -1;
    // A size of -1 leaves the size out of the comparison, so the thumbnail still matches.
    EXPECT_TRUE(thumbnails::readThumbnail(root, sizeUnknown, ThumbSize::Normal, decoder()));
}

TEST(ThumbnailCache, ForeignOrDamagedCacheFilesAreNotUsed)
{
    TempFolder folder;
    const std::string root = folder.folder("thumbnails");
    const std::string source = folder.write("a.nef", "raw");
    const auto file = thumbnails::describeFile(source);
    ASSERT_TRUE(file);
    const std::string path = thumbnails::thumbnailPath(root, file->uri, ThumbSize::Normal);

    // Garbage, an empty file, and a real PNG that carries no keys.
    folder.write(path.substr(folder.path().size()), std::string(300, '\x89'));
    EXPECT_FALSE(thumbnails::readThumbnail(root, *file, ThumbSize::Normal, decoder()));
    // `path` lies under the temporary folder, so cutting off folder.path() gives the relative name
    // write() takes; each write replaces the previous content.
    folder.write(path.substr(folder.path().size()), "");
    EXPECT_FALSE(thumbnails::readThumbnail(root, *file, ThumbSize::Normal, decoder()));
    engine::Bitmap plain = picture(64, 64);
    // This PNG decodes but carries no Thumb keys, so it is refused.
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, plain.get(), path.c_str(), 0));
    EXPECT_FALSE(thumbnails::readThumbnail(root, *file, ThumbSize::Normal, decoder()));

    // A stored picture larger than its size class is no thumbnail of it.
    engine::Bitmap big = picture(300, 200);
    // Stored without the width and height arguments; at 300 x 200 it exceeds the 128 of Normal, so
    // reading refuses it.
    ASSERT_EQ(thumbnails::storeThumbnail(root, *file, big.get(), ThumbSize::Normal), 0);
    EXPECT_FALSE(thumbnails::readThumbnail(root, *file, ThumbSize::Normal, decoder()));
}

TEST(ThumbnailCache, SmallAndDeepPicturesBecomeEightBitThumbnailsWithoutEnlarging)
{
    struct Case {
        int width, height, bpp;
        ThumbSize size;
        unsigned wantWidth, wantHeight;
    };
    // 100 x 50 is not enlarged; 1000 x 2000 in Large fits its longer side: 2000 to 256, 1000 to
    // 128; 400 x 300 gives 128 x 96 at every depth.
    const Case cases[] = {
        {100, 50, 24, ThumbSize::Normal, 100, 50},
        {1000, 2000, 24, ThumbSize::Large, 128, 256},
        {400, 300, 32, ThumbSize::Normal, 128, 96},
        {400, 300, 8, ThumbSize::Normal, 128, 96},
    };
    for (const Case& c : cases) {
        engine::Bitmap full = picture(c.width, c.height, c.bpp);
        engine::Bitmap thumb = thumbnails::makeThumbnail(full.get(), c.size);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(FreeImage_GetWidth(thumb.get()), c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(FreeImage_GetHeight(thumb.get()), c.wantHeight) << c.width << "x" << c.height;
        // Even the 8-bit source must come out at 24 or 32 bits.
        EXPECT_TRUE(FreeImage_GetBPP(thumb.get()) == 24 || FreeImage_GetBPP(thumb.get()) == 32);
    }
    // A 16-bit-per-channel RGB picture must become an ordinary 24-bit bitmap, scaled to 128 wide.
    engine::Bitmap deep{FreeImage_AllocateT(FIT_RGB16, 500, 250)};
    engine::Bitmap thumb = thumbnails::makeThumbnail(deep.get(), ThumbSize::Normal);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(FreeImage_GetImageType(thumb.get()), FIT_BITMAP);
    EXPECT_EQ(FreeImage_GetBPP(thumb.get()), 24u);
    EXPECT_EQ(FreeImage_GetWidth(thumb.get()), 128u);
}

TEST(ThumbnailCache, AFailureIsRememberedUntilTheFileChanges)
{
    TempFolder folder;
    const std::string root = folder.folder("thumbnails");
    const auto file = thumbnails::describeFile(folder.write("broken.cr2", "x"));
    ASSERT_TRUE(file);
    EXPECT_FALSE(thumbnails::hasFailure(root, *file));
    // 0 means success here, as for storeThumbnail.
    ASSERT_EQ(thumbnails::storeFailure(root, *file), 0);
    EXPECT_TRUE(thumbnails::hasFailure(root, *file));
    // Failure records go to a "fail" folder with a program prefix, apart from the size-class
    // folders.
    EXPECT_NE(thumbnails::failurePath(root, file->uri).find("/fail/pixelvane-"), std::string::npos);
    SourceFile changed = *file;
    changed.mtime += 60;
    // A later mtime makes the recorded failure stale, so the file would be tried again.
    EXPECT_FALSE(thumbnails::hasFailure(root, changed));

    // normal/x.png was never written, so the check rests on the path alone.
    EXPECT_TRUE(thumbnails::isInsideCache(root, root + "normal/x.png"));
    EXPECT_FALSE(thumbnails::isInsideCache(root, folder / "broken.cr2"));
}

} // namespace
