/*
 * Turns the text of the host's /proc and cgroup files into CPU, memory, network, file and port
 * figures for the host, a process or a container. Rates are differences between two readings: the
 * baselines of the host's CPUs and interfaces live in the parser, those of a process or container
 * with the caller, who passes them in. The synchronous process load and the container load divide
 * by m_global_jiffies.m_delta_total, so jiffies_t::set() has to run before them in an interval.
 * Two scanners hold maps of process CPU and memory figures, which the matching getters merely look
 * up.
 */
#include "procfs/procfs_parser.h"

#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "morv_host_root.h"
#include "platform/agent_platform.h"
#include "utils/epoch_time.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

// Asked on each call of get_process_cpu_load_auto: when set, the load comes from the scanner's
// map, otherwise it is computed from the caller's last reading.
type_config<bool> c_procfs_scan_thread(true, "set to enable the procfs scanning thread",
                                       "procfs_scanner", "enabled", "");
// Held against the jiffies of one CPU in get_cpus_load. At 90, a CPU that counted 85 gets 15 more
// as steal, while one that counted 95 is taken as it is and divided by 95. A threshold of at most
// 100 keeps the missing count above zero.
type_config_const_ptr<uint32_t> c_missing_jiffies_threshold_host =
    type_config_builder<uint32_t>(
        90,
        "If the number of CPU jiffies counted in one second for the host is below this "
        "threshold, we assign the missing jiffies to the Stolen CPU and set the total CPU "
        "to 100",
        "cpu_calculation", "missing_jiffies_threshold_host", "")
        .max(100)
        .build();
// Multiplied by the number of CPUs in read_cgroup_used_cpu, since it is held against the jiffies
// of all CPUs together: with 4 CPUs, 90 means 360, and an interval below that is replaced by 400.
type_config_const_ptr<uint32_t> c_missing_jiffies_threshold_container =
    type_config_builder<uint32_t>(
        90,
        "If the number of CPU jiffies, per container, counted in one second for the "
        "containeris below this threshold, we assign the missing jiffies to the Stolen CPU "
        "and set the total CPU to 100",
        "cpu_calculation", "missing_jiffies_threshold_container", "")
        .max(100)
        .build();

// The order is shared with now, history and delta in get_cpus_load: the first six count as work,
// the last two as idle time. Change all of them together.
const char *const trovi_procfs_parser::m_cpu_labels[8] = {"user",    "nice",  "system", "irq",
                                                          "softirq", "steal", "idle",   "iowait"};

namespace
{
log_sink s_log(__FILE__, "");

constexpr size_t MAX_LINK = 1024;
// The header line counts too, so at most 999 sockets of a table are looked at.
constexpr int MAX_TABLE_LINES = 1000;
// The inode is the tenth field of a /proc/net/tcp row; what follows it is not split.
constexpr size_t TABLE_TOKENS = 10;
constexpr uint64_t NS_PER_S = 1000000000ull;
// Sizes the name, value and known arrays of read_cgroup_used_memory, and is also the number of
// names that must be found there.
constexpr uint32_t MEMORY_STATS = 4;
constexpr unsigned long CGROUP2_MAGIC = 0x63677270;

/**
 * At most one line per 60-second window, on the agent table's wall clock.
 * One instance per message; only the capture thread uses them.
 */
class rate_limiter
{
public:
	// The first call opens a window and returns true; later calls return false until more than 60
	// seconds have passed since the window's start.
	bool allow()
	{
		const uint64_t now = tvagent::get_agent_platform()->realtime_ns();
		if(m_window_start == 0)
		{
			m_window_start = now;
		}
		if(now > m_window_start + 60 * NS_PER_S)
		{
			m_window_start = now;
			m_count = 0;
		}
		if(m_count < 1)
		{
			m_count++;
			return true;
		}
		return false;
	}

private:
	uint64_t m_window_start = 0;
	uint32_t m_count = 0;
};

std::string host_path(const std::string &path)
{
	return std::string(morv_get_host_root()) + path;
}

std::string proc_path(uint64_t pid, const char *file)
{
	return host_path("/proc/" + std::to_string(pid) + "/" + file);
}

bool read_link(const std::string &path, std::string *target, size_t size = MAX_LINK)
{
	// The returned length marks the end, because readlink writes no terminating zero. A target
	// longer than size comes back cut, not as a failure.
	std::vector<char> buf(size);
	const ssize_t len = tvagent::get_agent_platform()->readlink(path.c_str(), buf.data(), size);
	if(len < 0)
	{
		return false;
	}
	target->assign(buf.data(), static_cast<size_t>(len));
	return true;
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while(std::getline(in, line))
	{
		lines.push_back(line);
	}
	return lines;
}

bool starts_with(const std::string &text, const char *prefix)
{
	// compare() clips the length to the text, so a line shorter than the prefix simply does not
	// match.
	return text.compare(0, strlen(prefix), prefix) == 0;
}

void debug(const char *fmt, const std::string &a, const std::string &b = "")
{
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, fmt, a.c_str(), b.c_str());
	}
}

/** The process's stat line after its command name, or false. */
bool stat_fields(uint64_t pid, std::string *fields)
{
	std::string line;
	if(!procfs_scanner_utils::read_first_line(proc_path(pid, "stat"), &line))
	{
		return false;
	}
	const size_t paren = line.find(')');
	if(paren == std::string::npos || paren + 1 >= line.size())
	{
		return false;
	}
	*fields = line.substr(paren + 1);
	// The text now starts at the state, the third field of the whole line, so field n of the line,
	// counted from 1, is token n - 3 for the callers.
	return true;
}

/** The whole text of a file for a log line, or why it could not be read. */
std::string file_text(const std::string &path)
{
	std::string text;
	if(!procfs_scanner_utils::read_file(path, &text))
	{
		return "Failed to read " + path + ": " + strerror(errno);
	}
	return text;
}

