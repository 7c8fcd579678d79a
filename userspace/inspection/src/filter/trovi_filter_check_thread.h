// The fields of the thread and process behind an event: ids, names, command
// lines, environment, parent, ancestors, login shell and session, descriptor
// and memory usage, page faults, CPU time and usage, cgroups, capabilities
// and health-probe flags, read from the thread table when extracted.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>
#include <vector>

class trovi_threadinfo;

class trovi_filter_check_thread : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_PID = 0,
		TYPE_EXE = 1,
		TYPE_NAME = 2,
		TYPE_ARGS = 3,
		TYPE_ENV = 4,
		TYPE_CMDLINE = 5,
		TYPE_EXELINE = 6,
		TYPE_CWD = 7,
		TYPE_NTHREADS = 8,
		TYPE_NCHILDS = 9,
		TYPE_PPID = 10,
		TYPE_PNAME = 11,
		TYPE_PCMDLINE = 12,
		TYPE_APID = 13,
		TYPE_ANAME = 14,
		TYPE_LOGINSHELLID = 15,
		TYPE_DURATION = 16,
		TYPE_FDOPENCOUNT = 17,
		TYPE_FDLIMIT = 18,
		TYPE_FDUSAGE = 19,
		TYPE_VMSIZE = 20,
		TYPE_VMRSS = 21,
		TYPE_VMSWAP = 22,
		TYPE_PFMAJOR = 23,
		TYPE_PFMINOR = 24,
		TYPE_TID = 25,
		TYPE_ISMAINTHREAD = 26,
		TYPE_EXECTIME = 27,
		TYPE_TOTEXECTIME = 28,
		TYPE_CGROUPS = 29,
		TYPE_CGROUP = 30,
		TYPE_VTID = 31,
		TYPE_VPID = 32,
		TYPE_THREAD_CPU = 33,
		TYPE_THREAD_CPU_USER = 34,
		TYPE_THREAD_CPU_SYSTEM = 35,
		TYPE_THREAD_VMSIZE = 36,
		TYPE_THREAD_VMRSS = 37,
		TYPE_THREAD_VMSIZE_B = 38,
		TYPE_THREAD_VMRSS_B = 39,
		TYPE_SID = 40,
		TYPE_SNAME = 41,
		TYPE_TTY = 42,
		TYPE_EXEPATH = 43,
		TYPE_NAMETID = 44,
		TYPE_VPGID = 45,
		TYPE_IS_CONTAINER_HEALTHCHECK = 46,
		TYPE_IS_CONTAINER_LIVENESS_PROBE = 47,
		TYPE_IS_CONTAINER_READINESS_PROBE = 48,
		TYPE_IS_EXE_WRITABLE = 49,
		TYPE_CAP_PERMITTED = 50,
		TYPE_CAP_INHERITABLE = 51,
		TYPE_CAP_EFFECTIVE = 52,
	};

	trovi_filter_check_thread();
	~trovi_filter_check_thread() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::compare;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Whether any ancestor's pid or name passes the check's values.
	bool compare_ancestors(trovi_evt *evt);
	uint8_t *extract_thread_cpu(trovi_evt *evt, uint32_t *len, trovi_threadinfo *tinfo,
	                            bool extract_user, bool extract_system);
	// Time since the previous switch on the event's CPU into delta, 0 for
	// the first; false for a CPU the machine information does not count.
	bool extract_exectime(trovi_evt *evt, uint64_t &delta);

private:
	int32_t extract_arg(const std::string &fldname, const std::string &val);
	int32_t parse_ancestor_field(const char *str, const char *fldname, int32_t id);
	// The block this check reserved in tinfo, or null.
	uint64_t *private_state(trovi_threadinfo *tinfo);
	trovi_threadinfo *ancestor(trovi_threadinfo *tinfo);
	uint8_t *extract_login_shell(trovi_threadinfo *tinfo, uint32_t *len);
	uint8_t *extract_session_name(trovi_threadinfo *tinfo, uint32_t *len);

	// The thread record's comm, exe or exe path for those fields, read in
	// place; null for other fields and without a record. Inline into
	// compare, on every event of a proc.name filter.
	inline const std::string *text_of_record(trovi_evt *evt);
	uint8_t *text_result(uint32_t *len);
	// The text where it lives (a thread record's field), without a copy.
	static uint8_t *text_in_place(const std::string &text, uint32_t *len);
	uint8_t *u32_result(uint32_t value, uint32_t *len);
	uint8_t *u64_result(uint64_t value, uint32_t *len);
	uint8_t *s64_result(int64_t value, uint32_t *len);
	uint8_t *s32_result(int32_t value, uint32_t *len);

	int32_t m_argid = -1;
	std::string m_argname;
	std::string m_tstr;
	uint64_t m_u64val = 0;
	int64_t m_s64val = 0;
	int32_t m_s32val = 0;
	double m_dval = 0;
	uint32_t m_u32val = 0;
	std::vector<uint64_t> m_last_proc_switch_times;
	bool m_has_state = false;
	uint32_t m_th_state_id = 0;
};
