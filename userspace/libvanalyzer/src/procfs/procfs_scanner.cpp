/*
 * Turns walks over the process directories into whole snapshots of CPU or memory figures. The
 * capture thread calls get_data, which swaps in a finished snapshot, while a worker in run_impl
 * takes a key, fills a new snapshot and hands it to store_value. Both sides reach the published
 * pointer under m_data_mutex. The CPU worker also uses the published snapshot as its baseline, so
 * a process has to appear in two snapshots before it gets a load.
 */
#include "procfs/procfs_scanner.h"

#include "platform/agent_platform.h"
#include "procfs/procfs_parser.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>

namespace proc_metrics
{
namespace
{
uint64_t now_s()
{
	return tvagent::get_agent_platform()->realtime_ns() / 1000000000ull;
}

/** Calls fn with the pid of every entry of the directory whose name starts with a digit. */
template <typename fn_t> void for_each_pid(const std::string &procfs_path, fn_t fn)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	DIR *dir = os->opendir(procfs_path.c_str());
	if(dir == nullptr)
	{
		// The callback never runs, so the snapshot of this scan stays empty.
		return;
	}
	while(dirent *entry = os->readdir(dir))
	{
		// The cast keeps isdigit defined for name bytes above 127, which a plain char may hold as
		// negative values.
		if(isdigit(static_cast<unsigned char>(entry->d_name[0])))
		{
			fn(strtoull(entry->d_name, nullptr, 10));
		}
	}
	os->closedir(dir);
}
} // namespace

// m_data starts as an empty snapshot rather than null, so the CPU worker's first comparison can
// dereference it without a check.
template <typename snapshot_t>
procfs_scanner<snapshot_t>::procfs_scanner(const std::string &key, const std::string &procfs_path,
                                           uint64_t scan_interval_s)
    : libtrovi::async_key_value_source<std::string, std::shared_ptr<snapshot_t>>(
          0, std::numeric_limits<uint64_t>::max()),
      m_key(key), m_ncpus(tvagent::get_agent_platform()->sysconf(_SC_NPROCESSORS_ONLN)),
      m_procfs_path(procfs_path), m_scan_interval_s(scan_interval_s),
      m_data(std::make_shared<snapshot_t>())
{
}

template <typename snapshot_t>
std::shared_ptr<const snapshot_t> procfs_scanner<snapshot_t>::get_data()
{
	// m_last_fetch_s moves only on a pick-up, so once the interval has passed each call tries
	// again and returns the older snapshot until one is ready. With an interval of 10, a pick-up
	// at second 1000 holds the next lookup back until 1010.
	if(now_s() < m_last_fetch_s + m_scan_interval_s)
	{
		return published();
	}
	std::shared_ptr<snapshot_t> value;
	if(this->lookup_delayed(m_key, value, std::chrono::milliseconds(0)))
	{
		std::lock_guard<std::mutex> lock(m_data_mutex);
		m_data = value;
		m_last_fetch_s = now_s();
	}
	return published();
}

template <typename snapshot_t>
std::shared_ptr<const snapshot_t> procfs_scanner<snapshot_t>::published() const
{
	std::lock_guard<std::mutex> lock(m_data_mutex);
	return m_data;
}

// The template's members are defined in this file, so a further snapshot type needs its own
// instantiation here to link.
template class procfs_scanner<cpu_load_data_t>;
template class procfs_scanner<mem_map_t>;

procfs_scanner_cpu::procfs_scanner_cpu(const std::string &key, const std::string &procfs_path,
                                       uint64_t scan_interval_s, const trovi_procfs_parser &parser)
    : procfs_scanner(key, procfs_path, scan_interval_s), m_procfs_parser(parser)
{
}

procfs_scanner_cpu::~procfs_scanner_cpu()
{
	// The worker reads the parser and this object's members.
	stop();
}