bool is_cgroup_v2()
{
	struct statfs info;
	if(tvagent::get_agent_platform()->statfs("/sys/fs/cgroup", &info) != 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Unable to get details for/sys/fs/cgroup, assuming cgroup v1: %s",
		          strerror(errno));
		return false;
	}
	return static_cast<unsigned long>(info.f_type) == CGROUP2_MAGIC;
}

/** The mount directory of a cgroup hierarchy, looked up until found. */
bool cgroup_dir(std::shared_ptr<std::string> &dir, const char *subsystem)
{
	// A null directory is looked up again on the next call. An empty one is kept and gives false
	// from then on without another lookup.
	if(dir == nullptr)
	{
		dir = trovi::lookup_cgroup_dir(subsystem);
		if(dir != nullptr)
		{
			g_logger.format(trovi_logger::SEV_INFO, "Found %s cgroup dir: %s",
			                subsystem, dir->c_str());
		}
		else
		{
			g_logger.format(trovi_logger::SEV_WARNING, "Cannot find %s cgroup dir",
			                subsystem);
		}
	}
	return dir != nullptr && !dir->empty();
}

void log_open_failure(const char *function, const std::string &path)
{
	// The reason comes from errno, so this has to be called right after the failed read, before
	// another library call can change it.
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "%s: Unable to open file %s: errno: %s", function, path.c_str(),
		          strerror(errno));
	}
}

void log_parse_failure(const char *function, const std::string &line, const std::string &path)
{
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s: Unable to parse line '%s' from file %s",
	          function, line.c_str(), path.c_str());
}
} // namespace

// Takes a first sample so that the first set() already has a total to subtract. It reads through
// the parser while that is still being constructed, so m_is_live_capture must be declared, and
// thus initialized, before m_global_jiffies.
trovi_procfs_parser::jiffies_t::jiffies_t(const trovi_procfs_parser &parser)
    : m_procfs_parser(parser)
{
	uint64_t steal = UNSAMPLED;
	const double total = m_procfs_parser.get_global_cpu_jiffies(&steal);
	m_current_total.store(total < 0 ? UNSAMPLED : static_cast<uint64_t>(total),
	                      std::memory_order_relaxed);
	m_current_steal = total < 0 ? UNSAMPLED : steal;
}

// Moves the current sample to old, takes a new one and stores the difference. The process and
// container loads use that difference until the next call.
void trovi_procfs_parser::jiffies_t::set()
{
	m_old_total = m_current_total.load(std::memory_order_relaxed);
	m_old_steal = m_current_steal;
	uint64_t steal = UNSAMPLED;
	const double total = m_procfs_parser.get_global_cpu_jiffies(&steal);
	const uint64_t current = total < 0 ? UNSAMPLED : static_cast<uint64_t>(total);
	m_current_total.store(current, std::memory_order_relaxed);
	m_current_steal = total < 0 ? UNSAMPLED : steal;
	// One failed sample spoils two intervals: the one it ends, and the next, for which it is the
	// old total.
	if(current == UNSAMPLED || m_old_total == UNSAMPLED)
	{
		m_delta_total = UNSAMPLED;
		m_delta_steal = UNSAMPLED;
		return;
	}
	m_delta_total = current - m_old_total;
	// Unsigned, so a steal counter that went back wraps to a huge value; global_steal_pct turns
	// that into 0 by its check against the total.
	m_delta_steal = m_current_steal - m_old_steal;
}

trovi_procfs_parser::trovi_procfs_parser(uint32_t ncpus, int64_t physical_memory_kb,
                                         bool is_live_capture, uint64_t cpu_scan_interval_s,
                                         uint64_t mem_scan_interval_s)
    : m_ncpus(ncpus), m_physical_memory_kb(physical_memory_kb), m_is_live_capture(is_live_capture),
      m_procfs_scanner_cpu("procfs_cpu_load", host_path("/proc/"), cpu_scan_interval_s, *this),
      m_procfs_scanner_mem("procfs_cpu_load", host_path("/proc/"), mem_scan_interval_s),
      m_global_jiffies(*this)
{
}

trovi_procfs_parser::~trovi_procfs_parser()
{
	// Stopped here, before any member is destroyed, because the CPU scanner was given this parser
	// and must not outlive its state.
	m_procfs_scanner_cpu.stop();
	m_procfs_scanner_mem.stop();
}

// Sums the jiffies of all CPUs since boot from the first line of /proc/stat. Returns -1 for a
// capture file or an unreadable line, and then leaves *stolen untouched, so callers check the
// result before using it.
double trovi_procfs_parser::get_global_cpu_jiffies(uint64_t *stolen) const
{
	if(!m_is_live_capture)
	{
		return -1;
	}
	std::string line;
	if(!procfs_scanner_utils::read_first_line(host_path("/proc/stat"), &line, 511))
	{
		return -1;
	}
	char name[512];
	unsigned long user, nice, system, idle, iowait, irq, softirq, steal;
	// The guest columns that may follow steal are not read: the kernel already counts guest time
	// in user and nice, and adding them would count it twice.
	if(sscanf(line.c_str(), "%511s %lu %lu %lu %lu %lu %lu %lu %lu", name, &user, &nice,
	          &system, &idle, &iowait, &irq, &softirq, &steal) != 9)
	{
		return -1;
	}
	if(stolen != nullptr)
	{
		*stolen = steal;
	}
	return static_cast<double>(user + nice + system + idle + iowait + irq + softirq + steal);
}

// Share of steal in the last set() interval, rounded to a whole percent: 30 of 400 jiffies are
// 7.5, which gives 8.
uint64_t trovi_procfs_parser::global_steal_pct() const
{
	const uint64_t steal = m_global_jiffies.m_delta_steal;
	const uint64_t total = m_global_jiffies.m_delta_total;
	// Also covers an interval without samples, where both deltas hold UNSAMPLED and are therefore
	// equal.
	if(steal == 0 || total == 0 || steal >= total)
	{
		return 0;
	}
	return static_cast<uint64_t>(
	    std::round(static_cast<double>(steal) / static_cast<double>(total) * 100));
}

