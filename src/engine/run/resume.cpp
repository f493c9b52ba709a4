#include "engine/run/resume.h"

#include "engine/run/naming.h"
#include "platform/text.h"

#include <sys/stat.h>

namespace engine {

std::optional<std::string> knownOutputPath(const settings::AdvancedSettings& s, const ConversionJob& job,
                                           const InputFile& file, const NamingCounters& counters)
{
    // Tokens are matched without regard to case, as the mask is lower-cased before expansion.
    const std::string mask = platform::asciiLower(s.filenameMask);
    for (const char* token : {"%width%", "%height%", "%rnd%"})
        if (mask.find(token) != std::string::npos) return std::nullopt;
    if (job.automaticDepth && mask.find("%bpp%") != std::string::npos) return std::nullopt;

    CurrentImage current;
    current.inputPath = file.path;
    current.subfolder = file.subfolder;
    Failure why;
    std::string path = outputPath(s, TokenSource{job, current, counters}, &why);
    if (why.failed() || path.empty()) return std::nullopt;
    return path;
}

bool outputUpToDate(const std::string& outputPath, const std::string& inputPath)
{
    struct stat output {};
    struct stat input {};
    if (::stat(outputPath.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return false;
    if (::stat(inputPath.c_str(), &input) != 0) return false;
    // A name that lands on the input itself is no output of it: the conversion refuses it.
    if (output.st_dev == input.st_dev && output.st_ino == input.st_ino) return false;
    if (output.st_mtim.tv_sec != input.st_mtim.tv_sec) return output.st_mtim.tv_sec > input.st_mtim.tv_sec;
    return output.st_mtim.tv_nsec >= input.st_mtim.tv_nsec;
}

} // namespace engine
