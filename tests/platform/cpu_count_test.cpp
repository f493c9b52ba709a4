// The processors a process may use: the cgroup v2 CPU quota read from a made-up hierarchy, and
// the count as the kernel gives it.

#include "platform/cpu_count.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/app_run_program.h"

namespace {

namespace fs = std::filesystem;

TEST(CpuCount, CpuMaxTextsGiveWholeProcessors)
{
    struct Case {
        const char* text;
        std::optional<unsigned> processors;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, // no limit
        {"100000 100000\n", 1u},
        {"200000 100000", 2u},
        {"150000 100000\n", 2u}, // one and a half keep two workers busy part of the time
        {"50000 100000\n", 1u},  // below one processor still one
        {"1000 100000\n", 1u},
        {"400000 50000\n", 8u},
        {"0 100000\n", 1u},
        {"100000 0\n", std::nullopt}, // no period: not a quota
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"-100000 100000", std::nullopt},
        {"lots 100000", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::cpuMaxProcessors(c.text), c.processors) << "\"" << c.text << "\"";
}

// A hierarchy on disk: /, /kubepods (2 processors), /kubepods/pod (1.5), /kubepods/pod/box (max).
class MadeUpHierarchy : public ::testing::Test {
  protected:
    void SetUp() override
    {
        write("cgroup.controllers", "cpu io memory\n");
        write("kubepods/cpu.max", "200000 100000\n");
        write("kubepods/pod/cpu.max", "150000 100000\n");
        write("kubepods/pod/box/cpu.max", "max 100000\n");
        write("system.slice/cpu.max", "max 100000\n");
        write("quota/cpu.max", "300000 100000\n");
        write("quota/tight/cpu.max", "100000 100000\n");
    }
    void write(const std::string& relative, const std::string& text)
    {
        const fs::path path = m_root.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    [[nodiscard]] std::string root() const { return m_root.path().string(); }
    testsupport::TempFolder m_root;
};

TEST_F(MadeUpHierarchy, TheSmallestQuotaOnTheWayUpBinds)
{
    struct Case {
        const char* procSelfCgroup;
        std::optional<unsigned> quota;
    };
    const Case cases[] = {
        {"0::/kubepods/pod/box\n", 2u}, // the pod's 1.5, rounded up; the box sets none
        {"0::/kubepods\n", 2u},
        {"0::/quota/tight\n", 1u}, // the child's limit is the smaller
        {"0::/quota\n", 3u},
        {"0::/system.slice\n", std::nullopt}, // "max" all the way up
        {"0::/\n", std::nullopt},
        {"0::/gone/away\n", std::nullopt},         // no such folders: no limit read
        {"12:cpu:/kubepods\n", std::nullopt},      // cgroup v1 lines only
        {"12:cpu:/x\n0::/quota/tight\n", 1u},      // hybrid: the unified line counts
        {"0::/quota/../kubepods\n", std::nullopt}, // never leaves the hierarchy
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::cgroupCpuQuota(root(), c.procSelfCgroup), c.quota) << c.procSelfCgroup;
}

// A cgroup v1 cpu hierarchy: the CFS quota over its period, "-1" for none.
TEST_F(MadeUpHierarchy, CgroupV1QuotasBindTheSameWay)
{
    write("slurm/cpu.cfs_quota_us", "-1\n");
    write("slurm/cpu.cfs_period_us", "100000\n");
    write("slurm/job_7/cpu.cfs_quota_us", "250000\n");
    write("slurm/job_7/cpu.cfs_period_us", "100000\n");
    write("slurm/job_7/step_0/cpu.cfs_quota_us", "-1\n");
    write("slurm/job_7/step_0/cpu.cfs_period_us", "100000\n");
    struct Case {
        const char* procSelfCgroup;
        std::optional<unsigned> quota;
    };
    const Case cases[] = {
        {"4:cpu,cpuacct:/slurm/job_7/step_0\n", 3u},
        {"12:pids:/\n4:cpuacct,cpu:/slurm/job_7\n0::/\n", 3u},
        {"4:cpu:/slurm\n", std::nullopt},
        {"4:cpuacct:/slurm/job_7\n", std::nullopt}, // no cpu controller on that line
        {"0::/slurm/job_7\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::cgroupV1CpuQuota(root(), c.procSelfCgroup), c.quota) << c.procSelfCgroup;
    EXPECT_EQ(platform::cfsQuotaProcessors("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(platform::cfsQuotaProcessors("50000\n", "100000\n"), 1u);
    EXPECT_EQ(platform::cfsQuotaProcessors("", ""), std::nullopt);
}

TEST(CpuCount, UsableCountIsAtLeastOneAndAtMostTheAffinity)
{
    const unsigned affinity = platform::affinityCpuCount();
    const unsigned usable = platform::usableCpuCount();
    EXPECT_GE(affinity, 1u);
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, affinity);
}

} // namespace