// Refills the per-CPU vectors from a new reading. They are emptied first, so after a failed read
// the holders see no data instead of old figures; boot time and uptime keep their last values.
void trovi_procfs_parser::get_proc_stat(trovi_proc_stat *stat)
{
	std::vector<double> *vectors[] = {&stat->m_user,    &stat->m_nice,   &stat->m_system,
	                                  &stat->m_idle,    &stat->m_iowait, &stat->m_irq,
	                                  &stat->m_softirq, &stat->m_steal,  &stat->m_loads};
	const auto clear = [&vectors]
	{
		for(std::vector<double> *v : vectors)
		{
			v->clear();
		}
	};
	clear();
	std::string text;
	if(!m_is_live_capture || !procfs_scanner_utils::read_file(host_path("/proc/stat"), &text))
	{
		return;
	}
	const std::vector<std::string> lines = split_lines(text);
	for(size_t n = 1, cpu = 0; n < lines.size(); ++n, ++cpu)
	{
		const std::string line = lines[n].substr(0, 511);
		if(starts_with(line, "cpu"))
		{
			if(!get_cpus_load(stat, line.c_str(), static_cast<int>(cpu)))
			{
				// One bad row drops the figures of all CPUs, since a vector holding only some of
				// them would look like a complete reading.
				clear();
				return;
			}
		}
		else if(starts_with(line, "btime"))
		{
			// The boot time is parsed once and then kept; while it is 0 each reading tries again.
			// A failure here ends the reading but leaves the CPU figures in place.
			if(stat->m_btime == 0 && !get_boot_time(stat, line.c_str()))
			{
				return;
			}
			stat->m_uptime = get_epoch_utc_seconds_now() - stat->m_btime;
			if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
			{
				s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
				          "trovi_procfs_parser::get_proc_stat() m_btime=%" PRIu64
				          ", m_uptime=%" PRIu64,
				          stat->m_btime, stat->m_uptime);
			}
		}
	}
}

// Appends one CPU's percentages to the vectors, computed from the difference to that CPU's row in
// the previous reading. The m_old_ vectors hold that row and grow together, one entry per CPU.
// Returns false when no percentages can be given.
bool trovi_procfs_parser::get_cpus_load(trovi_proc_stat *stat, const char *line, int cpu)
{
	if(!m_is_live_capture)
	{
		return true;
	}
	char name[512];
	unsigned long v[8]; // in the file's order: user nice system idle iowait irq softirq steal
	const int scanned = sscanf(line, "%511s %lu %lu %lu %lu %lu %lu %lu %lu", name, &v[0],
	                           &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
	if(scanned != 9)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "get_cpus_load() scanned %d values (expected 9), giving up", scanned);
		return false;
	}
	// In the order of m_cpu_labels: user nice system irq softirq steal idle iowait.
	const uint64_t now[8] = {v[0], v[1], v[2], v[5], v[6], v[7], v[3], v[4]};
	// Same order as now, so that one index picks a counter and its earlier value.
	std::vector<uint64_t> *history[8] = {&m_old_user, &m_old_nice,    &m_old_system,
	                                     &m_old_irq,  &m_old_softirq, &m_old_steal,
	                                     &m_old_idle, &m_old_iowait};
	uint64_t work = 0;
	for(int i = 0; i < 6; ++i)
	{
		work += now[i];
	}
	const uint64_t total = work + now[6] + now[7];
	const size_t index = static_cast<size_t>(cpu);
	// First sight of this CPU: its counters become the baseline and nothing goes into stat, so the
	// first reading of all leaves the vectors empty. push_back fits because rows arrive in rising
	// order, which makes a new index equal to the current size.
	if(index + 1 > m_old_total.size())
	{
		for(int i = 0; i < 8; ++i)
		{
			history[i]->push_back(now[i]);
		}
		m_old_work.push_back(work);
		m_old_total.push_back(total);
		return true;
	}

	uint64_t delta[8];
	uint64_t delta_total = 0;
	for(int i = 0; i < 8; ++i)
	{
		const uint64_t old = (*history[i])[index];
		// A counter can go back, as iowait is known to do. It then counts as 0, because the
		// unsigned subtraction would wrap to a number near 2^64 and swamp the total.
		if(now[i] < old)
		{
			delta[i] = 0;
			// One limiter serves all CPUs and counters here, so a minute brings at most one such
			// line, whichever CPU comes first.
			static rate_limiter s_backwards;
			if(s_backwards.allow())
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "CPU#%d %s time going backwards (%" PRIu64 " -> %" PRIu64
				          ")",
				          cpu, m_cpu_labels[i], old, now[i]);
			}
		}
		else
		{
			delta[i] = now[i] - old;
		}
		delta_total += delta[i];
	}
	uint64_t delta_work = 0;
	for(int i = 0; i < 6; ++i)
	{
		delta_work += delta[i];
	}
	// Has to come before the threshold test: a total of 0 would otherwise pass as 100 missing
	// jiffies and be shown as 100 percent steal. The baseline of this CPU stays as it was.
	if(delta_total == 0)
	{
		static rate_limiter s_standing_still;
		if(s_standing_still.allow())
		{
			g_logger.format(trovi_logger::SEV_WARNING,
			                "CPU #%d total time standing still (%" PRIu64 ")", cpu,
			                total);
		}
		return false;
	}
	if(now[5] < m_old_steal[index])
	{
		static rate_limiter s_unstable_steal;
		if(s_unstable_steal.allow())
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Unstable stolen CPU counters detected, please upgrade your kernel.");
		}
	}
	double denominator = static_cast<double>(delta_total);
	const uint32_t threshold = c_missing_jiffies_threshold_host->get_value();
	// With 80 jiffies counted, 40 of them work, 20 are missing: steal grows by 20 and everything
	// is divided by 100. The load is then 40 percent, not 60, as delta_work was summed before the
	// missing jiffies were added.
	if(delta_total < threshold)
	{
		const int64_t missing = 100 - static_cast<int64_t>(delta_total);
		static rate_limiter s_missing;
		if(s_missing.allow())
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Total CPU time for host below %d%%, assigning the missing %" PRId64
			    " ticks to steal",
			    static_cast<int>(threshold), missing);
		}
		delta[5] += static_cast<uint64_t>(missing);
		denominator = 100;
	}
	const auto pct = [denominator](uint64_t d)
	{ return std::min(100.0, static_cast<double>(d) * 100 / denominator); };
	// The index into delta follows m_cpu_labels, not the order of the vectors in stat: idle is 6,
	// iowait 7 and irq 3.
	stat->m_user.push_back(pct(delta[0]));
	stat->m_nice.push_back(pct(delta[1]));
	stat->m_system.push_back(pct(delta[2]));
	stat->m_idle.push_back(pct(delta[6]));
	stat->m_iowait.push_back(pct(delta[7]));
	stat->m_irq.push_back(pct(delta[3]));
	stat->m_softirq.push_back(pct(delta[4]));
	stat->m_steal.push_back(pct(delta[5]));
	stat->m_loads.push_back(pct(delta_work));
	for(int i = 0; i < 8; ++i)
	{
		(*history[i])[index] = now[i];
	}
	m_old_work[index] = work;
	m_old_total[index] = total;
	return true;
}

