// Resource limits of a container read from its own cgroups: memory limit,
// CPU shares, quota and period, and the number of usable CPUs. For engines
// whose runtime does not report them. Nothing is cached: every call reads
// the cgroup files again.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

namespace libtrovi
{
namespace cgroup_limits
{
// The container and its paths in the cpu, memory and cpuset hierarchies.
struct cgroup_limits_key
{
	std::string m_container_id;
	std::string m_cpu_cgroup;
	std::string m_mem_cgroup;
	std::string m_cpuset_cgroup;

	bool operator<(const cgroup_limits_key &other) const
	{
		return std::tie(m_container_id, m_cpu_cgroup, m_mem_cgroup, m_cpuset_cgroup) <
		       std::tie(other.m_container_id, other.m_cpu_cgroup, other.m_mem_cgroup,
		                other.m_cpuset_cgroup);
	}
	bool operator==(const cgroup_limits_key &other) const
	{
		return std::tie(m_container_id, m_cpu_cgroup, m_mem_cgroup, m_cpuset_cgroup) ==
		       std::tie(other.m_container_id, other.m_cpu_cgroup, other.m_mem_cgroup,
		                other.m_cpuset_cgroup);
	}
};

struct cgroup_limits_value
{
	int64_t m_cpu_shares = 0;
	int64_t m_cpu_quota = 0;
	int64_t m_cpu_period = 0;
	int64_t m_memory_limit = 0;
	int32_t m_cpuset_cpu_count = 0;
};

// The largest value taken as a limit (2^42 - 1); larger ones and values
// below 1 mean "no limit".
constexpr uint64_t MAX_LIMIT_VALUE = 4398046511103ULL;

// Fills value from the cgroup files; true when every part read gave a
// usable value. Fields whose reading fails keep what they held. With
// name_check, a controller whose path does not contain the container id is
// skipped: a shared parent's limits are not the container's.
bool get_cgroup_resource_limits(const cgroup_limits_key &key, cgroup_limits_value &value,
                                bool name_check = true);

// Reads one number from mount_dir/cgroup/file_name into out when it is
// between 1 and MAX_LIMIT_VALUE; out is left alone otherwise.
bool read_cgroup_value(const std::string &mount_dir, const std::string &cgroup,
                       const std::string &file_name, int64_t &out);
} // namespace cgroup_limits
} // namespace libtrovi
