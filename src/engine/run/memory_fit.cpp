#include "engine/run/memory_fit.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::uint64_t kHelperBytesPerPixel = 16;
constexpr std::uint64_t kProgramBytesPerPixel = 12;

} // namespace

std::uint64_t expectedPeak(std::uint64_t pixels, std::uint64_t helperLimit)
{
    std::uint64_t helper = pixels * kHelperBytesPerPixel;
    if (helperLimit > 0) helper = std::min(helper, helperLimit);
    return helper + pixels * kProgramBytesPerPixel;
}

unsigned workersForMemory(unsigned wanted, std::uint64_t perWorker, std::uint64_t available)
{
    if (available == 0 || perWorker == 0 || wanted <= 1) return std::max(wanted, 1u);
    const std::uint64_t fit = std::max<std::uint64_t>(1, available / perWorker);
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, fit));
}

MemoryFit fitWorkersToMemory(unsigned wanted, const std::vector<InputFile>& files, const LoadLimits& limits,
                             std::uint64_t helperLimit, std::uint64_t available, const HeaderSize& headerSize)
{
    MemoryFit fit;
    fit.workers = std::max(wanted, 1u);
    if (fit.workers == 1 || available == 0) return fit;
    // Nothing to ask when the largest picture allowed fits on every worker.
    const std::uint64_t worst = expectedPeak(limits.maxPixels, helperLimit);
    if (workersForMemory(fit.workers, worst, available) == fit.workers) return fit;
    std::uint64_t largest = 0;
    for (const InputFile& file : files) {
        if (!headerSize) break;
        const auto size = headerSize(file.path);
        // A picture past the limits fails before it takes any memory.
        if (size && checkPictureSize(size->first, size->second, limits).ok())
            largest = std::max(largest, size->first * size->second);
    }
    fit.perWorker = expectedPeak(largest, helperLimit);
    fit.workers = workersForMemory(fit.workers, fit.perWorker, available);
    fit.lowered = fit.workers < std::max(wanted, 1u);
    return fit;
}

} // namespace engine
