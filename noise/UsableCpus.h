#pragma once

namespace velorin {

// The CPUs this process may really use: those of its affinity mask, fewer
// when its control group's CPU quota allows less, at least one. A machine's
// core count says nothing of `taskset -c 0,1` or a container's quota.
int usableCpuCount();

} // namespace velorin
