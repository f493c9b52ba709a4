/*
 * Holds one checked job and its optional background run. The constructor stores the job and runs
 * checkJob on it. start() builds a WorkerContext from the stored records, the job and the run
 * options, then creates and starts a ConversionThread. Every driver call goes to that thread when
 * one exists. Without one, it answers as for a run that never started: finished, no outcomes, a
 * wait result of 0.
 */
#include "engine/run/conversion.h"

#include "platform/fonts.h"

namespace engine {

Conversion::Conversion(const ConversionRequest& request)
    : m_settings(request.settings), m_registry(request.registry), m_fonts(request.fonts),
      m_progress(request.progress), m_counters(request.counters), m_job(request.job),
      m_verdict(checkJob(request.named, request.settings, request.registry, request.fonts, m_job))
{
}

Conversion::~Conversion() = default;

bool Conversion::start(const std::vector<InputFile>& files, const RunOptions& options)
{
    // A refused job or a second start returns false and leaves any existing thread alone.
    if (refused() || m_thread) return false;
    const WorkerContext work{m_settings,
                             m_job,
                             files,
                             m_progress,
                             m_counters,
                             m_registry,
                             &m_fonts,
                             options.debugLines,
                             options.failureLines,
                             options.skipExisting,
                             options.claimedBefore,
                             options.noteLines,
                             options.recipes,
                             options.kept,
                             options.mostWorkers,
                             options.stopWhenOutputGone};
    m_thread = std::make_unique<ConversionThread>(work);
    // The thread object is kept even when its start fails, so a later start() still returns false.
    return m_thread->start();
}

ProgressSnapshot Conversion::poll() const
{
    if (!m_thread) return ProgressSnapshot{0, {}, 0, true};
    return m_thread->poll();
}

bool Conversion::finished() const
{
    return !m_thread || m_thread->finished();
}

bool Conversion::waitFinished(std::chrono::milliseconds limit)
{
    return !m_thread || m_thread->waitFinished(limit);
}

void Conversion::suspend()
{
    if (m_thread) m_thread->suspend();
}

void Conversion::resume()
{
    if (m_thread) m_thread->resume();
}

void Conversion::cancel()
{
    if (m_thread) m_thread->cancel();
}

int Conversion::wait()
{
    return m_thread ? m_thread->wait() : 0;
}

std::vector<FileOutcome> Conversion::outcomes() const
{
    return m_thread ? m_thread->outcomes() : std::vector<FileOutcome>{};
}

std::unique_ptr<Conversion> startConversion(const ConversionRequest& request,
                                            const std::vector<InputFile>& files, const RunOptions& options)
{
    auto conversion = std::make_unique<Conversion>(request);
    // A refused conversion is still returned so the caller can read its verdict. The start result
    // is dropped; a failed start shows through the conversion's own calls.
    if (!conversion->refused()) (void)conversion->start(files, options);
    return conversion;
}

} // namespace engine
