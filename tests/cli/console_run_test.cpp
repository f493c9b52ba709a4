// Runs the built program as a user would and compares everything it prints, line by line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/app_run_program.h"
#include "support/cli_program_runner.h"
#include "support/cr3_fixture.h"
#include "support/engine_dng_fixture.h"

namespace {

namespace fs = std::filesystem;
using clitest::filesBelow;
using clitest::Lines;
using clitest::ProgramRun;
using clitest::runProgram;
using clitest::TempFolder;
using clitest::withHeading;
using clitest::writeDng;

// Two DNGs, one with an upper-case extension, both import and both come out as lower-case "a.jpg"
// and "b.jpg". So the extension test ignores case, and the output extension does not copy the
// input's case.
TEST(ConsoleRun, PlainFolderRunConvertsEveryFile)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    writeDng(dir.path() / "in" / "b.DNG");
    fs::create_directories(dir.path() / "out");

    // Relative paths such as "in" and "out" resolve against dir.path(), which is passed as the
    // working folder. The debug test shows "Input: in" echoed exactly as typed.
    const ProgramRun run = runProgram({"-i", "in", "-o", "out"}, dir.path());
    // Each stage prints in order: prepare, import with its count of new files, then convert with
    // converted-of-total. "2 of 2" means no file failed.
    EXPECT_EQ(run.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 2",
                                      "Converting...", "Conversion complete", "Files converted: 2 of 2"}));
    // Status 0 belongs to a run where every file converts. SomeFilesFailing below expects 2 when
    // only some convert and 1 when none does.
    EXPECT_EQ(run.status, 0);
    // filesBelow gives paths relative to the folder it is handed, as the "sub/b.jpg" entries of
    // the nested test show.
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"a.jpg", "b.jpg"}));
    EXPECT_EQ(run.errors, ""); // not a terminal: no progress display
}

TEST(ConsoleRun, NewerCameraExtensionsAreInputs)
{
    // LibRaw tells formats by their bytes: a DNG under each newer extension converts.
    TempFolder dir;
    // Eight names in mixed case, one for each newer extension, all holding DNG bytes. The import
    // count of 8 below shows every one of these extensions is accepted.
    const Lines names = {"IMG_0001.CR3", "b.crm", "c.CRN", "d.srw", "e.GPR", "f.ori", "g.arq", "h.NEFX"};
    for (const std::string& name : names)
        writeDng(dir.path() / "in" / name);
    fs::create_directories(dir.path() / "out");
    const ProgramRun run = runProgram({"-i", "in", "-o", "out"}, dir.path());
    EXPECT_EQ(run.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 8",
                                      "Converting...", "Conversion complete", "Files converted: 8 of 8"}));
    EXPECT_EQ(run.status, 0);

    // A file named as a Canon CR3 is taken as input, whether the decoder reads it or not.
    clitest::writeFile(dir.path() / "IMG_0002.CR3", std::string(4096, '\x11'));
    // The file is 4096 copies of one byte, so it is not a picture. The .CR3 name alone gets it
    // imported ("new files added: 1"). Its failure then leaves nothing converted, so the run
    // prints "Conversion stopped" instead of a converted count and exits with 1.
    const ProgramRun one = runProgram({"-i", "IMG_0002.CR3", "-o", "out"}, dir.path());
    EXPECT_EQ(one.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 1",
                                      "Converting...", "Conversion stopped"}));
    // The failure goes to standard error and names the file; standard output only gets the stage
    // lines above.
    EXPECT_NE(one.errors.find("IMG_0002.CR3"), std::string::npos) << one.errors;
    EXPECT_EQ(one.status, 1);
}

// This uses the "--input=" form with an equals sign instead of "-i" followed by a separate
// argument.
TEST(ConsoleRun, QuietRunPrintsNothing)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");

    // Without -o the output goes next to the input file.
    const ProgramRun run = runProgram({"--quiet", "--input=in/a.dng"}, dir.path());
    // Quiet removes even the heading and the stage lines, so standard output is empty.
    EXPECT_EQ(run.lines, Lines{});
    EXPECT_EQ(run.status, 0);
    // The input stays in place and "a.jpg" is written beside it.
    EXPECT_EQ(filesBelow(dir.path() / "in"), (Lines{"a.dng", "a.jpg"}));
}

