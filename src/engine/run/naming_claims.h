// One output path per input: the paths the inputs of one run have taken, in list order, so that
// a later input whose filename mask gives a path already taken is written beside it as
// "name_2.jpg" ("_3", ...) instead of over it.
#pragma once

#include "engine/run/job.h"
#include "settings/conversion_settings.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace engine {

// The paths taken so far. Names hang on the list alone, never on what is on the disk: every
// process of a sharded run, and every re-run of the same list, computes the same names, and an
// output already on the disk from an earlier run is treated by each path's own overwrite rule
// (replaced, or kept with --skip-existing). Not locked: used in list order by one thread at a time.
class OutputClaims {
  public:
    // The path for an input whose mask gives `natural`: `natural` itself when no earlier input
    // took it, else the first of "<stem>_2<.ext>", "<stem>_3<.ext>", ... that none took (the
    // number goes before the last extension of the file name; without one it is appended).
    // Nothing is taken.
    [[nodiscard]] std::string firstFree(const std::string& natural) const;
    // firstFree(natural), now taken.
    std::string claim(const std::string& natural);
    // Takes `path` as it is (an earlier input's final path).
    void take(const std::string& path) { m_taken.insert(path); }
    [[nodiscard]] bool taken(const std::string& path) const { return m_taken.contains(path); }
    [[nodiscard]] std::size_t size() const { return m_taken.size(); }

  private:
    std::unordered_set<std::string> m_taken;
    // Per natural path that was taken more than once: the number below which every numbered path
    // is taken, so that a thousand inputs of one name cost a thousand steps, not half a million.
    std::unordered_map<std::string, std::size_t> m_nextNumber;
};

// `natural` with "_<number>" before the last extension of its file name ("a/IMG.jpg", 2 gives
// "a/IMG_2.jpg"; "a/IMG" gives "a/IMG_2"; "a/.jpg" gives "a/.jpg_2").
[[nodiscard]] std::string numberedPath(const std::string& natural, std::size_t number);

// The claims of the entries [0, count) of a whole list, as a run of that list makes them in its
// turn: for a shard, the paths taken by the files of the shards before it. Only names the mask
// gives without the picture count (engine/run/resume.h: knownOutputPath); a file named only after
// decoding (%width%, %height%, %rnd%, a per-image %bpp%) takes its name in its own process alone.
[[nodiscard]] OutputClaims claimsOfFirst(const settings::AdvancedSettings& s, const ConversionJob& job,
                                         const std::vector<InputFile>& files, std::size_t count,
                                         const NamingCounters& counters);

} // namespace engine
