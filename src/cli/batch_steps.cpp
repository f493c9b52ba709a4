#include "cli/batch_steps.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "cli/progress_display.h"
#include "engine/worker.h"
#include "filelist/file_list.h"
#include "filelist/list_file.h"
#include "platform/text.h"

namespace cli {
namespace {

// Before an import: a fresh count and the running flag set. Nothing clears the flag during a
// console run, so the import runs to its end.
void resetProgress(engine::ProgressState& progress)
{
    std::lock_guard lock(progress.lock);
    progress.currentIndex = 0;
    progress.currentFile.clear();
    progress.listedCount = 0;
    progress.running = true;
}

bool isListFile(std::string_view path)
{
    const std::string extension = platform::asciiLower(filelist::extensionOf(path));
    return extension == "txt" || extension == "lst";
}

} // namespace

int importInput(BatchContext& ctx)
{
    const filelist::AddContext add{ctx.files, ctx.job, ctx.registry};
    const std::string& inputFile = ctx.job.inputFile;
    if (!inputFile.empty() && !isListFile(inputFile)) return filelist::addFile(add, inputFile) ? 1 : 0;

    // The console waits for the import anyway, so it runs on this thread.
    resetProgress(ctx.progress);
    if (!inputFile.empty()) return filelist::importList(add, inputFile, ctx.progress);
    return filelist::importFolder(add, ctx.progress);
}

int convertFiles(BatchContext& ctx, BatchResources& resources, bool debug, bool quiet)
{
    const engine::WorkerContext work{
        ctx.settings, ctx.job,      ctx.files.entries(), ctx.progress,
        ctx.counters, ctx.registry, &resources.fonts,    debug ? &ctx.out : nullptr};
    engine::ConversionThread worker(work);
    if (!worker.start()) return 0;

    // The display shares the terminal with nothing else: debug lines and quiet runs go without it.
    if (ctx.progressOut != nullptr && !debug && !quiet) {
        const int total = static_cast<int>(ctx.files.size());
        ProgressDisplay display(*ctx.progressOut, terminalWidth());
        const auto start = std::chrono::steady_clock::now();
        while (!worker.finished()) {
            const engine::ProgressSnapshot now = worker.poll();
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
            display.show(now.currentIndex > 0 ? now.currentIndex - 1 : 0, total, now.currentFile, elapsed);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return worker.wait();
}

} // namespace cli