// "--" ends the options: a file whose name starts with "-" is converted, not read as an option.
TEST(ConsoleRun, DoubleDashEndsTheOptions)
{
    TempFolder dir;
    writeDng(dir.path() / "-x.dng");
    fs::create_directories(dir.path() / "out");

    // "-q" keeps standard output empty, so any trace of "-x.dng" being read as an option could
    // only appear on standard error.
    const ProgramRun run = runProgram({"-q", "-o", "out", "--", "-x.dng"}, dir.path());
    EXPECT_EQ(run.lines, Lines{});
    // An empty error stream means no warning about "-x.dng" being an unknown option or stray
    // parameter.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.status, 0);
    // The output name keeps the leading "-" of its input.
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"-x.jpg"}));
}

TEST(ConsoleRun, DebugRunEchoesTheEffectiveSettings)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    fs::create_directories(dir.path() / "out");
    // The echo shows "Input: in" as typed, but the Processing and Saving lines use full folder
    // paths. So the expected paths are built from the temp folder, ending in "/" so the file name
    // can be appended.
    const std::string in = dir / "in/";
    const std::string out = dir / "out/";

    // Only some settings are given. The echo lists every effective value, so unset ones show their
    // defaults, for example "Contrast: 0", "Flip Horizontal: 0" and "RAW Header Size: 0".
    const ProgramRun run = runProgram({"-d",
                                       "-i",
                                       "in",
                                       "--output=out",
                                       "-c",
                                       "jpg",
                                       "--jpg-quality=80",
                                       "--jpg-chroma=high",
                                       "--jpg-save-as=progressive",
                                       "--raw-tone-mapping=linear",
                                       "--rotation=90",
                                       "--rotation-back-color=FF8000",
                                       "--width=50",
                                       "--width-unit=percent",
                                       "--height=40",
                                       "--keep-aspect-ratio",
                                       "--resize-algorithm=lanczos",
                                       "--flip-vertical",
                                       "--brightness=10",
                                       "--gamma=1.5",
                                       "--greyscale",
                                       "--threshold=128",
                                       "--fr-solid-left=3",
                                       "--fr-solid-top-color=00ff00",
                                       "--filename-mask=%filename%_x.%ext%",
                                       "--file-timestamp=custom",
                                       "--file-timestamp-custom=1700000000",
                                       "--no-subfolders"},
                                      dir.path());
    // Several echoes are derived rather than copied. "--width-unit=percent" applies to width only,
    // so height stays PIXELS. Gamma 1.5 is printed as "1.50". Giving only "--fr-solid-left" and a
    // top color is enough to make the frame SOLID, with the other sides 0 and black. Colours keep
    // the case they were typed in: "FF8000" stays upper case and "00ff00" stays lower case.
    EXPECT_EQ(run.lines, withHeading({"Preparing...",
                                      "Input: in",
                                      "Output: out",
                                      "Conversion: jpg",
                                      "RAW Load As: AUTO",
                                      "RAW Header Size: 0",
                                      "RAW Image Width: 0",
                                      "RAW Image Height: 0",
                                      "RAW Tone Mapping: LINEAR",
                                      "JPG BPP: 0",
                                      "JPG Quality: 80",
                                      "JPG Chroma Subsampling: HIGH",
                                      "JPG Save As: PROGRESSIVE",
                                      "Image Rotation Type: SIMPLE",
                                      "Image Rotation: 90",
                                      "Image Rotation Back Color: FF8000",
                                      "Width: 50 PERCENT",
                                      "Height: 40 PIXELS",
                                      "Keep Aspect Ratio: 1",
                                      "Image Resize Type: ALLIMAGES",
                                      "Image Resize Algorithm: LANCZOS",
                                      "Flip Horizontal: 0",
                                      "Flip Vertical: 1",
                                      "Brightness: 10",
                                      "Contrast: 0",
                                      "Gamma: 1.50",
                                      "Invert: 0",
                                      "Greyscale: 1",
                                      "Image Threshold: 128",
                                      "Frame: SOLID",
                                      "Frame left: 3",
                                      "Frame right: 0",
                                      "Frame top: 0",
                                      "Frame bottom: 0",
                                      "Frame left color: 000000",
                                      "Frame right color: 000000",
                                      "Frame top color: 00ff00",
                                      "Frame bottom color: 000000",
                                      "Frame opacity: 255",
                                      "Watermark: NONE",
                                      "Filename Mask: %filename%_x.%ext%",
                                      "File Timestamp: CUSTOM",
                                      "Custom Timestamp: 1700000000",
                                      "Keep Subfolders: 0",
                                      "Importing...",
                                      "Import complete, new files added: 1",
                                      "Converting...",
                                      "Processing: " + in + "a.dng",
                                      "Saving As: " + out + "a_x.jpg",
                                      "OK",
                                      "Conversion complete",
                                      "Files converted: 1 of 1"}));
    // The mask "%filename%_x.%ext%" turns "a.dng" into "a_x.jpg", and "--no-subfolders" shows as
    // "Keep Subfolders: 0".
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "a_x.jpg"));
}

