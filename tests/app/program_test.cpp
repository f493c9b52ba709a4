#include "app/program.h"
#include "cli/driver.h"
#include "engine/output/library_encoders.h"
#include "platform/drawing_backend.h"

#include "support/app_run_program.h"
#include "support/engine_dng_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using testsupport::ProgramRun;
using testsupport::TempFolder;

// The help as a user of this build reads it.
constexpr std::string_view kExpectedHelp =
    " \n"
    "Usage: pixelvane -i <filename> [options]\n"
    " \n"
    "  pixelvane -i example.raw\n"
    "  pixelvane -i /tmp/example.raw\n"
    "  pixelvane -i /tmp/example.raw -o /tmp/converted\n"
    "  pixelvane -i /tmp/filelist.txt\n"
    "  pixelvane -i /tmp/ -o /tmp/converted --jpg-quality=95\n"
    "  pixelvane -i /tmp/ -o /tmp/converted -c jpg --jpg-quality=95\n"
    " \n"
    "Options:\n"
    " \n"
    "  -h, -?, --help            Display this help and exit\n"
    "  -i FILE, --input=FILE     Set input file/list/folder\n"
    "  -o PATH, --output=PATH    Set output folder\n"
    "  -c STR, --conversion=STR  Set output extension, STR = (jpg | bmp | ...)\n"
    " \n"
    "Advanced options:\n"
    " \n"
    "  --width=NUM               Set output image width\n"
    "  --height=NUM              Set output image height\n"
    "  --filename-mask=STR       Define output filename format\n"
    "  --flip-horizontal         Flip output image horizontally\n"
    "  --flip-vertical           Flip output image vertically\n"
    "  --brightness=NUM          Set output image brightness, NUM = -100..100\n"
    "  --contrast=NUM            Set output image contrast, NUM = -100..100\n"
    "  --gamma=NUM               Set output image gamma, NUM = 0.01..9.99\n"
    "  --invert                  Invert output image\n"
    "  --greyscale               Greyscale output image\n"
    "  --profile=FILE            Set configuration file with required settings\n"
    "    ...                     Refer documentation for all available options\n"
    " \n"
    "Other options:\n"
    " \n"
    "  -q, --quiet               Don't print status messages to stdout\n"
    "  -d, --debug               Print debug information to stdout\n"
    "  -p, --pause               Pause at exit\n"
    "  -v, --version             Display version information and exit\n"
    " \n"
    "Further options:\n"
    " \n"
    "  -i -                      Read the list of input files from standard input\n"
    "  --threads=NUM             Convert NUM files at once, 0 = one per processor\n"
    "  --fast-downscale          Faster RAW decode for outputs at most half the size\n"
    "  --report=FILE             Write a JSON Lines report of every file, - = stderr\n"
    "  --skip-existing           Keep up-to-date outputs instead of converting again\n"
    "  --shard=K/N               Convert only slice K of N of the list (or auto)\n"
    "  --shard-count=NUM         Slices for --shard=auto in a Kubernetes indexed Job\n"
    "  --strict                  Refuse the job on unknown options or misread values\n"
    "  --keep-damaged            Keep pictures the decoder reports as damaged\n"
    "  --max-megapixels=NUM      Largest picture in megapixels (1-1000), default 250\n"
    "  --follow-links            Follow links to folders when reading a folder\n"
    "  --icc                     Embed an sRGB ICC profile in JPEG outputs too\n"
    "  --webp-quality=NUM        WebP quality, 1 to 100\n"
    "  --webp-lossless           Write lossless WebP\n"
    "  --avif-bpp=NUM            AVIF bits per pixel, 0 = automatic\n"
    "  --avif-quality=NUM        AVIF quality, 0 to 100\n"
    "  --avif-speed=NUM          AVIF encoder speed, 0 (slowest) to 10\n"
    "  --jxl-bpp=NUM             JPEG XL bits per pixel, 0 = automatic\n"
    "  --jxl-quality=NUM         JPEG XL quality, 0 to 100\n"
    "  --jxl-distance=NUM        JPEG XL distance, 0 (lossless) to 25\n"
    "  --jxl-effort=NUM          JPEG XL encoder effort, 1 to 9\n"
    "  --jxl-lossless            Write lossless JPEG XL\n"
    "  --sharpen=NUM             Sharpen after a downscale, amount in percent\n"
    "  --sharpen-radius=NUM      Radius of the sharpening in output pixels\n"
    "  --recipe=FILE             One more output per input from the same decode\n"
    "  --skip-unchanged          Convert only inputs the output ledger lacks\n"
    "  --watch                   Keep converting files as they arrive in the input\n"
    "  --watch-poll=SEC          With --watch: list the folder every SEC seconds\n"
    "  --watch-settle=SEC        With --watch: a file unchanged SEC s is complete\n"
    "  --list-cameras            List the supported camera models and exit\n"
    "  -- FILE                   End the options: FILE is the input, even -x.dng\n"
    "  --lens-correction=WHAT    auto, or distortion,tca,vignetting from lensfun\n";

