// What the two fsyncs of the atomic writer (the file before the rename, the folder after it) cost
// per written JPEG: every RAW file of a folder is converted to a JPEG (median of 3, syncs
// included), and its bytes are then written as new files through the atomic writer without and
// with the syncs (median of 7 each).
//
//     save_sync_bench <folder of RAW files> [output folder, on the disk to measure]
#include "engine/output/output_encoding.h"
#include "engine/run/worker.h"
#include "platform/atomic_file.h"
#include "settings/conversion_settings.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Converts `input` into `outputFolder` with the console defaults; the time in ms, or -1.
double convertOnce(const std::string& input, const std::string& outputFolder)
{
    settings::ConversionSettings s;
    settings::resetToDefaults(s, true);
    engine::FormatRegistry registry = engine::buildFormatRegistry();
    engine::ConversionJob job;
    job.outputFolder = outputFolder;
    job.outputExtension = "jpg";
    job.outputFormatId = engine::outputFormatId(registry, "jpg");
    engine::prepareOutputEncoding(job, s.output);
    engine::ProgressState progress;
    engine::NamingCounters counters;
    const std::vector<engine::InputFile> files = {{input, ""}};
    const engine::WorkerContext ctx{s, job, files, progress, counters, registry, nullptr, nullptr};
    const auto start = Clock::now();
    return engine::runConversion(ctx) == 1 ? msSince(start) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder of RAW files> [output folder]\n", argv[0]);
        return 2;
    }
    const fs::path out = argc > 2 ? fs::path(argv[2]) : fs::current_path() / "save-sync-bench";
    fs::create_directories(out);
    const std::string outFolder = out.string() + "/";

    std::vector<fs::path> inputs;
    for (const auto& e : fs::directory_iterator(argv[1]))
        if (e.is_regular_file() && e.path().extension() != ".tsv") inputs.push_back(e.path());
    std::sort(inputs.begin(), inputs.end());

    std::printf("%-44s %9s %10s %9s %9s %9s %7s\n", "file", "jpeg KB", "convert ms", "sync ms", "no-sync",
                "fsyncs", "share");
    std::vector<double> costs, shares;
    for (const fs::path& input : inputs) {
        std::vector<double> convert;
        for (int r = 0; r < 3; ++r)
            convert.push_back(convertOnce(input.string(), outFolder));
        if (median(convert) < 0) continue;
        const fs::path jpeg = out / (input.stem().string() + ".jpg");
        std::ifstream in(jpeg, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});

        // Each write makes a new file, as a batch does, and each mode runs on a clean disk: with
        // ext4's ordered data a sync would otherwise also flush what the unsynced writes left.
        std::vector<double> synced, unsynced;
        for (const bool sync : {false, true}) {
            ::sync();
            for (int r = 0; r < kRounds; ++r) {
                platform::AtomicWriteOptions options;
                options.syncToDisk = sync;
                const std::string target =
                    outFolder + "copy-" + std::to_string(sync) + "-" + std::to_string(r) + ".jpg";
                const auto start = Clock::now();
                if (platform::writeFileAtomically(target, bytes, options) != 0) return 1;
                (sync ? synced : unsynced).push_back(msSince(start));
            }
        }
        for (int r = 0; r < kRounds; ++r)
            for (const char* mode : {"0", "1"})
                fs::remove(outFolder + "copy-" + mode + "-" + std::to_string(r) + ".jpg");
        const double cost = median(synced) - median(unsynced);
        const double share = 100.0 * cost / median(convert);
        costs.push_back(cost);
        shares.push_back(share);
        std::printf("%-44s %9.0f %10.1f %9.2f %9.2f %9.2f %6.1f%%\n", input.filename().c_str(),
                    bytes.size() / 1024.0, median(convert), median(synced), median(unsynced), cost, share);
    }
    if (costs.empty()) return 1;
    std::printf("median fsync cost per JPEG: %.2f ms (%.1f %% of a conversion)\n", median(costs),
                median(shares));
    fs::remove_all(out);
    return 0;
}