// Each run combines "-q" with "-d". The expected lines hold the debug echo but no heading or stage
// lines, so quiet silences those while the echo still prints.
TEST(ConsoleRun, DebugEchoOfTheWatermarks)
{
    TempFolder dir;
    // The input is plain text under a .dng name, so it passes import but cannot convert.
    // "logo.png" only needs to exist for the echo.
    clitest::writeFile(dir.path() / "in" / "a.dng", "not really a picture");
    clitest::writeFile(dir.path() / "logo.png", "x");

    // These are the echo lines both runs share. Without "-o", the output folder is shown as the
    // input's own folder, "in/". The defaults show here, such as JPG quality 95 and no chroma
    // subsampling.
    const Lines common = {"Input: in/a.dng",
                          "Output: in/",
                          "Conversion: jpg",
                          "RAW Load As: AUTO",
                          "RAW Header Size: 0",
                          "RAW Image Width: 0",
                          "RAW Image Height: 0",
                          "RAW Tone Mapping: AL",
                          "JPG BPP: 0",
                          "JPG Quality: 95",
                          "JPG Chroma Subsampling: NONE",
                          "JPG Save As: STANDARD",
                          "Flip Horizontal: 0",
                          "Flip Vertical: 0",
                          "Greyscale: 0",
                          "Frame: NONE"};
    {
        // A face that cannot be had: the whole text echo first, then the refusal.
        const ProgramRun run =
            runProgram({"-q", "-d", "-i", "in/a.dng", "--wm-text=Hello %n%", "--wm-font=No Such Face",
                        "--wm-font-style=bolditalic", "--wm-text-position=topcenter", "--wm-text-x-offset=-5",
                        "--wm-text-antialiasing"},
                       dir.path());
        // Only the x offset was given, so the echo shows "-5/10", the y offset keeping its default
        // of 10. The list ends with the font error before any "Filename Mask" line, so the echo
        // stops at the refusal and no file is processed.
        Lines expected = common;
        expected.insert(expected.end(), {"Watermark: TEXT",
                                         "Watermark text: Hello %n%",
                                         "Watermark font: No Such Face",
                                         "Watermark font size: 14",
                                         "Watermark font leading: 0",
                                         "Watermark font color: FFFFFF",
                                         "Watermark font style: BOLDITALIC",
                                         "Watermark font effect: NONE",
                                         "Watermark text antialiasing: 1",
                                         "Watermark text alignment: LEFT",
                                         "Watermark text padding: 0",
                                         "Watermark text opacity: 255",
                                         "Watermark background color: 000000",
                                         "Watermark background opacity: 1",
                                         "Watermark boundary: IMAGE",
                                         "Watermark position: TOPCENTER",
                                         "Watermark offset (x/y): -5/10",
                                         "Watermark rotation: 0",
                                         "Watermark size/mode: FIXED",
                                         "Error: Invalid watermark font"});
        EXPECT_EQ(run.lines, expected);
        // A setting refused at the start ends the run with status 1, the same status as a run that
        // converts nothing.
        EXPECT_EQ(run.status, 1);
    }
    {
        // The image watermark; the file does not convert (it is no picture), which ends the run.
        const ProgramRun run = runProgram({"-q", "-d", "-i", "in/a.dng", "--wm-image=logo.png",
                                           "--wm-image-rotation=45", "--wm-image-greyscale"},
                                          dir.path());
        // With no position or offset options, the image watermark sits at BOTTOMRIGHT with offset
        // 10/10. This time the echo reaches the file settings and the file itself. "Saving As: "
        // stays empty because the file fails before any output name is shown.
        Lines expected = common;
        expected.insert(expected.end(),
                        {"Watermark: IMAGE", "Watermark image: logo.png", "Watermark greyscale: 1",
                         "Watermark opacity: 255", "Watermark boundary: IMAGE",
                         "Watermark position: BOTTOMRIGHT", "Watermark offset (x/y): 10/10",
                         "Watermark rotation: 45", "Watermark size/mode: FIXED",
                         "Filename Mask: %filename%.%ext%", "File Timestamp: CURRENT", "Keep Subfolders: 1",
                         "Processing: in/a.dng", "Saving As: ", "Not OK", "Conversion stopped"});
        EXPECT_EQ(run.lines, expected);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(ConsoleRun, ListFileInput)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    writeDng(dir.path() / "more" / "deep" / "b.dng");
    fs::create_directories(dir.path() / "out");
    // The list mixes a "\r\n" line end, a folder path with spaces on both sides, and a file that
    // does not exist. Two files are added, so the list is read with the "\r" and the spaces
    // trimmed, the folder is searched down to "deep/b.dng", and the missing entry is dropped
    // without failing the run.
    clitest::writeFile(dir.path() / "in" / "list.TXT", (dir / "in/a.dng") + "\r\n  " + (dir / "more") +
                                                           "  \n" + (dir / "missing.dng") + "\n");

    const ProgramRun run = runProgram({"-i", "in/list.TXT", "-o", "out"}, dir.path());
    EXPECT_EQ(run.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 2",
                                      "Converting...", "Conversion complete", "Files converted: 2 of 2"}));
    // The missing list entry does not change the status; only files that were imported count
    // toward it.
    EXPECT_EQ(run.status, 0);
    // A list import gives no sub-folders: both land in the output folder itself.
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"a.jpg", "b.jpg"}));
}