constexpr std::string_view kAnotherCopy = "Error: another copy of Pixelvane is running\n";

// Every run gets a runtime folder of its own: tests run in parallel and would otherwise see each
// other as another copy.
ProgramRun runBinary(const std::vector<std::string>& args, const TempFolder& runtime,
                     std::vector<std::string> env = {})
{
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
    return testsupport::runProgram(PIXELVANE_BINARY, args, env);
}

// Holds the lock a running copy would hold, as a separate open file like another process's.
class LockHolder {
  public:
    explicit LockHolder(const std::filesystem::path& file)
        : m_fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~LockHolder()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    [[nodiscard]] bool locked() const { return m_locked; }

  private:
    int m_fd;
    bool m_locked = false;
};

std::optional<int> commandLine(std::vector<std::string> parameters, std::string& out)
{
    app::ProgramState state = app::createProgramState("/usr/bin/pixelvane", std::move(parameters));
    std::ostringstream stream;
    const std::optional<int> status = app::runCommandLine(state, stream);
    out = stream.str();
    return status;
}

TEST(ProgramState, StartUpValues)
{
    const app::ProgramState state = app::createProgramState("/usr/local/bin/pixelvane", {"-v"});
    EXPECT_EQ(state.title, "Pixelvane 2.8");
    EXPECT_EQ(state.programName, "pixelvane");
    EXPECT_EQ(state.parameters, std::vector<std::string>{"-v"});
    EXPECT_EQ(state.icons.MenuIcons.size(), 22u);
    EXPECT_EQ(state.formats.acceptedInputExtensions.size(), 56u);
}

