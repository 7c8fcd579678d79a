// The analyzer's reader of /proc, as far as its records use it so far: the
// TCP ports a process listens on.
#pragma once

#include <cstdint>
#include <set>
#include <string>

/** The /proc/<pid>/io counters of a process. */
struct trovi_proc_file_stats
{
	uint64_t m_rchar = 0;
	uint64_t m_wchar = 0;
	uint64_t m_syscr = 0;
	uint64_t m_syscw = 0;
};

class trovi_procfs_parser
{
public:
	/**
	 * Adds to ports every local port on which a socket of the process
	 * listens (no remote address) and that is not excluded, from the TCP
	 * tables of its network namespace (the host's when that cannot be
	 * read). Returns how many ports were added; failures leave the ports
	 * found so far.
	 */
	static uint32_t read_process_serverports(int64_t pid, const std::set<uint16_t> &excluded,
	                                         std::set<uint16_t> &ports);

	/** One TCP table's listening ports among the given socket inodes. */
	static uint32_t add_ports_from_proc_fs(const std::string &path,
	                                       const std::set<uint16_t> &excluded,
	                                       std::set<uint16_t> &ports,
	                                       const std::set<uint64_t> &inodes);
};
