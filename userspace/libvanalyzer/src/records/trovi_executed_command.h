// One command line a process executed in the interval, as the analyzer's
// exec handling records it; the command emitters sort, fold and mark the
// records of one container in place.
#pragma once

#include <cstdint>
#include <string>

namespace tavrixproto
{
enum command_category : int;
}

class trovi_executed_command
{
public:
	/** Folded into an earlier record; never reported. */
	static constexpr uint32_t CMD_MERGED = 0x08;
	/** Stands for every record of its executable; reported by its executable. */
	static constexpr uint32_t CMD_REPORT_EXE = 0x10;

	uint32_t m_flags = 0;
	uint64_t m_ts = 0;
	std::string m_exe;
	uint64_t m_shell_id = 0;
	uint32_t m_login_shell_distance = 0;
	std::string m_cmdline;
	int32_t m_count = 1;
	std::string m_comm;
	uint64_t m_pid = 0;
	uint64_t m_ppid = 0;
	uint64_t m_uid = 0;
	std::string m_cwd;
	uint32_t m_tty = 0;
	tavrixproto::command_category m_category{};
	std::string m_parent_comm;
};

/** Orders records by time, oldest first. */
bool executed_command_cmp(const trovi_executed_command &a, const trovi_executed_command &b);
