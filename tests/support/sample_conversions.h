// The real RAW samples converted by the built console program, once per test run and load mode,
// and read by every test that checks their outputs, in whichever test process it runs. The samples
// are up to 9 megapixels: converting them again for each test took most of the suite's time.
//
// The first process that asks converts, under a file lock in the build folder; the others wait for
// it and read the same outputs. The outputs carry a stamp naming the program binary, the samples
// and the process that runs the tests (ctest, or the shell for a test program started by hand),
// so a rebuilt program, a changed sample set or the next ctest run converts again.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace sampletest {

struct SampleConversion {
    std::vector<std::string> samples;   // the samples, full paths, sorted (MANIFEST.tsv left out)
    std::filesystem::path outputFolder; // the written pictures
    int status = -1;                    // the program's exit status
    std::vector<std::string> lines;     // what it printed on standard output (it runs with -q)
    std::string errors;                 // what it printed on standard error

    // The picture written for `sample`: "<stem>.jpg" in outputFolder.
    [[nodiscard]] std::string outputOf(const std::string& sample) const;
};

// The samples converted to JPEG with `RAW Load As` `rawLoadAs` (0: the program's default, Auto;
// 3: "--raw-load-as=24"); nullptr when there are no samples. The result lives as long as the
// process.
[[nodiscard]] const SampleConversion* convertedSamples(int rawLoadAs);

// Makes the conversions for `modes` ready: first those no other process is making, then it waits
// for the rest, so that test processes started together convert different modes side by side.
void convertSamplesAhead(std::initializer_list<int> modes);

} // namespace sampletest