TEST(CommandLine, OnlyTheFirstParameterSelectsVersionOrHelp)
{
    struct Case {
        std::vector<std::string> parameters;
        std::optional<int> status;
        std::string_view out;
    };
    const Case cases[] = {
        {{"-v"}, 0, "2.8\n"},
        {{"-V"}, 0, "2.8\n"},
        {{"--Version"}, 0, "2.8\n"},
        {{" --VERSION=1 ", "-i", "x.raw"}, 0, "2.8\n"}, // trimmed; a long name ends at "="
        {{"-h"}, 0, kExpectedHelp},
        {{"-?"}, 0, kExpectedHelp},
        {{"--HELP", "-v"}, 0, kExpectedHelp},
        {{}, std::nullopt, ""}, // no parameters: the desktop
        {{"-x"}, std::nullopt, ""},
        {{"photo.raw", "--help"}, std::nullopt, ""}, // --help further on is not the help option
        {{"-hx"}, std::nullopt, ""},
        {{"--versions"}, std::nullopt, ""},
        {{"-vh"}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& p : c.parameters)
            joined += "[" + p + "]";
        SCOPED_TRACE(joined);
        std::string out;
        EXPECT_EQ(commandLine(c.parameters, out), c.status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(CommandLine, UninstallPageIsOnlyTheFirstParameter)
{
    struct Case {
        std::vector<std::string> parameters;
        bool asks;
    };
    const Case cases[] = {
        {{"-U"}, true},
        {{" -u "}, true},
        {{"-U", "-i", "photo.raw", "-o", "/nonexistent/"}, true}, // what follows is not looked at
        {{"-UX"}, false},
        {{"--U"}, false},
        {{"U"}, false},
        {{"-x", "-U"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& p : c.parameters)
            joined += "[" + p + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(cli::asksForUninstallPage(c.parameters), c.asks);
        if (!c.asks) continue;
        // The console side shows no page: it ends with 0 and prints nothing, converts nothing.
        std::string out;
        EXPECT_EQ(commandLine(c.parameters, out), 0);
        EXPECT_EQ(out, "");
    }
}

TEST(ProgramBinary, PrintsVersionAndHelpExactly)
{
    TempFolder runtime;
    for (const char* option : {"-v", "--VERSION", "-V", " --version=1 "}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runBinary({option}, runtime);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "2.8\n");
        EXPECT_EQ(run.err, "");
    }
    for (const char* option : {"-h", "-?", "--help", "-H"}) {
        SCOPED_TRACE(option);
        const ProgramRun run = runBinary({option}, runtime);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, kExpectedHelp);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ProgramBinary, SecondCopyIsRefused)
{
    TempFolder runtime;
    {
        LockHolder firstCopy(runtime.path() / "Pixelvane 2.8.lock");
        ASSERT_TRUE(firstCopy.locked());

        const ProgramRun desktop = runBinary({}, runtime);
        EXPECT_EQ(desktop.exitStatus, 0); // a second desktop start ends silently
        EXPECT_EQ(desktop.out, "");
        EXPECT_EQ(desktop.err, "");

        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-i", "photo.raw", "-q"}, {"-d", "-v"}, {"--no-such-option"}}) {
            SCOPED_TRACE(args.front());
            const ProgramRun console = runBinary(args, runtime);
            EXPECT_EQ(console.exitStatus, 1);
            EXPECT_EQ(console.out, kAnotherCopy);
        }

        // The version and the help touch nothing, so they answer beside the running copy.
        const std::pair<const char*, std::string_view> answers[] = {{"-v", "2.8\n"},
                                                                    {"--VERSION", "2.8\n"},
                                                                    {"-h", kExpectedHelp},
                                                                    {"--help", kExpectedHelp},
                                                                    {"-?", kExpectedHelp}};
        for (const auto& [option, text] : answers) {
            SCOPED_TRACE(option);
            const ProgramRun answer = runBinary({option, "-i", "photo.raw"}, runtime);
            EXPECT_EQ(answer.exitStatus, 0);
            EXPECT_EQ(answer.out, text);
            EXPECT_EQ(answer.err, "");
        }
    }
    // The first copy has ended: the next start runs.
    const ProgramRun after = runBinary({"-i", "photo.raw", "-q"}, runtime);
    EXPECT_EQ(after.exitStatus, 1);
    EXPECT_EQ(after.out, "Error: Invalid input file\n");
}

TEST(ProgramBinary, GuardFallsBackToTheTempFolder)
{
    TempFolder temp;
    const std::string lockName = "Pixelvane 2.8-" + std::to_string(::getuid()) + ".lock";
    {
        LockHolder firstCopy(temp.path() / lockName);
        ASSERT_TRUE(firstCopy.locked());
        // Without a runtime folder, and with one that cannot hold the lock, the temp folder's lock counts.
        for (const std::string& runtime :
             {std::string("XDG_RUNTIME_DIR"), "XDG_RUNTIME_DIR=" + (temp.path() / "gone").string()}) {
            SCOPED_TRACE(runtime);
            const ProgramRun run = testsupport::runProgram(PIXELVANE_BINARY, {"-i", "photo.raw", "-q"},
                                                           {runtime, "TMPDIR=" + temp.path().string()});
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.out, kAnotherCopy);
        }
    }
    // Nowhere to put a lock at all: the program still runs.
    const ProgramRun run = testsupport::runProgram(
        PIXELVANE_BINARY, {"-v"},
        {"XDG_RUNTIME_DIR=" + (temp.path() / "gone").string(), "TMPDIR=" + (temp.path() / "gone").string()});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "2.8\n");
}

} // namespace

