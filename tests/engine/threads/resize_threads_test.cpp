// The resize's threads come from the processors this process may use, as the workers' do: pinned
// to one core (taskset -c 0, a cpuset, a Slurm allocation of one CPU), a resize starts no thread.
// This program counts the threads started by standing in for pthread_create, so it is a program
// of its own.

#include "engine/steps/geometry_resample.h"
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

namespace {

std::atomic<int> g_threadsStarted{0};

} // namespace

// Every thread this program starts (std::thread included) comes through here.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    ++g_threadsStarted;
    return real(thread, attr, start, arg);
}

namespace {

// A 24-bit picture large enough for the resampler to share its rows among threads.
engine::Bitmap largePicture()
{
    engine::Bitmap b(FreeImage_Allocate(2400, 1600, 24));
    for (unsigned y = 0; y < 1600; ++y)
        std::memset(FreeImage_GetScanLine(b.get(), static_cast<int>(y)), static_cast<int>(y & 0xFF),
                    FreeImage_GetLine(b.get()));
    return b;
}

// Threads started by one resize to half the size with the default thread count.
int threadsOfOneResize(FIBITMAP* picture)
{
    const int before = g_threadsStarted.load();
    const engine::Bitmap out = engine::rescaleImage(picture, 1200, 800, FILTER_CATMULLROM);
    EXPECT_TRUE(out);
    return g_threadsStarted.load() - before;
}

// Runs the calling thread on the given processors, and back on the ones it had at the end.
class PinnedTo {
  public:
    explicit PinnedTo(const cpu_set_t& cpus)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        m_pinned = sched_setaffinity(0, sizeof cpus, &cpus) == 0;
    }
    ~PinnedTo() { sched_setaffinity(0, sizeof m_before, &m_before); }
    [[nodiscard]] bool pinned() const { return m_pinned; }

  private:
    cpu_set_t m_before{};
    bool m_pinned = false;
};

// The first `count` processors this thread may run on; fewer when it has fewer.
cpu_set_t firstAllowed(int count)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen);
    return chosen;
}

TEST(ResizeThreads, OneProcessorMeansNoSecondThread)
{
    const engine::Bitmap picture = largePicture();
    const PinnedTo one(firstAllowed(1));
    ASSERT_TRUE(one.pinned());
    ASSERT_EQ(platform::usableCpuCount(), 1u);
    EXPECT_EQ(threadsOfOneResize(picture.get()), 0);
}

// The other side, so the count above means something: with two processors the rows are shared.
TEST(ResizeThreads, TwoProcessorsShareTheRows)
{
    const engine::Bitmap picture = largePicture();
    const PinnedTo two(firstAllowed(2));
    ASSERT_TRUE(two.pinned());
    if (platform::usableCpuCount() < 2) GTEST_SKIP() << "fewer than two processors to be had";
    EXPECT_EQ(threadsOfOneResize(picture.get()), 1);
}

} // namespace