bool trovi_procfs_parser::get_boot_time(trovi_proc_stat *stat, const char *line) const
{
	// Stays 0 when the line cannot be parsed, which makes get_proc_stat try again at its next
	// reading.
	stat->m_btime = 0;
	char name[512];
	unsigned long btime = 0;
	const int scanned = sscanf(line, "%511s %lu", name, &btime);
	if(scanned != 2)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "get_boot_time() scanned %d values (expected 2), giving up", scanned);
		return false;
	}
	stat->m_btime = btime;
	if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "trovi_procfs_parser::get_boot_time() scanned 2 values: %s=%" PRIu64,
		          name, stat->m_btime);
	}
	return true;
}

void trovi_procfs_parser::get_global_mem_usage_kb(int64_t *used_memory, int64_t *free_memory,
                                                  int64_t *available_memory, int64_t *used_swap,
                                                  int64_t *total_swap, int64_t *avail_swap) const
{
	*used_memory = -1;
	*available_memory = -1;
	*used_swap = -1;
	*total_swap = -1;
	*avail_swap = -1;
	std::string text;
	if(!m_is_live_capture ||
	   !procfs_scanner_utils::read_file(host_path("/proc/meminfo"), &text))
	{
		return;
	}
	static const char *const patterns[] = {
	    "MemFree: %ld",   "MemAvailable: %ld", "Buffers: %ld",    "Cached: %ld",
	    "SwapTotal: %ld", "SwapFree: %ld",     "SwapCached: %ld", "SReclaimable: %ld"};
	// A key missing from the file counts as 0. The MemAvailable fallback below relies on this.
	long values[8] = {};
	for(const std::string &line : split_lines(text))
	{
		for(int i = 0; i < 8; ++i)
		{
			long value = 0;
			// sscanf matches from the start of the line, so the pattern for Cached does not pick
			// up the SwapCached line.
			if(sscanf(line.c_str(), patterns[i], &value) == 1)
			{
				values[i] = value;
				break;
			}
		}
	}
	// Positions follow patterns. Swap that is also cached in memory counts as available: a total
	// of 2000 with 1500 free and 100 cached gives 1600 available and 400 used.
	const int64_t mem_free = values[0], mem_available = values[1], buffers = values[2],
	              cached = values[3], swap_total = values[4], swap_free = values[5],
	              swap_cached = values[6], reclaimable = values[7];
	*free_memory = std::max<int64_t>(mem_free, 0);
	*available_memory = std::max<int64_t>(mem_available, 0);
	// Kernels without MemAvailable leave it 0; free plus cached memory then stands in for it.
	if(mem_free > 0 && mem_available == 0)
	{
		*available_memory = cached > 0 ? mem_free + cached : 0;
	}
	// Reclaimable slab counts as cache, not as used. With 8000 kB physical, 1000 free, 200
	// buffers, 3000 cached and 300 reclaimable, 3500 kB are used.
	const int64_t cache = reclaimable > 0 ? cached + reclaimable : cached;
	*used_memory = std::max<int64_t>(m_physical_memory_kb - mem_free - buffers - cache, 0);
	*total_swap = std::max<int64_t>(swap_total, 0);
	*avail_swap = std::max<int64_t>(swap_free + swap_cached, 0);
	*used_swap = std::max<int64_t>(swap_total - *avail_swap, 0);
}

// Sums the received and sent bytes of the interfaces not excluded and returns the growth since the
// totals the caller holds, which it then replaces. A failed read returns zeros and keeps the old
// totals, so the next good reading covers the whole gap.
std::pair<uint32_t, uint32_t>
trovi_procfs_parser::read_net_dev(const std::string &path, uint64_t *old_last_in_bytes,
                                  uint64_t *old_last_out_bytes,
                                  const std::vector<std::string> &bad_interfaces) const
{
	std::string text;
	if(!m_is_live_capture || !procfs_scanner_utils::read_file(path, &text))
	{
		return {0, 0};
	}
	const std::vector<std::string> lines = split_lines(text);
	if(lines.size() < 2)
	{
		return {0, 0};
	}
	uint64_t rx = 0;
	uint64_t tx = 0;
	// The first two lines are column headings.
	for(size_t n = 2; n < lines.size(); ++n)
	{
		char name[30] = {};
		unsigned long in = 0;
		unsigned long out = 0;
		// The first number is the received bytes; seven columns are skipped to reach the sent
		// bytes.
		if(sscanf(lines[n].c_str(),
		          "%29s %lu %*u %*u %*u %*u %*u %*u %*u %lu %*u %*u %*u %*u %*u %*u %*u",
		          name, &in, &out) < 1)
		{
			break;
		}
		const bool excluded =
		    std::any_of(bad_interfaces.begin(), bad_interfaces.end(),
		                [&name](const std::string &prefix)
		                { return strncasecmp(name, prefix.c_str(), prefix.size()) == 0; });
		if(!excluded)
		{
			rx += in;
			tx += out;
		}
	}
	std::pair<uint32_t, uint32_t> result(0, 0);
	// Two zero totals mean there was no earlier reading. The first call thus returns zeros instead
	// of all traffic since the interface came up.
	if(*old_last_in_bytes != 0 || *old_last_out_bytes != 0)
	{
		// The growth is kept modulo 2^32, so 4294967300 bytes in one interval would come out as 4.
		result = {static_cast<uint32_t>(rx - *old_last_in_bytes),
		          static_cast<uint32_t>(tx - *old_last_out_bytes)};
	}
	*old_last_in_bytes = rx;
	*old_last_out_bytes = tx;
	return result;
}