namespace {

// The hand-over to the desktop program keeps every argument as it was, spaces and dashes included,
// and refuses what the program did not make.
TEST(DesktopStart, ArgumentsGoThereAndBackUnchanged)
{
    const app::DesktopStart starts[] = {
        {app::DesktopPart::Window, "/usr/bin/", 3, {"pixelvane"}},
        {app::DesktopPart::Window, "/opt/pv/", -1, {"./pixelvane", "--quiet", "/photos/a b.nef", "--", "-T"}},
        {app::DesktopPart::Screenshots, "/build/src/app/", 5, {"pixelvane", "-T", "/tmp/shots"}},
        {app::DesktopPart::UninstallPage, "/usr/bin/", 4, {"pixelvane", "-U"}},
    };
    for (const app::DesktopStart& start : starts) {
        const std::vector<std::string> arguments = app::desktopArguments(start);
        EXPECT_EQ(app::parseDesktopArguments(arguments), start);
    }
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"photo.nef"},
        {"--part=window", "--program-folder=/usr/bin/", "--"}, // no program arguments
        {"--part=window", "--", "pixelvane"},                  // no folder
        {"--part=door", "--program-folder=/usr/bin/", "--", "pixelvane"},
        {"--part=window", "--program-folder=/usr/bin", "--", "pixelvane"}, // not "/"-ended
        {"--part=window", "--program-folder=/usr/bin/", "--guard-fd=x", "--", "pixelvane"},
        {"--part=window", "--program-folder=/usr/bin/", "-T", "--", "pixelvane"},
    };
    for (const std::vector<std::string>& arguments : refused)
        EXPECT_FALSE(app::parseDesktopArguments(arguments).has_value())
            << ::testing::PrintToString(arguments);
}

