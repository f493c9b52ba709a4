// The records of one conversion run: what the driver prepares (ConversionJob), what the worker
// and its driver share (ProgressState), the file in hand (CurrentImage) and the naming counters
// that live across runs (NamingCounters). Plain structs; each driver, test or benchmark owns its own.
#pragma once

#include "engine/failure.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

// One input file: its full path and the sub-folder below the output folder it goes to
// (empty, or relative and ending in "/").
struct InputFile {
    std::string path;
    std::string subfolder;
};

// How the formats written by their own libraries (WebP, AVIF, JPEG XL) encode, and whether the
// sRGB ICC profile goes into the file. Fixed once per run from the Output settings.
struct EncoderOptions {
    int quality = 90;      // 1..100
    int speed = 0;         // AVIF: 0 slowest .. 10 fastest; JPEG XL: effort 1 fastest .. 9 slowest
    float distance = 0.0f; // JPEG XL: Butteraugli distance; 0 = derived from the quality
    bool lossless = false; // WebP and JPEG XL
    bool embedIcc = false; // embed the sRGB ICC profile (every new format; JPEG when asked)
    // JPEG: a baseline picture of at least this many pixels is encoded in bands on several cores,
    // with a restart marker after every row of blocks (the same pixels); 0: in one pass, as always.
    std::size_t jpegBandPixels = 0;
};

struct ConversionJob {
    std::string outputFolder;    // absolute, always ending in "/"
    std::string outputExtension; // lower-case registry key of the output format, e.g. "jpg"
    int outputFormatId = -1;     // FreeImage format id of that extension
    int targetBitDepth = 0;      // bits per pixel of the saved image; chosen per image when automatic
    bool automaticDepth = false; // re-choose the depth for every image from its source depth
    int saveFlags = 0;           // FreeImage save flags for the output format
    EncoderOptions encoder;      // the options saveFlags cannot carry
    // Inputs named by the command line; the worker does not read them.
    std::string inputFolder;
    std::string inputFile;
    std::string inputFormat;
};

// How one file of a run ended, kept in the order the files were converted: what a list view or a
// report of the run shows.
struct FileOutcome {
    std::string inputPath;
    std::string outputPath; // empty when the file failed before it was named
    Failure failure;        // kind None: the file was written
    int width = 0;          // the written picture (after rotation and resizing); 0 when unknown
    int height = 0;
    std::int64_t bytes = 0;        // size of the written file; 0 for a failure
    std::int64_t milliseconds = 0; // from the start of loading to the end of saving
    bool skipped = false;          // an up-to-date output was kept instead (failure None, no work)
    std::string damage;            // written from a damaged decode (Keep Damaged): "damaged data: <words>"
    std::string recipe;            // the recipe file that asked for this output; empty: the run's own
    std::string lens;              // with lens correction asked for: what was found and applied, or why not
};

// Shared between a background job (a conversion, an import, a list export) and its driver. The
// state lives under a lock of its own, held only for a few assignments and never while an image is
// processed; every change wakes those waiting (the worker while the run is suspended, waitUntil).
class ProgressState {
  public:
    // What a driver reads, taken at once.
    struct Snapshot {
        int currentIndex = 0;    // 1-based position of the file in hand; 0 before the first
        std::string currentFile; // input path of the file in hand
        int convertedCount = 0;  // files written successfully; set when the worker ends
        int listedCount = 0;     // files an import added, or entries a list export wrote
        bool running = false;    // cleared by cancel(); read before each file
        bool suspended = false;
        std::size_t finishedCount = 0; // outcomes recorded so far
        int waitingWorkers = 0;        // workers held at a file boundary while suspended
    };

    ProgressState() = default;
    ProgressState(const ProgressState&) = delete;
    ProgressState& operator=(const ProgressState&) = delete;

    // The driver's side.
    // Before a conversion: index 0, no file, count 0, no outcomes, running, not suspended.
    void begin();
    // Before an import or export: index 0, no file, listed count 0, running.
    void beginTask();
    [[nodiscard]] Snapshot snapshot() const;
    [[nodiscard]] bool running() const;
    // The worker finishes the file in hand and then waits at the next file boundary until resume()
    // or cancel().
    void suspend();
    void resume();
    // No further file is started (a suspended worker is let go to see it).
    void cancel();
    // The outcomes recorded from position `first` on, in order.
    [[nodiscard]] std::vector<FileOutcome> outcomes(std::size_t first = 0) const;
    // Waits until `done` holds for a snapshot, or `timeout` has passed; returns whether it holds.
    template <typename Done>
    bool waitUntil(Done&& done, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const
    {
        std::unique_lock lock(m_lock);
        return m_wake.wait_for(lock, timeout, [&] { return done(snapshotLocked()); });
    }

    // The worker's side.
    // Waits while the run is suspended, then publishes the file at `position` (1-based) as the one
    // in hand; false (nothing published) once the run is cancelled.
    [[nodiscard]] bool beginFile(int position, const std::string& path);
    // Waits while the run is suspended; whether it is still running.
    bool waitWhileSuspended();
    // One more step of an import or export (a line, a folder entry), or the step count itself.
    void step();
    void setIndex(int index);
    void addListed(int count);
    void setListedCount(int count);
    // Appends the outcome of a file that ended.
    void record(FileOutcome outcome);
    // The run's end: its converted count; finishAsRecorded counts the written files recorded.
    void finish(int converted);
    void finishAsRecorded();

  private:
    [[nodiscard]] Snapshot snapshotLocked() const;
    // Waits, holding `lock`, while the run is suspended; whether it is still running.
    bool waitWhileSuspendedLocked(std::unique_lock<std::mutex>& lock);
    template <typename Change> void change(Change&& how)
    {
        {
            std::lock_guard lock(m_lock);
            how();
        }
        m_wake.notify_all();
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_wake;
    int m_currentIndex = 0;
    std::string m_currentFile;
    int m_convertedCount = 0;
    int m_listedCount = 0;
    bool m_running = false;
    bool m_suspended = false;
    int m_waitingWorkers = 0;
    // One entry per file the worker took in hand, appended as each is finished; cleared when a run
    // begins, kept after it ends for the driver.
    std::vector<FileOutcome> m_outcomes;
};

struct CurrentImage {
    std::string inputPath;
    std::string subfolder;  // empty or ending in "/"
    int sourceBitDepth = 0; // bits per pixel as loaded, before any step
    int width = 0;          // size after rotation and resizing
    int height = 0;
    std::string outputPath; // set by naming; cleared at the start of each file
    // Naming took outputPath among the run's output paths (engine/run/naming_claims.h) for the save;
    // renamed: the mask's own path was taken by an earlier input, so it carries "_2", "_3", ...
    bool claimed = false;
    bool renamed = false;
    std::string damage; // the picture came from a damaged decode, kept: "damaged data: <words>"
    std::string lens;   // with lens correction asked for: the lens found and what was applied, or why not
};

// %rnd% and %n%: live from program start across runs, moved only by a successful file.
struct NamingCounters {
    std::int32_t randomNumber = 1; // 1..99999
    std::int32_t sequenceNumber = 1;
};

} // namespace engine