std::pair<uint32_t, uint32_t> trovi_procfs_parser::read_network_interfaces_stats()
{
	static const std::vector<std::string> s_excluded = {
	    "lo", "stf", "gif", "dummy", "vmnet", "docker", "veth", "cali", "tun"};
	return read_net_dev(host_path("/proc/net/dev"), &m_last_in_bytes, &m_last_out_bytes,
	                    s_excluded);
}

std::pair<uint32_t, uint32_t>
trovi_procfs_parser::read_proc_network_stats(int64_t pid, uint64_t *old_last_in_bytes,
                                             uint64_t *old_last_out_bytes) const
{
	// The process's own net/dev lists the interfaces of its network namespace, and none of them is
	// excluded.
	return read_net_dev(proc_path(static_cast<uint64_t>(pid), "net/dev"), old_last_in_bytes,
	                    old_last_out_bytes, {});
}

trovi_proc_file_stats trovi_procfs_parser::read_proc_file_stats(int64_t pid,
                                                                trovi_proc_file_stats *old) const
{
	trovi_proc_file_stats result;
	std::string text;
	if(!m_is_live_capture ||
	   !procfs_scanner_utils::read_file(proc_path(static_cast<uint64_t>(pid), "io"), &text))
	{
		return result;
	}
	trovi_proc_file_stats now;
	std::istringstream in(text);
	std::string key;
	std::string value;
	while(in >> key >> value)
	{
		// Wider counters keep their low 32 bits; deltas are taken modulo 2^32.
		const uint32_t number = static_cast<uint32_t>(strtoull(value.c_str(), nullptr, 10));
		if(key == "rchar:")
		{
			now.m_rchar = number;
		}
		else if(key == "wchar:")
		{
			now.m_wchar = number;
		}
		else if(key == "syscr:")
		{
			now.m_syscr = number;
		}
		else if(key == "syscw:")
		{
			now.m_syscw = number;
			// The file lists syscw after the other three, so the remaining lines are not needed.
			break;
		}
	}
	// All zeros mean no earlier reading, and the result stays at its defaults. Otherwise unsigned
	// subtraction handles a wrapped counter: from 4294967290 to 4 is a growth of 10.
	if(old->m_syscr != 0 || old->m_syscw != 0 || old->m_rchar != 0 || old->m_wchar != 0)
	{
		result.m_syscr = now.m_syscr - old->m_syscr;
		result.m_syscw = now.m_syscw - old->m_syscw;
		result.m_rchar = now.m_rchar - old->m_rchar;
		result.m_wchar = now.m_wchar - old->m_wchar;
	}
	*old = now;
	return result;
}

std::string trovi_procfs_parser::read_proc_root(int64_t pid) const
{
	std::string target;
	if(!read_link(proc_path(static_cast<uint64_t>(pid), "root"), &target, 1023) ||
	   target.empty())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Cannot read root link.");
		// A process whose root cannot be read is treated as one that has the host's root.
		return "/";
	}
	return target;
}

std::string trovi_procfs_parser::read_process_name(uint64_t pid) const
{
	const std::string path = proc_path(pid, "status");
	std::string line;
	if(!procfs_scanner_utils::read_file(path, &line, 4096))
	{
		debug("Cannot open %s", path);
		return "";
	}
	line = line.substr(0, line.find('\n'));
	char name[4096];
	if(sscanf(line.c_str(), "Name:%4095s", name) != 1)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Cannot read from: %s",
		          path.c_str());
		return "";
	}
	return name;
}

std::vector<std::string> trovi_procfs_parser::read_process_cmdline(uint64_t pid) const
{
	std::vector<std::string> args;
	std::string text;
	if(!procfs_scanner_utils::read_file(proc_path(pid, "cmdline"), &text))
	{
		return args;
	}
	size_t start = 0;
	while(start < text.size())
	{
		size_t end = text.find('\0', start);
		if(end == std::string::npos)
		{
			end = text.size();
		}
		// Arguments are separated by zero bytes. Empty ones are dropped, so positions in the
		// result can differ from those in the process's argv.
		if(end > start)
		{
			args.emplace_back(text, start, end - start);
		}
		start = end + 1;
	}
	return args;
}

// Share of the last set() interval the process spent on the CPU, where 100 is one full CPU. *old
// must hold UNSAMPLED before the first call, and one call per interval keeps both differences over
// the same time.
double trovi_procfs_parser::get_process_cpu_load_sync(uint64_t pid, uint64_t *old)
{
	const uint64_t interval = m_global_jiffies.m_delta_total;
	if(!m_is_live_capture || interval == UNSAMPLED)
	{
		return -1;
	}
	std::string fields;
	if(!stat_fields(pid, &fields))
	{
		return -1;
	}
	unsigned long utime = 0;
	unsigned long stime = 0;
	// Skips the eleven fields from the state to the major faults of the children; user and system
	// time follow.
	if(sscanf(fields.c_str(), "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime,
	          &stime) < 1)
	{
		return -1;
	}
	const uint64_t jiffies = utime + stime;
	// *old is replaced before the checks below, so a call that returns -1 still leaves a baseline
	// for the next one.
	const uint64_t previous = *old;
	*old = jiffies;
	// A reading below the previous one belongs to a reused pid: start afresh.
	if(previous == UNSAMPLED || jiffies < previous || interval == 0)
	{
		return -1;
	}
	// The interval counts the jiffies of all CPUs, hence the factor m_ncpus: with 4 CPUs and 400
	// jiffies, a process that used 50 has 12.5 percent of the host and 50 percent of one CPU.
	const double load =
	    static_cast<double>(jiffies - previous) * 100 / static_cast<double>(interval) * m_ncpus;
	return std::min(100.0 * m_ncpus, load);
}