// Neither pixelvane nor the console program it becomes loads the window system: a console run
// costs no Qt start-up.
// The console path maps neither the desktop's libraries nor the AVIF and JPEG XL encoders' (a
// module loaded on the first file written in one of those formats): both would be paid for at
// every start. (libwebp comes with FreeImage, which reads WebP.)
TEST(ProgramBinary, LinksNoQtNoModernEncodersAndNoDrawing)
{
    const std::string binary = PIXELVANE_BINARY;
    const std::string console = binary.substr(0, binary.rfind('/') + 1) + "pixelvane-console";
    for (const std::string& program : {binary, console}) {
        FILE* pipe = ::popen(("ldd '" + program + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string listing;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            listing.append(buffer, n);
        const int status = ::pclose(pipe);
        if (status != 0) GTEST_SKIP() << "ldd cannot list " << program << ": " << listing;
        for (const char* library : {"libQt", "libavif", "libjxl", "libpango", "libcairo", "libX11"})
            EXPECT_EQ(listing.find(library), std::string::npos) << program << " maps " << library << "\n"
                                                                << listing;
    }
}

} // namespace

namespace {

// What a command prints on standard output (its errors dropped); nothing when it cannot run.
std::optional<std::string> commandOutput(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string text;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return text;
}

} // namespace

// Only the decoder helper contains LibRaw (the vendored one, linked in statically), and it exports
// none of LibRaw's names: FreeImage's own LibRaw, loaded into the same process, would bind to them.
// The program, the console program and the engine library neither link nor contain any LibRaw.
TEST(ProgramBinary, OnlyTheHelperContainsLibRawAndExportsNoneOfIt)
{
    const std::string binary = PIXELVANE_BINARY;
    const std::string folder = binary.substr(0, binary.rfind('/') + 1);
    const std::string helper = folder + "pixelvane-decoder";
    if (!commandOutput("readelf --version") || !commandOutput("nm --version"))
        GTEST_SKIP() << "no readelf or nm";
    for (const std::string& program : {binary, folder + "pixelvane-console", helper}) {
        const std::optional<std::string> dynamic = commandOutput("readelf -d '" + program + "'");
        ASSERT_TRUE(dynamic) << program;
        EXPECT_EQ(dynamic->find("libraw"), std::string::npos) << program << " needs a shared LibRaw";
        const std::optional<std::string> exported =
            commandOutput("nm -D -C --defined-only '" + program + "'");
        ASSERT_TRUE(exported) << program;
        for (const char* name : {"LibRaw", "libraw_", "default_data_callback", "jpeg_std_error"})
            EXPECT_EQ(exported->find(name), std::string::npos) << program << " exports " << name;
    }
    for (const std::string& part : {binary, folder + "pixelvane-console",
                                    std::string(PIXELVANE_BUILD_DIR) + "/src/engine/libpv_engine.a"}) {
        const std::optional<std::string> symbols = commandOutput("nm -C '" + part + "'");
        ASSERT_TRUE(symbols) << part;
        EXPECT_EQ(symbols->find("LibRaw"), std::string::npos) << part << " holds LibRaw";
    }
    // The helper holds it (unless its symbol table was stripped).
    const std::optional<std::string> own = commandOutput("nm -C '" + helper + "'");
    if (own && !own->empty()) EXPECT_NE(own->find("LibRaw::open_datastream"), std::string::npos);
}

// The helper is the only program that decodes a picture: the program, the console program, the
// desktop program and the modules call none of FreeImage's loaders (watermark images and cached
// thumbnails go to the helper too).
TEST(ProgramBinary, OnlyTheHelperCallsFreeImagesLoaders)
{
    const std::string binary = PIXELVANE_BINARY;
    const std::string folder = binary.substr(0, binary.rfind('/') + 1);
    if (!commandOutput("nm --version")) GTEST_SKIP() << "no nm";
    const std::optional<std::string> helper = commandOutput("nm -D -u '" + folder + "pixelvane-decoder'");
    ASSERT_TRUE(helper);
    EXPECT_NE(helper->find("FreeImage_LoadFromHandle"), std::string::npos);
    for (const char* part : {"pixelvane", "pixelvane-console", "pixelvane-desktop", "pixelvane-encoders.so",
                             "pixelvane-drawing.so"}) {
        const std::string path = folder + part;
        if (!std::filesystem::exists(path)) continue; // a console-only build has no desktop
        const std::optional<std::string> imported = commandOutput("nm -D -u '" + path + "'");
        ASSERT_TRUE(imported) << path;
        for (const char* name : {"FreeImage_Load", "FreeImage_GetFileType", "FreeImage_Validate"})
            EXPECT_EQ(imported->find(name), std::string::npos) << part << " calls " << name;
    }
}

// The camera list comes from the helper's LibRaw: one model a line, those of today among them.
TEST(ProgramBinary, ListsTheCamerasOfTheHelpersLibRaw)
{
    TempFolder runtime;
    const ProgramRun run = runBinary({"--list-cameras"}, runtime);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    std::vector<std::string> models;
    for (std::string line; std::getline(lines, line);)
        models.push_back(line);
    EXPECT_GE(models.size(), 1275U);
    // LibRaw's names, some with a note after them ("Sony ILCE-7M4 (A7 IV)").
    for (const std::string model : {"Canon EOS R5", "Sony ILCE-7M4", "Nikon Z 8", "FujiFilm X-T5"}) {
        const auto named = [&model](const std::string& line) {
            return line == model || line.starts_with(model + " (");
        };
        EXPECT_NE(std::find_if(models.begin(), models.end(), named), models.end()) << model;
    }
}

namespace {

#ifdef PIXELVANE_DESKTOP
// The console package alone (pixelvane and pixelvane-console without pixelvane-desktop): whatever
// would open the window says that it is not installed, on standard error, and ends with 1.
TEST(ProgramBinary, WithoutTheWindowProgramSaysItIsNotInstalled)
{
    TempFolder runtime;
    TempFolder install;
    const std::string binary = PIXELVANE_BINARY;
    const std::string folder = binary.substr(0, binary.rfind('/') + 1);
    for (const char* program : {"pixelvane", "pixelvane-console"})
        std::filesystem::copy_file(folder + program, install.path() / program);
    const std::string copy = (install.path() / "pixelvane").string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"photo.dng"}, {"-T", install.path().string()}}) {
        SCOPED_TRACE(args.empty() ? "no parameter" : args.front());
        const ProgramRun run =
            testsupport::runProgram(copy, args, {"XDG_RUNTIME_DIR=" + runtime.path().string()});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(
            run.err.rfind("pixelvane: the window is not installed, only the console: \"pixelvane --help\" "
                          "lists its options (the window is in the package pixelvane;",
                          0),
            0u)
            << run.err;
    }
}
#endif