// The same three nested files are converted twice, once keeping the folder tree and once
// flattening it. The stage lines are identical both times.
TEST(ConsoleRun, NestedFoldersWithAndWithoutSubfolders)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    writeDng(dir.path() / "in" / "sub" / "b.dng");
    writeDng(dir.path() / "in" / "sub" / "deeper" / "c.dng");
    // "notes.txt" is not counted among the 3 new files, so a non-picture extension in a scanned
    // folder is passed over rather than failed.
    clitest::writeFile(dir.path() / "in" / "notes.txt", "not a picture");
    fs::create_directories(dir.path() / "kept");
    fs::create_directories(dir.path() / "flat");
    const Lines expected = withHeading({"Preparing...", "Importing...", "Import complete, new files added: 3",
                                        "Converting...", "Conversion complete", "Files converted: 3 of 3"});

    // "-o" is given here as an absolute path, while the flat run below uses a relative one with a
    // trailing "/". Both forms must work.
    const ProgramRun kept = runProgram({"-i", "in", "-o", dir / "kept"}, dir.path());
    EXPECT_EQ(kept.lines, expected);
    EXPECT_EQ(kept.status, 0);
    // By default each file's sub-folder under "in" is rebuilt under the output.
    EXPECT_EQ(filesBelow(dir.path() / "kept"), (Lines{"a.jpg", "sub/b.jpg", "sub/deeper/c.jpg"}));

    const ProgramRun flat = runProgram({"-i", "in", "-o", "flat/", "--no-subfolders"}, dir.path());
    EXPECT_EQ(flat.lines, expected);
    EXPECT_EQ(flat.status, 0);
    EXPECT_EQ(filesBelow(dir.path() / "flat"), (Lines{"a.jpg", "b.jpg", "c.jpg"}));
}

// A folder holding links: to "/" (the whole disk), to a folder outside, to a file. The scan
// passes over links to folders unless --follow-links; the link to a file is read; a folder named
// through a link by -i is read.
TEST(ConsoleRun, LinksToFoldersAreEnteredOnlyWithFollowLinks)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    writeDng(dir.path() / "elsewhere" / "b.dng");
    // This link must never be entered by the plain run; if it were, the scan would walk the whole
    // disk.
    fs::create_directory_symlink("/", dir.path() / "in" / "disk");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "in" / "other");
    // The output is named after the link, "c.jpg", not after the "b.dng" it points to.
    fs::create_symlink(dir.path() / "elsewhere" / "b.dng", dir.path() / "in" / "c.dng");
    fs::create_directory_symlink(dir.path() / "in", dir.path() / "in-link");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "linked");

    const ProgramRun plain = runProgram({"-q", "-i", "in", "-o", "out"}, dir.path());
    EXPECT_EQ(plain.status, 0);
    // "disk" and "other" are links to folders, so they are skipped. "c.dng" links to a file and is
    // converted.
    EXPECT_EQ(filesBelow(dir.path() / "out"), (Lines{"a.jpg", "c.jpg"}));
    // Naming a folder by way of a link gives the same result as naming the folder itself.
    const ProgramRun named = runProgram({"-q", "-i", "in-link", "-o", "linked"}, dir.path());
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(filesBelow(dir.path() / "linked"), (Lines{"a.jpg", "c.jpg"}));

    // Following links, the folder outside comes in; "/" is taken out first so the disk is not read.
    fs::remove(dir.path() / "in" / "disk");
    fs::create_directories(dir.path() / "followed");
    const ProgramRun followed =
        runProgram({"-q", "-i", "in", "-o", "followed", "--follow-links"}, dir.path());
    EXPECT_EQ(followed.status, 0);
    // The followed folder keeps the link's name, "other", as its sub-folder in the output.
    EXPECT_EQ(filesBelow(dir.path() / "followed"), (Lines{"a.jpg", "c.jpg", "other/b.jpg"}));
}