double trovi_procfs_parser::get_process_cpu_load(uint64_t pid)
{
	if(!m_is_live_capture)
	{
		return -1;
	}
	const std::shared_ptr<const proc_metrics::cpu_load_data_t> data =
	    m_procfs_scanner_cpu.get_data();
	// A pid the scanner's current map does not hold, such as a process started since the last
	// scan, gives -1. The shared pointer keeps this map alive during the lookup.
	const auto it = data->m_load_map.find(pid);
	return it == data->m_load_map.end() ? -1 : it->second.m_cpu_load;
}

double trovi_procfs_parser::get_process_cpu_load_auto(uint64_t pid, uint64_t *old)
{
	// With the scanner in use *old is neither read nor updated, so after a switch to the
	// synchronous way the first difference starts from an older reading.
	return c_procfs_scan_thread.get_value() ? get_process_cpu_load(pid)
	                                        : get_process_cpu_load_sync(pid, old);
}

bool trovi_procfs_parser::get_process_mem_metrics(int32_t pid, proc_metrics::mem_metrics *metrics)
{
	const std::shared_ptr<const proc_metrics::mem_map_t> data = m_procfs_scanner_mem.get_data();
	const auto it = data->find(static_cast<unsigned long>(static_cast<int64_t>(pid)));
	// *metrics is left as it was when the scanner has no entry for the pid.
	if(it == data->end())
	{
		return false;
	}
	*metrics = it->second;
	return true;
}

int64_t trovi_procfs_parser::get_process_rss_bytes(uint64_t pid) const
{
	std::string fields;
	if(!stat_fields(pid, &fields))
	{
		return -1;
	}
	std::istringstream in(fields);
	std::vector<std::string> tokens;
	std::string token;
	while(in >> token)
	{
		tokens.push_back(token);
	}
	// The resident set is field 24 of the line and so token 21. It is counted in pages: 1000 pages
	// of 4096 bytes are 4096000 bytes.
	if(tokens.size() < 22)
	{
		return -1;
	}
	char *end = nullptr;
	const long long pages = strtoll(tokens[21].c_str(), &end, 10);
	const long page_size = tvagent::get_agent_platform()->sysconf(_SC_PAGESIZE);
	if(end == tokens[21].c_str() || *end != '\0' || page_size <= 0)
	{
		return -1;
	}
	return static_cast<int64_t>(pages) * page_size;
}

// Computes a container's used memory and working set from its memory cgroup. Use stats only after
// true: m_used is written before its sign is checked and can be negative when false is returned.
bool trovi_procfs_parser::read_cgroup_used_memory(const std::string &container_memory_cgroup,
                                                  memory_stats &stats, int64_t mem_limit)
{
	static const char *const function = "read_cgroup_used_memory";
	if(!m_is_live_capture || !cgroup_dir(m_memory_cgroup_dir, "memory"))
	{
		return false;
	}
	const std::string base = *m_memory_cgroup_dir + "/" + container_memory_cgroup;
	const std::string usage_path = base + "/memory.usage_in_bytes";
	std::string line;
	if(!procfs_scanner_utils::read_file(usage_path, &line, 127))
	{
		log_open_failure(function, usage_path);
		return false;
	}
	line = line.substr(0, line.find('\n'));
	long usage = 0;
	if(line.empty())
	{
		return false;
	}
	if(sscanf(line.c_str(), "%ld", &usage) != 1)
	{
		log_parse_failure(function, line, usage_path);
		return false;
	}

	const std::string stat_path = base + "/memory.stat";
	std::string text;
	if(!procfs_scanner_utils::read_file(stat_path, &text))
	{
		log_open_failure(function, stat_path);
		return false;
	}
	static const char *const names[MEMORY_STATS] = {"cache", "rss", "inactive_file",
	                                                "total_inactive_file"};
	int64_t values[MEMORY_STATS] = {};
	bool known[MEMORY_STATS] = {};
	uint32_t found = 0;
	for(const std::string &stat_line : split_lines(text))
	{
		const std::string cut = stat_line.substr(0, 127);
		char name[64];
		long value = 0;
		// A line that is not a name and a number ends the attempt, but lines after the fourth
		// match are not looked at.
		if(sscanf(cut.c_str(), "%63s %ld", name, &value) != 2)
		{
			log_parse_failure(function, cut, stat_path);
			return false;
		}
		for(uint32_t i = 0; i < MEMORY_STATS; ++i)
		{
			// The first line with a name wins; known keeps a repeated name from raising found to
			// four while another is still missing.
			if(!known[i] && strcmp(name, names[i]) == 0)
			{
				known[i] = true;
				values[i] = value;
				found++;
			}
		}
		if(found == MEMORY_STATS)
		{
			break;
		}
	}
	if(found < MEMORY_STATS)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Found only %u of %u memory statistics", found, MEMORY_STATS);
		}
		return false;
	}
	const int64_t cache = values[0], rss = values[1], inactive_file = values[2],
	              total_inactive_file = values[3];
	// Page cache that has not been used lately can be given back and is not counted: rss 300 and
	// cache 200 with 120 inactive give 380.
	stats.m_used = rss + cache - inactive_file;
	if(stats.m_used < 0)
	{
		s_log.log(rss + cache == 0 ? Poco::Message::PRIO_DEBUG
		                           : Poco::Message::PRIO_INFORMATION,
		          __LINE__,
		          "%s: Calculation failed with values %" PRId64 ", %" PRId64 ", %" PRId64
		          " from file %s",
		          function, cache, rss, inactive_file, stat_path.c_str());
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "memory.stat contents:\n%s\n", file_text(stat_path).c_str());
		}
		return false;
	}
	// Exceeding the limit is logged but the figures are still returned. The file is read again for
	// the log, so its text may be newer than the values used.
	if(mem_limit > 0 && stats.m_used > mem_limit)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Calculated memory used bytes %" PRId64
		          " greater than allowed limit of %" PRId64
		          ". memory.stat contents of file %s are:\n%s",
		          stats.m_used, mem_limit, stat_path.c_str(), file_text(stat_path).c_str());
	}
	// Negative means not yet asked. The answer is kept for the parser's life, and a failed statfs
	// counts as version 1.
	if(m_cgroup_v2 < 0)
	{
		m_cgroup_v2 = is_cgroup_v2() ? 1 : 0;
	}
	// Based on the total usage, not on m_used: with usage 520 and 150 inactive file bytes the
	// working set is 370.
	stats.m_working_set = usage - (m_cgroup_v2 == 1 ? inactive_file : total_inactive_file);
	return true;
}

