// Writes small synthetic DNG files: a Bayer mosaic of four colour patches (red, green, blue,
// white), optionally with an embedded JPEG preview and an EXIF orientation.
//
//   make_test_dng --out DIR                 a sample set in DIR (landscape, portrait, thumbnail-only)
//   make_test_dng --variants DIR            the storage variants of today's cameras, phones and
//                                           converters in DIR, and one deflated integer file that
//                                           DNG does not define (nonstandard_deflate_int16.dng)
//   make_test_dng FILE [--width N] [--height N] [--orientation 1..8] [--preview LONGSIDE]
//                      [--preview-format jpeg|rgb] [--make TEXT] [--model TEXT] [--date "YYYY:MM:DD
//                      HH:MM:SS"] [--preview-claims WIDTHxHEIGHT] [--compression none|deflate|ljpeg]
//                      [--tile SIDE] [--float 16|24|32] [--predictor N] [--linear yes|no]
//
// --preview-claims makes a hostile file: the preview's headers claim that size, whatever it holds.
#include "engine_dng_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Prints the usage text to standard error and returns exit status 2, the status main also returns
// for every malformed command line and for the size and compression checks further down.
int usage()
{
    std::fputs(
        "usage: make_test_dng --out DIR\n"
        "       make_test_dng --variants DIR\n"
        "       make_test_dng FILE [--width N] [--height N] [--orientation 1..8] [--preview LONGSIDE]\n"
        "                          [--preview-format jpeg|rgb] [--make TEXT] [--model TEXT] [--date "
        "\"YYYY:MM:DD HH:MM:SS\"] [--preview-claims WIDTHxHEIGHT]\n"
        "                          [--compression none|deflate|ljpeg] [--tile SIDE] [--float 16|24|32]\n"
        "                          [--predictor N] [--linear yes|no]\n",
        stderr);
    return 2;
}