// Frames and text are drawn by a module loaded on the first drawing, WebP, AVIF and JPEG XL are
// written by another. A run that needs one and cannot load it, or finds one built against another
// version of its interface, fails the file with the reason instead of calling into it or writing
// the picture without its frame.
TEST(ProgramBinary, WithoutAUsableModuleTheFilesThatNeedItFail)
{
    TempFolder runtime;
    TempFolder work;
    const std::string photo = (work.path() / "photo.dng").string();
    ASSERT_TRUE(fixtures::writeTestDng(photo, {}));
    const std::string out = (work.path() / "out").string();
    std::filesystem::create_directory(out);
    const std::vector<std::string> frame = {"-i", photo, "-o", out, "--fr-solid-top=8"};
    const std::vector<std::string> webp = {"-i", photo, "-o", out, "--conversion=webp"};
    const std::string missing = (work.path() / "none.so").string();
    static_assert(platform::kDrawingVersion != PIXELVANE_TEST_MODULE_VERSION &&
                  engine::kEncodersVersion != PIXELVANE_TEST_MODULE_VERSION);
    const std::string other = std::string(PIXELVANE_TEST_MODULE) + ": " +
                              std::to_string(PIXELVANE_TEST_MODULE_VERSION) + ", this program needs ";
    struct Case {
        std::vector<std::string> args;
        std::string environment;
        std::string written;
        std::string failure;
    };
    const Case cases[] = {
        {frame, "PIXELVANE_DRAWING=" + missing, "photo.jpg",
         "processing failed: frame: the drawing module cannot be loaded: " + missing},
        {frame, std::string("PIXELVANE_DRAWING=") + PIXELVANE_TEST_MODULE, "photo.jpg",
         "processing failed: frame: the drawing module is of another version (" + other +
             std::to_string(platform::kDrawingVersion) + ")"},
        {webp, std::string("PIXELVANE_ENCODERS=") + PIXELVANE_TEST_MODULE, "photo.webp",
         "the encoders' module is of another version (" + other + std::to_string(engine::kEncodersVersion) +
             ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment);
        const ProgramRun broken = runBinary(c.args, runtime, {c.environment});
        EXPECT_EQ(broken.exitStatus, 1);
        const std::size_t line = broken.err.find("Not OK: " + photo + ": ");
        EXPECT_NE(line, std::string::npos) << broken.err;
        EXPECT_NE(broken.err.find(c.failure, line), std::string::npos) << broken.err;
        EXPECT_FALSE(std::filesystem::exists(out + "/" + c.written));

        const ProgramRun fine = runBinary(c.args, runtime);
        EXPECT_EQ(fine.exitStatus, 0) << fine.out;
        EXPECT_TRUE(std::filesystem::exists(out + "/" + c.written));
        std::filesystem::remove(out + "/" + c.written);
    }
}

} // namespace