// Container CPU load since the last call, where 100 is one full CPU. Returns -1 when nothing could
// be read and 0 when there is no usable earlier value; the caller keeps the last cgroup name and
// time between calls.
double trovi_procfs_parser::read_cgroup_used_cpu(const std::string &container_cpuacct_cgroup,
                                                 std::string &last_cpuacct_cgroup,
                                                 int64_t *last_cpu_time)
{
	static const char *const function = "read_cgroup_used_cpuacct_cpu_time";
	if(!m_is_live_capture || !cgroup_dir(m_cpuacct_cgroup_dir, "cpuacct"))
	{
		return -1;
	}
	const std::string path =
	    *m_cpuacct_cgroup_dir + "/" + container_cpuacct_cgroup + "/cpuacct.usage";
	std::string line;
	if(!procfs_scanner_utils::read_file(path, &line, 127))
	{
		log_open_failure(function, path);
		return -1;
	}
	uint64_t ticks = m_global_jiffies.m_delta_total;
	if(ticks > static_cast<uint64_t>(m_ncpus) * 110 &&
	   s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "%s: cpuacct scan %" PRIu64 " ticks apart", path.c_str(), ticks);
	}
	const uint32_t threshold = c_missing_jiffies_threshold_container->get_value();
	// With 2 CPUs and a threshold of 90, fewer than 180 ticks are taken as 200, the count of a
	// full second. A short count would otherwise inflate the load, as it is the divisor.
	if(ticks < static_cast<uint64_t>(m_ncpus) * threshold)
	{
		static rate_limiter s_normalizing;
		if(s_normalizing.allow())
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Total CPU time for container below %d%% per CPU, normalizing by "
			          "%" PRId64 " ticks",
			          static_cast<int>(threshold),
			          static_cast<int64_t>(m_ncpus) * 100 -
			              static_cast<int64_t>(ticks));
		}
		ticks = static_cast<uint64_t>(m_ncpus) * 100;
	}
	line = line.substr(0, line.find('\n'));
	if(line.empty())
	{
		return -1;
	}
	long value = 0;
	if(sscanf(line.c_str(), "%ld", &value) != 1)
	{
		log_parse_failure(function, line, path);
		return -1;
	}
	// Saved before *last_cpu_time is overwritten. The new value becomes the baseline even when
	// this sample is skipped below.
	const int64_t previous = *last_cpu_time;
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "%s: cpuacct values: %" PRId64 " -> %ld in file %s", function, previous,
		          value, path.c_str());
	}
	*last_cpu_time = value;
	if(container_cpuacct_cgroup == last_cpuacct_cgroup)
	{
		if(value < previous)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "%s: cpuacct value %ld lower than last %" PRId64
			          " in file %s, skipping sample",
			          function, value, previous, path.c_str());
			return 0;
		}
		// The usage is in nanoseconds and a tick is taken as 10 ms, that is 10000000 ns, or 100000
		// per percent. On 2 CPUs with 200 ticks, 500000000 ns give 25, times 2 is 50 percent.
		const double load = static_cast<double>(value - previous) /
		                    (static_cast<double>(ticks) * 100000) * m_ncpus;
		return std::min(100.0 * m_ncpus, load);
	}
	// An empty last name is the first call, which is no switch and needs no warning.
	if(!last_cpuacct_cgroup.empty())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "%s: detected cpuacct cgroup switch %s -> %s, skipping sample", function,
		          last_cpuacct_cgroup.c_str(), container_cpuacct_cgroup.c_str());
	}
	// Usage of two different cgroups cannot be subtracted, so the new name is stored and the load
	// starts with the next call.
	last_cpuacct_cgroup = container_cpuacct_cgroup;
	return 0;
}

// Collects the pid and all its descendants, expanding one entry at a time until each has had its
// children added. The pid itself is in the result even if its process is gone.
std::unordered_set<int32_t> trovi_procfs_parser::get_pid_set(int32_t pid) const
{
	pid_set_builder_t builder;
	builder.emplace(pid, pid_set_builder_entry_t{pid, false});
	while(true)
	{
		// Searched from the beginning each time, because the last step may have inserted entries
		// anywhere in the container.
		auto it = std::find_if(builder.begin(), builder.end(),
		                       [](const pid_set_builder_t::value_type &entry)
		                       { return !entry.second.m_children_added; });
		if(it == builder.end())
		{
			break;
		}
		// Marked before the call that inserts into the builder, after which the iterator may no
		// longer be valid. The pid is passed by value for the same reason.
		it->second.m_children_added = true;
		add_children_to_pid_set_builder(builder, it->first);
	}
	std::unordered_set<int32_t> pids;
	for(const auto &entry : builder)
	{
		pids.insert(entry.first);
	}
	return pids;
}