TEST(ConsoleRun, SomeFilesFailing)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "good.dng");
    clitest::writeFile(dir.path() / "in" / "broken.dng", "this is not a raw file at all");

    // Without "-o" the outputs go next to their inputs. One success out of two gives status 2, not
    // the 1 of a run with nothing converted.
    const ProgramRun run = runProgram({"-i", "in"}, dir.path());
    EXPECT_EQ(run.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 2",
                                      "Converting...", "Conversion complete", "Files converted: 1 of 2"}));
    EXPECT_EQ(run.status, 2);

    // Only the broken file is left to name, so the second run converts nothing.
    fs::remove(dir.path() / "in" / "good.dng");
    const ProgramRun none = runProgram({"-i", "in/broken.dng"}, dir.path());
    EXPECT_EQ(none.lines, withHeading({"Preparing...", "Importing...", "Import complete, new files added: 1",
                                       "Converting...", "Conversion stopped"}));
    EXPECT_EQ(none.status, 1);
}

// The lines of `text` that start with "Not OK: ", in order.
Lines reasonLines(const std::string& text)
{
    // Splits on "\n" only, so a last line without a newline is still checked. Empty text gives an
    // empty list. For example, "x\nNot OK: a\n" gives {"Not OK: a"}.
    Lines out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // rfind with start position 0 can only match at the very beginning, so this is a prefix
        // test; "Not OK" lines elsewhere in a line are not taken.
        if (line.rfind("Not OK: ", 0) == 0) out.push_back(line);
        // After the final "\n", start equals the size and the loop stops, so a trailing newline
        // adds no empty line.
        start = end + 1;
    }
    return out;
}

// Runs the program in `dir` behind a wrapper (a resource limit, another user), with the
// environment a console run gets.
ProgramRun runWrapped(const std::vector<std::string>& wrapper, std::vector<std::string> arguments,
                      const fs::path& dir)
{
    // The first wrapper element is the program to start; the rest are its own arguments. The built
    // program and its arguments follow. For {"/usr/bin/prlimit", "--fsize=2048"} the argument list
    // becomes "--fsize=2048", the binary, then "-i" and so on. wrapper must not be empty.
    std::vector<std::string> all(wrapper.begin() + 1, wrapper.end());
    all.push_back(PIXELVANE_BINARY);
    all.insert(all.end(), arguments.begin(), arguments.end());
    // These folders are created before the run so the XDG runtime and config locations below point
    // at existing folders inside the test folder. The write-failure test relies on them existing
    // after its first call.
    fs::create_directories(dir / ".runtime");
    fs::create_directories(dir / ".config");
    const testsupport::ProgramRun child = testsupport::runProgram(
        wrapper.front(), all,
        {"XDG_RUNTIME_DIR=" + (dir / ".runtime").string(), "XDG_CONFIG_HOME=" + (dir / ".config").string()},
        std::chrono::seconds(120), dir);
    // Only the status and standard error are copied; run.lines stays empty. Callers check failures
    // through reasonLines(run.errors).
    ProgramRun run;
    run.status = child.exitStatus;
    run.errors = child.err;
    return run;
}

