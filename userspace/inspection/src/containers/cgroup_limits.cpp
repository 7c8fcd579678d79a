/*
 * Finds where the memory, cpu and cpuset controllers are mounted, joins each directory with the
 * container's path below it and turns the small files there into numbers. The controllers are
 * handled one after the other: a failure in one lowers the overall result, but the rest are still
 * read. Single numbers pass the range check of read_cgroup_value, while the cpuset list is read
 * whole and counted by cgroup_list_counter.
 */
#include "containers/cgroup_limits.h"

#include "containers/cgroup_list_counter.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <vector>

namespace libtrovi
{
namespace cgroup_limits
{
namespace
{
// Enough for the cpuset list of any machine; a longer file is not counted.
constexpr size_t CPUSET_READ_LIMIT = 65536;

// An empty string stands for a controller without a mount directory. Both users of it test for
// that, since a path built from it would start at the root of the file system.
std::string mount_dir_of(const char *controller)
{
	std::shared_ptr<std::string> dir = trovi::lookup_cgroup_dir(controller);
	return dir == nullptr ? std::string() : *dir;
}

// The whole file, or false when it cannot be read or does not fit.
bool read_text(const std::string &path, std::string &text)
{
	std::vector<char> buffer(CPUSET_READ_LIMIT);
	const ssize_t n = get_platform()->read_file(path.c_str(), buffer.data(), buffer.size());
	// A read that fills the buffer may have been cut off, and a shortened list would give a wrong
	// count, so 65535 bytes is the most that is accepted.
	if(n < 0 || static_cast<size_t>(n) >= buffer.size())
	{
		return false;
	}
	text.assign(buffer.data(), static_cast<size_t>(n));
	return true;
}
} // namespace

bool read_cgroup_value(const std::string &mount_dir, const std::string &cgroup,
                       const std::string &file_name, int64_t &out)
{
	const std::string path = mount_dir + "/" + cgroup + "/" + file_name;
	long long number = -1;
	char buffer[64];
	const ssize_t n = get_platform()->read_file(path.c_str(), buffer, sizeof(buffer) - 1);
	if(!mount_dir.empty() && n > 0)
	{
		buffer[n] = '\0';
		char *end = nullptr;
		// strtoll reports overflow through errno and does not clear it on success, so an old value
		// must be wiped first.
		errno = 0;
		const long long parsed = strtoll(buffer, &end, 10);
		if(end != buffer && errno == 0)
		{
			number = parsed;
		}
	}
	// One unsigned comparison tests both ends of the range. Reading 1 gives 0 and passes; 0 wraps
	// round to the largest uint64_t and fails. So does -1, which is the start value kept after a
	// failed read and also what the kernel shows for an unlimited cpu.cfs_quota_us.
	if(static_cast<uint64_t>(number) - 1 <= MAX_LIMIT_VALUE - 1)
	{
		out = number;
		return true;
	}
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "(cgroup-limits) value of %s (%lld) out of range, ignoring", path.c_str(),
	                number);
	return false;
}

bool get_cgroup_resource_limits(const cgroup_limits_key &key, cgroup_limits_value &value,
                                bool name_check)
{
	const char *id = key.m_container_id.c_str();
	bool result;

	const std::string mem_dir = mount_dir_of("memory");
	// A skipped memory controller counts as success, so result starts as true here; the cpu and
	// cpuset parts can only keep it or turn it false.
	if(name_check && key.m_mem_cgroup.find(key.m_container_id) == std::string::npos)
	{
		g_logger.format(trovi_logger::SEV_INFO,
		                "(cgroup-limits) mem cgroup for container [%s]: %s/%s -- no "
		                "per-container memory cgroup, ignoring",
		                id, mem_dir.c_str(), key.m_mem_cgroup.c_str());
		result = true;
	}
	else
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "(cgroup-limits) mem cgroup for container [%s]: %s/%s", id,
		                mem_dir.c_str(), key.m_mem_cgroup.c_str());
		result = read_cgroup_value(mem_dir, key.m_mem_cgroup, "memory.limit_in_bytes",
		                           value.m_memory_limit);
	}

	const std::string cpu_dir = mount_dir_of("cpu");
	if(name_check && key.m_cpu_cgroup.find(key.m_container_id) == std::string::npos)
	{
		g_logger.format(trovi_logger::SEV_INFO,
		                "(cgroup-limits) cpu cgroup for container [%s]: %s/%s -- no "
		                "per-container CPU cgroup, ignoring",
		                id, cpu_dir.c_str(), key.m_cpu_cgroup.c_str());
	}
	else
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "(cgroup-limits) cpu cgroup for container [%s]: %s/%s", id,
		                cpu_dir.c_str(), key.m_cpu_cgroup.c_str());
		// All three files are read before their results are combined: joining the calls with &&
		// would stop at the first failure and leave the later fields unfilled.
		const bool shares =
		    read_cgroup_value(cpu_dir, key.m_cpu_cgroup, "cpu.shares", value.m_cpu_shares);
		const bool quota = read_cgroup_value(cpu_dir, key.m_cpu_cgroup, "cpu.cfs_quota_us",
		                                     value.m_cpu_quota);
		const bool period = read_cgroup_value(cpu_dir, key.m_cpu_cgroup,
		                                      "cpu.cfs_period_us", value.m_cpu_period);
		result = result && shares && quota && period;
	}

	const std::string cpuset_dir = mount_dir_of("cpuset");
	if(name_check && key.m_cpuset_cgroup.find(key.m_container_id) == std::string::npos)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "(cgroup-limits) cpuset cgroup for container [%s]: %s/%s -- no "
		                "per-container cpuset cgroup, ignoring",
		                id, cpuset_dir.c_str(), key.m_cpuset_cgroup.c_str());
	}
	else
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "(cgroup-limits) cpuset cgroup for container [%s]: %s/%s", id,
		                cpuset_dir.c_str(), key.m_cpuset_cgroup.c_str());
		const std::string path = cpuset_dir + "/" + key.m_cpuset_cgroup + "/cpuset.cpus";
		std::string cpus;
		if(cpuset_dir.empty() || !read_text(path, cpus) || cpus.empty())
		{
			result = false;
		}
		else
		{
			// The kernel ends the text with a line feed: "0-3" followed by one counts as 4, and a
			// file holding only the line feed counts as -1. That -1 is stored in the field and
			// makes the result false.
			const int count = cgroup_list_counter(-1)(cpus);
			value.m_cpuset_cpu_count = count;
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "(cgroup-limits) Pulling cpu set from %s: %s = %d",
			                path.c_str(), cpus.c_str(), count);
			result = result && count > 0;
		}
	}

	g_logger.format(trovi_logger::SEV_DEBUG,
	                "(cgroup-limits) Got cgroup limits for container [%s]: mem_limit=%" PRId64
	                ", cpu_shares=%" PRId64 " cpu_quota=%" PRId64 " cpu_period=%" PRId64
	                " cpuset_cpu_count=%d",
	                id, value.m_memory_limit, value.m_cpu_shares, value.m_cpu_quota,
	                value.m_cpu_period, value.m_cpuset_cpu_count);
	return result;
}
} // namespace cgroup_limits
} // namespace libtrovi
