/*
 * Finds how many CPUs the process can keep busy. On Linux it counts the affinity mask and lowers
 * that by the control group's quota, looked up for cgroup v2 first and then v1; files that cannot
 * be read simply mean no quota. Elsewhere the hardware thread count serves. Nothing is cached, so
 * each call reads the system again.
 */
#include "noise/UsableCpus.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace velorin {

namespace {

#ifdef __linux__
int affinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The fallback may itself be 0 when the count is unknown; the caller raises it to 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

// The process's control group path for a hierarchy: "0::/path" for
// cgroup v2, "N:cpu,cpuacct:/path" for v1's CPU controller.
std::string groupPath(bool unified)
{
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        // The v2 line has an empty controller list. For v1, "cpuset" also contains "cpu" and has
        // to be ruled out.
        const bool matches = unified ? controllers.empty() : controllers.find("cpu") != std::string::npos &&
                                                                 controllers.find("cpuset") == std::string::npos;
        if (matches)
            return line.substr(second + 1);
    }
    return {};
}

// CPUs' worth of time the quota gives, 0 when there is none.
double quotaCpus()
{
    std::ifstream v2("/sys/fs/cgroup" + groupPath(true) + "/cpu.max");
    std::string quota;
    double period = 0.0;
    // "150000 100000" gives 1.5 CPUs; "max" means no limit.
    if (v2 >> quota >> period)
        return quota == "max" || period <= 0.0 ? 0.0 : std::stod(quota) / period;
    const std::string v1 = "/sys/fs/cgroup/cpu" + groupPath(false);
    // Stays negative, meaning no quota, when the file cannot be opened.
    double quotaMicroseconds = -1.0;
    std::ifstream(v1 + "/cpu.cfs_quota_us") >> quotaMicroseconds;
    std::ifstream(v1 + "/cpu.cfs_period_us") >> period;
    return quotaMicroseconds > 0.0 && period > 0.0 ? quotaMicroseconds / period : 0.0;
}
#endif

} // namespace

int usableCpuCount()
{
#ifdef __linux__
    int cpus = affinityCount();
    const double quota = quotaCpus();
    // Rounded up, so a quota of 1.5 allows two threads.
    if (quota > 0.0)
        cpus = std::min(cpus, static_cast<int>(std::ceil(quota)));
    return std::max(cpus, 1);
#else
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
#endif
}

} // namespace velorin