// Each failed file is named with its reason on standard error (in debug mode right after its
// "Not OK"); standard output keeps its lines.
TEST(ConsoleRun, DebugRunNamesTheReasonOfEachFailedFile)
{
    TempFolder dir;
    writeDng(dir.path() / "in" / "a.dng");
    clitest::writeFile(dir.path() / "in" / "b.dng", "this is not a raw file at all");
    // The sample set is optional. Without it the test still checks the broken "b.dng", and the
    // expected lists below shrink to match.
    const std::string samples = std::string(PIXELVANE_SAMPLES_DIR) + "/raw/Nikon_COOLSCAN_IV_ED_scanner.nef";
    const bool haveSample = fs::exists(samples);
    if (haveSample) {
        // The scanner's NEF cut to a tenth decodes into black rows without complaint from LibRaw.
        std::ifstream whole(samples, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        // Only the first tenth of the file's bytes is kept, so size 1000 keeps bytes 0 to 99.
        clitest::writeFile(dir.path() / "in" / "c.nef", bytes.substr(0, bytes.size() / 10));
    }
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "out2");
    const ProgramRun run = runProgram({"-i", "in", "-o", "out", "-d"}, dir.path());
    // Files found by scanning a folder are named by full path, while a file named with "-i" keeps
    // the name as typed, as the "in/a.dng" reason further down shows. b's reason comes before c's.
    Lines expected = {"Not OK: " + (dir.path() / "in" / "b.dng").string() + ": unknown format"};
    if (haveSample)
        expected.push_back("Not OK: " + (dir.path() / "in" / "c.nef").string() +
                           ": truncated: Nikon COOLSCAN IV ED");
    EXPECT_EQ(reasonLines(run.errors), expected) << run.errors;
    // Each failed file still gets its bare "Not OK" on standard output; only the reason goes to
    // standard error.
    EXPECT_EQ(std::count(run.lines.begin(), run.lines.end(), "Not OK"), haveSample ? 2 : 1);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{"a.jpg"});

    // The output would replace its input: a mask that gives the input's own name, in its folder.
    const ProgramRun same =
        runProgram({"-i", "in/a.dng", "--filename-mask=%filename%.dng", "-d"}, dir.path());
    EXPECT_EQ(reasonLines(same.errors), Lines{"Not OK: in/a.dng: output would replace its input"});
    EXPECT_EQ(same.status, 1);

    // Without debug mode the same reasons are said; a quiet run says nothing.
    const ProgramRun plain = runProgram({"-i", "in", "-o", "out2"}, dir.path());
    EXPECT_EQ(reasonLines(plain.errors), expected) << plain.errors;
    // The plain run filled "out2". Recreating it empty means the quiet run starts from the same
    // state as the plain run.
    fs::remove_all(dir.path() / "out2");
    fs::create_directories(dir.path() / "out2");
    const ProgramRun quiet = runProgram({"-q", "-i", "in", "-o", "out2"}, dir.path());
    EXPECT_EQ(quiet.errors, "");
}

// A recent Canon body's CR3 cut to its first 128 KB (an interrupted copy) is imported from its
// folder and fails naming the camera and the cause, not as an unknown format.
TEST(ConsoleRun, CutCr3FailsAsTruncatedNamingTheCamera)
{
    TempFolder dir;
    fs::create_directories(dir.path() / "in");
    fs::create_directories(dir.path() / "out");
    const fs::path cr3 = dir.path() / "in" / "IMG_0001.CR3";
    // 128 * 1024 is 131072 bytes. The model name given here is what the reason must carry.
    ASSERT_TRUE(fixtures::writeTestCr3(cr3.string(), {.model = "Canon EOS R5", .cut = 128 * 1024}));
    const ProgramRun folder = runProgram({"-i", "in", "-o", "out"}, dir.path());
    // Scanned from the folder, the file is named by its full path, and the reason is "truncated"
    // plus the camera, not "unknown format".
    EXPECT_EQ(reasonLines(folder.errors), Lines{"Not OK: " + cr3.string() + ": truncated: Canon EOS R5"})
        << folder.errors;
    EXPECT_EQ(folder.status, 1);
    const ProgramRun named = runProgram({"-i", "in/IMG_0001.CR3", "-o", "out"}, dir.path());
    EXPECT_EQ(reasonLines(named.errors), Lines{"Not OK: in/IMG_0001.CR3: truncated: Canon EOS R5"})
        << named.errors;
    // Neither run leaves an output file behind.
    EXPECT_EQ(filesBelow(dir.path() / "out"), Lines{});
}

