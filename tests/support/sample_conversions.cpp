#include "support/sample_conversions.h"

#include "support/cli_program_runner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace sampletest {

namespace fs = std::filesystem;

namespace {

// Size and modification time of `path`, as text; empty when it cannot be read.
std::string identity(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return {};
    const auto time = fs::last_write_time(path, ec).time_since_epoch().count();
    return std::to_string(size) + " " + std::to_string(time);
}

// The process that runs the tests: its id and start time (field 22 of /proc/PID/stat), so that
// every test process one ctest run starts shares the conversion and the next run makes its own.
std::string testRunner()
{
    const pid_t parent = getppid();
    std::ifstream in("/proc/" + std::to_string(parent) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string startTime;
    const auto close = stat.rfind(')'); // the command name may hold spaces
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i)
            if (i == 22) startTime = field;
    }
    return std::to_string(parent) + " " + startTime;
}

std::vector<std::string> listSamples(const fs::path& folder)
{
    std::vector<std::string> samples;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() != ".tsv") samples.push_back(e.path().string());
    std::sort(samples.begin(), samples.end());
    return samples;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An exclusive lock on `path` (created when missing) for the lifetime of the object; without
// `wait`, held() tells whether another process had it.
class FileLock {
  public:
    FileLock(const fs::path& path, bool wait) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (m_fd < 0) throw std::runtime_error("cannot open " + path.string());
        m_held = ::flock(m_fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0;
        if (wait && !m_held) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() { ::close(m_fd); } // closing drops the lock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    [[nodiscard]] bool held() const { return m_held; }

  private:
    int m_fd;
    bool m_held = false;
};

// The stamp: what the outputs were made from, then the run's status and printed text.
constexpr char kEndOfKey[] = "--- status\n";

// The conversion for `rawLoadAs`; without `wait`, nullptr at once when another process is making it.
std::unique_ptr<SampleConversion> convert(int rawLoadAs, bool wait)
{
    const fs::path samplesFolder = fs::path(PIXELVANE_SAMPLES_DIR) / "raw";
    std::error_code ec;
    if (!fs::is_directory(samplesFolder, ec)) return nullptr;
    auto result = std::make_unique<SampleConversion>();
    result->samples = listSamples(samplesFolder);
    if (result->samples.empty()) return nullptr;

    std::vector<std::string> arguments = {"-q", "-i", samplesFolder.string(), "-o", "out"};
    if (rawLoadAs == 3)
        arguments.push_back("--raw-load-as=24");
    else if (rawLoadAs != 0)
        throw std::invalid_argument("no shared conversion for this load mode");

    std::string key = "program " + identity(PIXELVANE_BINARY) + "\nrunner " + testRunner() + "\n";
    for (const std::string& a : arguments)
        key += "argument " + a + "\n";
    for (const std::string& s : result->samples)
        key += "sample " + s + " " + identity(s) + "\n";

    const fs::path root = fs::path(PIXELVANE_BUILD_DIR) / "test-sample-conversions";
    fs::create_directories(root);
    const fs::path folder = root / ("mode" + std::to_string(rawLoadAs));
    const fs::path stampPath = root / ("mode" + std::to_string(rawLoadAs) + ".stamp");
    result->outputFolder = folder / "out";

    const FileLock lock(root / ("mode" + std::to_string(rawLoadAs) + ".lock"), wait);
    if (!lock.held()) return nullptr;
    std::string stamp = readText(stampPath);
    if (!stamp.starts_with(key + kEndOfKey)) {
        fs::remove(stampPath, ec);
        fs::remove_all(folder, ec);
        fs::create_directories(result->outputFolder);
        const clitest::ProgramRun run = clitest::runProgram(arguments, folder);
        std::ostringstream out;
        out << key << kEndOfKey << run.status << "\n" << run.errors.size() << "\n" << run.errors;
        for (const std::string& line : run.lines)
            out << line << "\n";
        const fs::path partial = stampPath.string() + ".partial";
        std::ofstream(partial, std::ios::binary) << out.str();
        fs::rename(partial, stampPath); // complete outputs, then the stamp that vouches for them
        stamp = out.str();
    }

    std::istringstream rest(stamp.substr(key.size() + sizeof(kEndOfKey) - 1));
    std::size_t errorBytes = 0;
    rest >> result->status >> errorBytes;
    rest.ignore(1);
    result->errors.resize(errorBytes);
    rest.read(result->errors.data(), static_cast<std::streamsize>(errorBytes));
    for (std::string line; std::getline(rest, line);)
        result->lines.push_back(line);
    return result;
}

} // namespace

std::string SampleConversion::outputOf(const std::string& sample) const
{
    return (outputFolder / (fs::path(sample).stem().string() + ".jpg")).string();
}

namespace {

std::mutex s_mutex;
std::map<int, std::unique_ptr<SampleConversion>> s_done;

} // namespace

const SampleConversion* convertedSamples(int rawLoadAs)
{
    const std::lock_guard<std::mutex> guard(s_mutex);
    const auto found = s_done.find(rawLoadAs);
    if (found != s_done.end()) return found->second.get();
    return (s_done[rawLoadAs] = convert(rawLoadAs, true)).get();
}

void convertSamplesAhead(std::initializer_list<int> modes)
{
    {
        const std::lock_guard<std::mutex> guard(s_mutex);
        for (int mode : modes) {
            if (s_done.contains(mode)) continue;
            if (auto result = convert(mode, false)) s_done[mode] = std::move(result);
        }
    }
    for (int mode : modes)
        (void)convertedSamples(mode);
}

} // namespace sampletest