void trovi_procfs_parser::add_children_to_pid_set_builder(pid_set_builder_t &builder,
                                                          int32_t pid) const
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const std::string task_dir = host_path("/proc/" + std::to_string(pid) + "/task");
	DIR *dir = os->opendir(task_dir.c_str());
	if(dir == nullptr)
	{
		debug("OPENDIR %s FAILED", task_dir);
		return;
	}
	while(dirent *entry = os->readdir(dir))
	{
		char *end = nullptr;
		const long tid = strtol(entry->d_name, &end, 10);
		// Thread directories have purely numeric names; this also passes over "." and "..".
		if(entry->d_type != DT_DIR || end == entry->d_name || *end != '\0')
		{
			continue;
		}
		// Children are listed under the thread that created them, so the main thread's list alone
		// would miss some.
		const std::string path = task_dir + "/" + std::to_string(tid) + "/children";
		std::string text;
		if(!procfs_scanner_utils::read_file(path, &text))
		{
			debug("Fopen %s failed", path);
			// Leaves the loop instead of the method so that the directory is still closed.
			break;
		}
		std::istringstream in(text);
		int32_t child = 0;
		while(in >> child)
		{
			// A pid already present keeps its entry and its m_children_added flag, so it is not
			// expanded twice and get_pid_set comes to an end.
			const bool added =
			    builder.emplace(child, pid_set_builder_entry_t{child, false}).second;
			if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          added ? "Emplaced PID %d"
				                : "PID %d already present in pid_set_builder",
				          child);
			}
		}
	}
	os->closedir(dir);
}

// Finds the TCP ports a process listens on by matching the socket inodes behind its open files
// with the rows of the tcp and tcp6 tables. ports is added to, not cleared.
uint32_t trovi_procfs_parser::read_process_serverports(int64_t pid,
                                                       const std::set<uint16_t> &excluded,
                                                       std::set<uint16_t> &ports)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const std::string base = std::string(morv_get_host_root()) + "/proc/" + std::to_string(pid);
	const std::string fd_dir = base + "/fd";
	DIR *dir = os->opendir(fd_dir.c_str());
	if(dir == nullptr)
	{
		debug("procfs port scan: Failed to open %s for server port scan", fd_dir);
		return 0;
	}
	std::set<uint64_t> inodes;
	while(dirent *entry = os->readdir(dir))
	{
		std::string target;
		unsigned long inode = 0;
		// A socket's link reads like "socket:[12345]"; files, pipes and descriptors closed in the
		// meantime do not match and are passed over.
		if(read_link(fd_dir + "/" + entry->d_name, &target) &&
		   sscanf(target.c_str(), "socket:[%lu]", &inode) == 1)
		{
			inodes.insert(inode);
		}
	}
	os->closedir(dir);

	std::string tables = std::string(morv_get_host_root()) + "/proc/net";
	std::string ns;
	unsigned long ns_inode = 0;
	if(read_link(base + "/ns/net", &ns))
	{
		if(sscanf(ns.c_str(), "net:[%lu]", &ns_inode) == 1)
		{
			if(ns_inode != 0)
			{
				// The process's own tables show its network namespace, which for a container
				// differs from the host's. Without a readable namespace link the tables under the
				// host root's /proc/net are used.
				tables = base + "/net";
			}
		}
		else if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "procfs port scan: Malformed net namespace %s for pid %" PRId64
			          ", assuming host namespace",
			          ns.c_str(), pid);
		}
	}
	// Counts matching rows, not distinct ports: a port listened on over both IPv4 and IPv6 adds 2
	// here but one entry to ports.
	return add_ports_from_proc_fs(tables + "/tcp", excluded, ports, inodes) +
	       add_ports_from_proc_fs(tables + "/tcp6", excluded, ports, inodes);
}

uint32_t trovi_procfs_parser::add_ports_from_proc_fs(const std::string &path,
                                                     const std::set<uint16_t> &excluded,
                                                     std::set<uint16_t> &ports,
                                                     const std::set<uint64_t> &inodes)
{
	std::string text;
	if(!procfs_scanner_utils::read_file(path, &text))
	{
		debug("procfs port scan: Failed to open %s for server port scan", path);
		return 0;
	}
	std::istringstream lines(text);
	std::string line;
	uint32_t added = 0;
	int count = 0;
	while(std::getline(lines, line))
	{
		if(++count == 1)
		{
			continue; // header
		}
		if(count > MAX_TABLE_LINES)
		{
			if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "procfs port scan: Stopped reading sockets from %s after "
				          "%d lines",
				          path.c_str(), MAX_TABLE_LINES);
			}
			break;
		}
		std::istringstream fields(line);
		std::vector<std::string> tokens;
		std::string token;
		while(tokens.size() < TABLE_TOKENS && fields >> token)
		{
			tokens.push_back(token);
		}
		if(tokens.size() < TABLE_TOKENS)
		{
			continue;
		}
		char *end = nullptr;
		const uint64_t inode = strtoull(tokens[9].c_str(), &end, 10);
		// The tables list the sockets of the whole namespace; this keeps those the process holds
		// open.
		if(end == tokens[9].c_str() || inodes.count(inode) == 0)
		{
			continue;
		}
		// The remote address is hexadecimal and all zeros for a listener. An IPv6 address too long
		// for 64 bits makes strtoull return its maximum, which is still not zero.
		if(strtoull(tokens[2].substr(0, tokens[2].find(':')).c_str(), nullptr, 16) != 0)
		{
			continue; // a connection, not a listener
		}
		const size_t colon = tokens[1].find(':');
		if(colon == std::string::npos)
		{
			continue;
		}
		// The port is hexadecimal as well: "0100007F:1F90" gives 8080.
		const unsigned long port = strtoul(tokens[1].c_str() + colon + 1, nullptr, 16);
		// The range is checked first, as the cast to 16 bits would turn a larger number into some
		// other port.
		if(port == 0 || port > UINT16_MAX ||
		   excluded.count(static_cast<uint16_t>(port)) != 0)
		{
			continue;
		}
		ports.insert(static_cast<uint16_t>(port));
		added++;
	}
	return added;
}