// A full disk (no file may grow past 2 KiB; the signal that would end the program is ignored, so
// the writes fail) and a folder the program may not write to: the file fails and names why.
TEST(ConsoleRun, DebugRunNamesWriteFailures)
{
    TempFolder dir;
    fs::create_directories(dir.path() / "in");
    fixtures::TestDngOptions dng;
    // At 640 by 480 the test expects the JPEG to need more than the 2048 bytes the size limit
    // allows.
    dng.width = 640;
    dng.height = 480;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "in" / "big.dng").string(), dng));
    // The reason must repeat this relative name as typed, not a full path.
    const std::string input = "in/big.dng"; // the input as the user named it

    // A disposition set to SIG_IGN survives exec, so the child started under prlimit ignores
    // SIGXFSZ too. Its over-limit writes then fail instead of ending the process. The old handler
    // is kept in previous.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    fs::create_directories(dir.path() / "full");
    const ProgramRun full = runWrapped({"/usr/bin/prlimit", "--fsize=2048"},
                                       {"-i", "in/big.dng", "-o", "full", "-d"}, dir.path());
    // The handler is restored before the ASSERT below, which could leave the test early and would
    // otherwise leave SIGXFSZ ignored for later tests.
    sigaction(SIGXFSZ, &previous, nullptr);
    const Lines fullReasons = reasonLines(full.errors);
    ASSERT_EQ(fullReasons.size(), 1u) << full.errors;
    // Only the start is fixed, because the words after "cannot write" may vary with how the write
    // failed.
    EXPECT_EQ(fullReasons[0].rfind("Not OK: " + input + ": cannot write", 0), 0u) << fullReasons[0];
    EXPECT_EQ(full.status, 1);
    // No partial output may be left behind in "full" after the failed write.
    EXPECT_EQ(filesBelow(dir.path() / "full"), Lines{});

    // Permissions do not bind the superuser: it converts as nobody.
    std::vector<std::string> asUser = {"/usr/bin/env"};
    if (::geteuid() == 0) {
        // The child runs under another user with no extra groups, so the folder permissions bind
        // it.
        asUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir.path() / "in", fs::perms::all);
        // ".runtime" and ".config" exist only because the earlier runWrapped call created them;
        // without that call these calls would fail on missing folders.
        fs::permissions(dir.path() / ".runtime", fs::perms::all);
        fs::permissions(dir.path() / ".config", fs::perms::all);
    }
    fs::create_directories(dir.path() / "locked");
    // No write bit is set for anyone, so creating the output inside this folder fails even though
    // it can be listed and entered.
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    const ProgramRun locked = runWrapped(asUser, {"-i", "in/big.dng", "-o", "locked", "-d"}, dir.path());
    // Write permission is given back to the owner as soon as the run ends.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    // The reason ends with the system's own error text for the refused write.
    EXPECT_EQ(reasonLines(locked.errors), Lines{"Not OK: " + input + ": cannot write: Permission denied"})
        << locked.errors;
    EXPECT_EQ(filesBelow(dir.path() / "locked"), Lines{});
}

