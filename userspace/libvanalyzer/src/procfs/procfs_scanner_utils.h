// Line parsers of /proc/<pid>/stat and /proc/<pid>/status for the
// background scanners; they run on the scanners' workers and log nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace proc_metrics
{
/** One process's memory figures (kB, from status) and page faults (from stat). */
struct mem_metrics
{
	uint32_t m_vm_size_kb = 0;
	uint32_t m_vm_rss_kb = 0;
	uint32_t m_vm_swap_kb = 0;
	uint64_t m_major_faults = 0;
	uint64_t m_minor_faults = 0;
};
} // namespace proc_metrics

namespace procfs_scanner_utils
{
/** Up to limit bytes of the file, through the agent's platform table; false when unreadable. */
bool read_file(const std::string &path, std::string *text, size_t limit = SIZE_MAX);
/** The file's first line without its line feed; false when unreadable or empty. */
bool read_first_line(const std::string &path, std::string *line, size_t limit = 4096);
/**
 * utime + stime into jiffies and the minor and major fault counters of a
 * stat line; fields are counted from the last character of the command
 * name's first ")".
 */
bool parse_stat_line(const std::string &line, double *jiffies, proc_metrics::mem_metrics *m);
/** parse_stat_line on the first line of the file at path. */
bool get_procfs_stat_metrics(const std::string &path, double *jiffies,
                             proc_metrics::mem_metrics *m);
/** VmSize, VmRSS and VmSwap of a status text; all three must be there. */
bool parse_status_text(const std::string &text, proc_metrics::mem_metrics *m);
/** parse_status_text on the whole file at path. */
bool get_procfs_status_metrics(const std::string &path, proc_metrics::mem_metrics *m);
/**
 * The number after the first occurrence of key; kB figures beyond 32 bits
 * saturate at 4294967295 rather than wrap.
 */
bool get_procfs_status(const std::string &text, const std::string &key, uint32_t *out);
} // namespace procfs_scanner_utils
