// How many CPUs this process may keep busy: the default number of jobs of
// veldan-tiles and of the map rows' helpers (the viewer, veldan-render). A
// batch scheduler or a container gives a task fewer than the machine has,
// through the affinity mask (Slurm, taskset, cpusets) or a cgroup quota
// (a Kubernetes CPU limit, systemd's CPUQuota).
#pragma once

#include <filesystem>
#include <string_view>

namespace veldan {

// The CPUs of the affinity mask, fewer when the cgroup's quota allows less;
// at least 1.
int usableCpus();

// The CPUs a cgroup v2 cpu.max ("QUOTA PERIOD", or "max PERIOD" for none)
// allows, rounded up; 0 when it sets no limit or cannot be read.
int cpusOfQuota(std::string_view cpuMax);

// The smallest quota on the way from the process's cgroup (the "0::/PATH"
// line of /proc/self/cgroup, given whole as selfCgroup) up to the root of
// the cgroup v2 tree mounted at mount; 0 when none sets a limit.
int cgroupCpuLimit(const std::filesystem::path& mount, std::string_view selfCgroup);

}  // namespace veldan