void procfs_scanner_cpu::run_impl()
{
	std::string key;
	while(dequeue_next_key(key))
	{
		auto snapshot = std::make_shared<cpu_load_data_t>();
		scan_all_processes(*snapshot);
		// The baseline is the snapshot get_data last picked up, not the last one stored. Host and
		// process differences must both come from it to cover the same interval.
		const std::shared_ptr<const cpu_load_data_t> old = published();
		const double host = snapshot->m_total_jiffies - old->m_total_jiffies;
		// Without a host difference (the reader's sampler did not run
		// between the scans, or never sampled) there is no load to give.
		const bool host_known =
		    snapshot->m_total_jiffies >= 0 && old->m_total_jiffies >= 0 && host > 0;
		for(auto &entry : snapshot->m_load_map)
		{
			const auto previous = old->m_load_map.find(entry.first);
			if(!host_known || previous == old->m_load_map.end())
			{
				continue;
			}
			// With 4 CPUs, a host difference of 400 and a process difference of 100 give a ratio
			// of 0.25 and a load of 4 x 25 = 100, one full CPU. A ratio above 1 is capped, here at
			// 400. A negative one, as when a pid is reused, leaves the load at -1.
			const double ratio =
			    (entry.second.m_jiffies - previous->second.m_jiffies) / host;
			if(ratio >= 0)
			{
				entry.second.m_cpu_load =
				    static_cast<double>(m_ncpus) * (ratio > 1 ? 100 : ratio * 100);
			}
		}
		store_value(key, snapshot);
	}
}

void procfs_scanner_cpu::scan_all_processes(cpu_load_data_t &snapshot) const
{
	// UNSAMPLED has to become -1 here: as a plain double it would be a huge positive number and
	// pass the >= 0 test in run_impl.
	const uint64_t total = m_procfs_parser.current_total_jiffies();
	snapshot.m_total_jiffies =
	    total == trovi_procfs_parser::UNSAMPLED ? -1 : static_cast<double>(total);
	for_each_pid(m_procfs_path,
	             [this, &snapshot](uint64_t pid) { scan_process(snapshot.m_load_map, pid); });
}

void procfs_scanner_cpu::scan_process(std::unordered_map<uint64_t, load_map_value_t> &map,
                                      uint64_t pid) const
{
	load_map_value_t value;
	// A process that exits during the walk fails to read and is simply left out. The path is
	// joined without a separator, so m_procfs_path must end in a slash.
	if(procfs_scanner_utils::get_procfs_stat_metrics(
	       m_procfs_path + std::to_string(pid) + "/stat", &value.m_jiffies, &value.m_mem))
	{
		map.emplace(pid, value);
	}
}

procfs_scanner_mem::procfs_scanner_mem(const std::string &key, const std::string &procfs_path,
                                       uint64_t scan_interval_s)
    : procfs_scanner(key, procfs_path, scan_interval_s)
{
}

// The worker has to stop in this destructor, because run_impl and the scan methods belong to this
// class and are gone once the base destructor runs.
procfs_scanner_mem::~procfs_scanner_mem()
{
	stop();
}

void procfs_scanner_mem::run_impl()
{
	std::string key;
	while(dequeue_next_key(key))
	{
		auto snapshot = std::make_shared<mem_map_t>();
		scan_all_processes(*snapshot);
		store_value(key, snapshot);
	}
}

void procfs_scanner_mem::scan_all_processes(mem_map_t &snapshot) const
{
	for_each_pid(m_procfs_path,
	             [this, &snapshot](uint64_t pid) { scan_process(snapshot, pid); });
}

void procfs_scanner_mem::scan_process(mem_map_t &map, uint64_t pid) const
{
	const std::string base = m_procfs_path + std::to_string(pid);
	mem_metrics metrics;
	double jiffies = 0;
	// The two files fill different fields of the same metrics, so a process counts only when both
	// parse.
	if(procfs_scanner_utils::get_procfs_stat_metrics(base + "/stat", &jiffies, &metrics) &&
	   procfs_scanner_utils::get_procfs_status_metrics(base + "/status", &metrics))
	{
		map.emplace(pid, metrics);
	}
}
} // namespace proc_metrics