// Prints the path to standard output only after the fixture has written the file, so the output
// lists exactly the files that were made; a failure goes to standard error and returns false.
bool write(const std::string& path, const fixtures::TestDngOptions& dng)
{
    if (!fixtures::writeTestDng(path, dng)) {
        std::fprintf(stderr, "make_test_dng: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

int writeSampleSet(const std::filesystem::path& dir)
{
    std::error_code ec;
    // The error code is ignored on purpose: a directory that cannot be made shows up as a failed
    // write of the first file, which ends the run with status 1.
    std::filesystem::create_directories(dir, ec);
    struct Sample {
        const char* name;
        fixtures::TestDngOptions dng;
    };
    const std::vector<Sample> samples = {
        {"landscape_preview.dng", {.width = 600, .height = 400, .orientation = 1, .previewLongSide = 480}},
        {"portrait_rotated.dng", {.width = 400, .height = 600, .orientation = 6, .previewLongSide = 480}},
        {"thumbnail_only.dng", {.width = 600, .height = 400, .orientation = 1, .previewLongSide = 96}},
        {"no_preview.dng", {.width = 600, .height = 400, .orientation = 1, .previewLongSide = 0}},
    };
    // Stops at the first file that fails and returns 1; files written before it stay on disk.
    for (const Sample& s : samples) {
        if (!write((dir / s.name).string(), s.dng)) return 1;
    }
    return 0;
}

int writeVariants(const std::filesystem::path& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const fixtures::DngVariant& v : fixtures::dngVariants()) {
        if (!write((dir / v.name).string(), v.dng)) return 1;
    }
    // The nonstandard deflated integer file is written last, and only when every variant before it
    // was written.
    return write((dir / "nonstandard_deflate_int16.dng").string(), fixtures::deflatedIntegerDng()) ? 0 : 1;
}

// Accepts only whole decimal text in 0..100000 and leaves out unchanged on failure: "12a" fails
// because end stops on 'a', while "-3" and "200000" fail the range check.
bool number(const char* text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || v < 0 || v > 100000) return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string_view first = argv[1];
    // The directory modes take exactly one argument, so "--out DIR extra" is refused.
    if (first == "--out" || first == "--variants") {
        if (argc != 3) return usage();
        return first == "--out" ? writeSampleSet(argv[2]) : writeVariants(argv[2]);
    }
    // The file name must come first: any other first argument starting with "--" is refused.
    if (first.starts_with("--")) return usage();

    // Options that are not given keep the defaults of TestDngOptions.
    fixtures::TestDngOptions dng;
    // Options are read as name and value pairs from argv[2]; for "f.dng --width", i is 2 and i + 1
    // equals argc (3), so a name without a value ends in usage.
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return usage();
        const std::string_view opt = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        // An unknown name sets ok to false. --tile needs a multiple of 16 (0 passes that test),
        // --float needs 16, 24 or 32, and --orientation needs 1..8.
        if (opt == "--width")
            ok = number(value, dng.width);
        else if (opt == "--height")
            ok = number(value, dng.height);
        else if (opt == "--orientation")
            ok = number(value, dng.orientation) && dng.orientation >= 1 && dng.orientation <= 8;
        else if (opt == "--preview")
            ok = number(value, dng.previewLongSide);
        else if (opt == "--preview-format") {
            ok = std::string_view(value) == "jpeg" || std::string_view(value) == "rgb";
            // The flag is set even for an invalid value, but a false ok ends main before the
            // options are used.
            dng.previewJpeg = std::string_view(value) == "jpeg";
        } else if (opt == "--make")
            dng.make = value;
        else if (opt == "--model")
            dng.model = value;
        else if (opt == "--date")
            dng.dateTimeOriginal = value;
        else if (opt == "--preview-claims") {
            const std::string_view text = value;
            const std::size_t x = text.find('x');
            // For "640x480" x is 3, so "640" and "480" are parsed; each must be 1..65535, so
            // "70000x1" fails here even though number accepted 70000.
            ok = x != std::string_view::npos &&
                 number(std::string(text.substr(0, x)).c_str(), dng.previewClaimedWidth) &&
                 number(std::string(text.substr(x + 1)).c_str(), dng.previewClaimedHeight) &&
                 dng.previewClaimedWidth > 0 && dng.previewClaimedHeight > 0 &&
                 dng.previewClaimedWidth <= 65535 && dng.previewClaimedHeight <= 65535;
        } else if (opt == "--compression") {
            const std::string_view text = value;
            ok = text == "none" || text == "deflate" || text == "ljpeg";
            // Invalid text falls through to None, but ok is already false and the run ends.
            dng.compression = text == "deflate" ? fixtures::DngCompression::Deflate
                              : text == "ljpeg" ? fixtures::DngCompression::LosslessJpeg
                                                : fixtures::DngCompression::None;
        } else if (opt == "--tile")
            ok = number(value, dng.tileSide) && dng.tileSide % 16 == 0;
        else if (opt == "--float")
            ok = number(value, dng.floatBits) &&
                 (dng.floatBits == 16 || dng.floatBits == 24 || dng.floatBits == 32);
        else if (opt == "--predictor")
            ok = number(value, dng.predictor);
        else if (opt == "--linear") {
            ok = std::string_view(value) == "yes" || std::string_view(value) == "no";
            dng.linear = std::string_view(value) == "yes";
        } else
            ok = false;
        // Parsing stops at the first bad pair.
        if (!ok) return usage();
    }
    // Checked only after every option has been read, because width and height may come in either
    // order: 32 passes, while 31 and 30 fail.
    if (dng.width < 32 || dng.height < 32 || dng.width % 2 || dng.height % 2) {
        std::fputs("make_test_dng: width and height must be even and at least 32\n", stderr);
        return 2;
    }
    // Any nonzero floatBits combined with ljpeg is refused, whatever order the two options came
    // in.
    if (dng.compression == fixtures::DngCompression::LosslessJpeg && dng.floatBits) {
        std::fputs("make_test_dng: lossless JPEG takes integer samples only\n", stderr);
        return 2;
    }
    // argv[1] is the output file; the exit status is 0 when it was written and 1 when it was not.
    return write(argv[1], dng) ? 0 : 1;
}