// A data warning of the decoder (here the JPEG library inside LibRaw, on a lossy DNG with one bit
// changed) says the picture is damaged: the file fails with the library's words, which a debug run
// also shows as the library said them. With --keep-damaged it converts, and says so.
TEST(ConsoleRun, DecoderWarningsFailTheFileUnlessDamagedPicturesAreKept)
{
    const std::string sample = std::string(PIXELVANE_SAMPLES_DIR) + "/raw/LG_H815_lossyDNG_600x338.dng";
    // The sample set is optional; without this file the test has nothing to corrupt.
    if (!fs::exists(sample)) GTEST_SKIP() << "no samples";
    TempFolder dir;
    std::ifstream whole(sample, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    // XOR with 0x10 flips a single bit at this offset, enough for the JPEG decoder inside to warn
    // about the data.
    bytes[45000] = static_cast<char>(bytes[45000] ^ 0x10);
    clitest::writeFile(dir.path() / "in" / "flipped.dng", bytes);
    const std::string words = "damaged data: Corrupt JPEG data: 25 extraneous bytes before marker 0xd5";

    // All three runs pass the same "--raw-load-as" value, so only "-d" and "--keep-damaged" differ
    // between them.
    const ProgramRun plain = runProgram({"-i", "in/flipped.dng", "--raw-load-as=24"}, dir.path());
    EXPECT_EQ(plain.status, 1);
    const ProgramRun debug = runProgram({"-i", "in/flipped.dng", "--raw-load-as=24", "-d"}, dir.path());
    // In debug mode the library's words are also shown unchanged, with a "JPEG: " prefix and their
    // own line.
    EXPECT_NE(debug.errors.find("JPEG: Corrupt JPEG data: 25 extraneous bytes before marker 0xd5\n"),
              std::string::npos)
        << debug.errors;
    // The reason wraps the library's words after "damaged data: ", and it is the only "Not OK"
    // line.
    EXPECT_EQ(reasonLines(debug.errors), Lines{"Not OK: in/flipped.dng: " + words});
    EXPECT_EQ(debug.status, 1);

    const ProgramRun kept =
        runProgram({"-i", "in/flipped.dng", "--raw-load-as=24", "--keep-damaged", "-d"}, dir.path());
    // With "--keep-damaged" the same warning no longer fails the file, and the status is 0.
    EXPECT_EQ(kept.status, 0);
    // The line starts with "OK: ", so reasonLines would not find it and a plain search is used
    // instead.
    EXPECT_NE(kept.errors.find("OK: in/flipped.dng: converted with damage: " + words + "\n"),
              std::string::npos)
        << kept.errors;
    // Without "-o" the damaged picture is written next to its input.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "in" / "flipped.jpg"));
}

// With two workers a file is loaded while the one before it is still converting; what the
// libraries say of it still comes after its "Processing:" line, as with one worker (the decoder
// runs in its helper process). Both streams go to one pipe, as on a terminal.
TEST(ConsoleRun, TwoWorkersShowLibraryMessagesWhereOneWorkerDoes)
{
    TempFolder dir;
    fs::create_directories(dir.path() / "in");
    fixtures::TestDngOptions big;
    big.width = 1600; // slow enough that the second worker reaches the broken files meanwhile
    big.height = 1200;
    ASSERT_TRUE(fixtures::writeTestDng((dir.path() / "in" / "a.dng").string(), big));
    // b.nef and c.nef are not pictures and must fail; they sit after a.dng in name order.
    clitest::writeFile(dir.path() / "in" / "b.nef", "not a photo");
    clitest::writeFile(dir.path() / "in" / "c.nef", "not a photo either");
    writeDng(dir.path() / "in" / "d.dng");

    // The list holds only the empty string. It is copied into PIXELVANE_DECODER and appended to
    // the output folder name, so the folders are just "out1" and "out2".
    for (const char* decoder : {""}) {
        SCOPED_TRACE(decoder);
        // Index 0 holds the one-worker transcript and index 1 the two-worker one.
        std::string transcript[2];
        for (const int threads : {1, 2}) {
            const fs::path out = dir.path() / ("out" + std::to_string(threads) + decoder);
            fs::create_directories(out);
            // The shell passes the built program as $0 and the options as $@. It sends standard
            // error into standard output and replaces itself with the program, so run.out holds
            // both streams in the order they were written.
            const testsupport::ProgramRun run = testsupport::runProgram(
                "/bin/sh",
                {"-c", "exec \"$0\" \"$@\" 2>&1", PIXELVANE_BINARY, "-i", "in", "-o", out.string(), "-d",
                 "--threads=" + std::to_string(threads)},
                {"PIXELVANE_DECODER=" + std::string(decoder), "XDG_RUNTIME_DIR=" + dir.path().string(),
                 "XDG_CONFIG_HOME=" + dir.path().string()},
                std::chrono::seconds(60), dir.path());
            // a.dng and d.dng convert while b.nef and c.nef fail, giving the some-failed status 2.
            EXPECT_EQ(run.exitStatus, 2) << run.out;
            std::string text = run.out;
            // Each run writes to its own output folder, so every occurrence of that path is
            // replaced with "OUT" before the two transcripts are compared.
            for (std::size_t at; (at = text.find(out.string())) != std::string::npos;)
                text.replace(at, out.string().size(), "OUT");
            // The thread count itself differs, as asked.
            const std::string said = "Threads: " + std::to_string(threads) + "\n";
            // Only the first "Threads:" line is removed, which is all the comparison needs.
            if (const std::size_t at = text.find(said); at != std::string::npos) text.erase(at, said.size());
            transcript[threads - 1] = text;
        }
        // The library's message must come right after b's "Processing:" line, even with a second
        // worker loading other files meanwhile.
        const std::string b = "Processing: " + (dir.path() / "in" / "b.nef").string() + "\nFreeImage";
        EXPECT_NE(transcript[0].find(b), std::string::npos) << transcript[0];
        // Apart from the removed differences, both runs must print the same lines in the same
        // order.
        EXPECT_EQ(transcript[1], transcript[0]);
    }
}

} // namespace
