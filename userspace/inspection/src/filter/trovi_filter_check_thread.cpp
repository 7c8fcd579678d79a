/*
 * Answers the proc and thread filter fields from the thread record attached to an event.
 * parse_field_name settles which field an object serves, along with its ancestor index, cgroup
 * name or per-thread slot; extract then switches on m_field_id and returns a pointer and a length,
 * null meaning no value. Results lie in the object's scratch members, in a thread record or in its
 * private state, so they should be used before the next extraction. compare adds two routes of its
 * own, one over the ancestor chain and one reading a record's string directly, and leaves the rest
 * to the base class.
 */
#include "filter/trovi_filter_check_thread.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "savefile/morv_machine_info.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_names.h"
#include "utils/trovi_numparser.h"

#include <cctype>
#include <cstring>

namespace
{
// Event type numbers matched against evt->get_type(). The two switch types are handled alike for
// CPU time, and the thread.cpu fields need a TYPE_PROCINFO event.
constexpr uint16_t TYPE_SWITCH_OLD = 146;
constexpr uint16_t TYPE_SWITCH = 152;
constexpr uint16_t TYPE_PROCINFO = 234;

// Adjacent string literals with no comma between them count as one macro argument, so a
// description may run over several source lines.
#define ROW(type, flags, fmt, name, display, desc)                                                 \
	{                                                                                          \
		type, flags, fmt, name, display, desc                                              \
	}

// Rows are addressed by field id, as in m_info.m_fields[id], so their order has to follow the
// TYPE_ constants. Inserting a row in the middle shifts the position of the rows after it.
const filtercheck_field_info s_thread_fields[] = {
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.pid", "Process ID",
        "the id of the process generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.exe", "First Argument",
        "the first command line argument (usually the executable name or a custom one)."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.name", "Name",
        "the name (excluding the path) of the executable generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.args", "Arguments",
        "the arguments passed on the command line when starting the process generating the "
        "event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.env", "Environment",
        "the environment variables of the process generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.cmdline", "Command Line",
        "full process command line, i.e. proc.name + proc.args."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.exeline", "Executable Command Line",
        "full process command line, with exe as first argument, i.e. proc.exe + proc.args."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.cwd", "Current Working Directory",
        "the current working directory of the event."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "proc.nthreads", "Threads",
        "the number of threads that the process generating the event currently has, "
        "including the main process thread."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "proc.nchilds", "Children",
        "the number of child threads that the process generating the event currently has."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.ppid", "Parent Process ID",
        "the pid of the parent of the process generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.pname", "Parent Name",
        "the name (excluding the path) of the parent of the process generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.pcmdline", "Parent Command Line",
        "the full command line (proc.name + proc.args) of the parent of the process "
        "generating the event."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.apid", "Ancestor Process ID",
        "the pid of one of the process ancestors. E.g. proc.apid[1] returns the parent pid, "
        "proc.apid[2] returns the grandparent pid, and so on. proc.apid[0] is the pid of the "
        "current process. proc.apid without arguments can be used in filters only and "
        "matches any of the process ancestors, e.g. proc.apid=1234."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.aname", "Ancestor Name",
        "the name (excluding the path) of one of the process ancestors. E.g. proc.aname[1] "
        "returns the parent name, proc.aname[2] returns the grandparent name, and so on. "
        "proc.aname[0] is the name of the current process. proc.aname without arguments can "
        "be used in filters only and matches any of the process ancestors, e.g. "
        "proc.aname=bash."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.loginshellid", "Login Shell ID",
        "the pid of the oldest shell among the ancestors of the current process, if there is "
        "one. This field can be used to separate different user sessions."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "proc.duration", "Duration",
        "number of nanoseconds since the process started."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "proc.fdopencount", "FD Count",
        "number of open FDs for the process"),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_DEC, "proc.fdlimit", "FD Limit",
        "maximum number of FDs the process can open."),
    ROW(ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_DEC, "proc.fdusage", "FD Usage",
        "the ratio between open FDs and maximum available FDs for the process."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "proc.vmsize", "VM Size",
        "total virtual memory for the process (as kb)."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "proc.vmrss", "VM RSS",
        "resident non-swapped memory for the process (as kb)."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "proc.vmswap", "VM Swap",
        "swapped memory for the process (as kb)."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "thread.pfmajor", "Major Page Faults",
        "number of major page faults since thread start."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "thread.pfminor", "Minor Page Faults",
        "number of minor page faults since thread start."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "thread.tid", "Thread ID",
        "the id of the thread "
        "generating the event."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "thread.ismain", "Main Thread",
        "'true' if the thread generating the event is the main one in the process."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "thread.exectime", "Scheduled Thread CPU Time",
        "CPU time spent by the last scheduled thread, in nanoseconds. Exported by switch "
        "events only."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "thread.totexectime", "Current Thread CPU Time",
        "Total CPU time, in nanoseconds since the beginning of the capture, for the current "
        "thread. Exported by switch events only."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "thread.cgroups", "Thread Cgroups",
        "all the cgroups the thread belongs to, aggregated into a single string."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "thread.cgroup", "Thread Cgroup",
        "the cgroup the thread belongs to, for a specific subsystem. E.g. "
        "thread.cgroup.cpuacct."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "thread.vtid", "Virtual Thread ID",
        "the id of the thread generating the event as seen from its current PID namespace."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.vpid", "Virtual Process ID",
        "the id of the process generating the event as seen from its current PID namespace."),
    ROW(ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_NA, "thread.cpu", "Thread CPU",
        "the CPU consumed by the thread in the last second."),
    ROW(ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_NA, "thread.cpu.user", "Thread User CPU",
        "the user CPU consumed by the thread in the last second."),
    ROW(ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_NA, "thread.cpu.system", "Thread System CPU",
        "the system CPU consumed by the thread in the last second."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "thread.vmsize", "Thread VM Size (kb)",
        "For the process main thread, this is the total virtual memory for the process (as "
        "kb). For the other threads, this field is zero."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "thread.vmrss", "Thread VM RSS (kb)",
        "For the process main thread, this is the resident non-swapped memory for the "
        "process (as kb). For the other threads, this field is zero."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "thread.vmsize.b", "Thread VM Size (b)",
        "For the process main thread, this is the total virtual memory for the process (in "
        "bytes). For the other threads, this field is zero."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "thread.vmrss.b", "Thread VM RSS (b)",
        "For the process main thread, this is the resident non-swapped memory for the "
        "process (in bytes). For the other threads, this field is zero."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.sid", "Process Session ID",
        "the session id of the process generating the event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.sname", "Process Session Name",
        "the name of the current process's session leader. This is either the process with "
        "pid=proc.sid or the eldest ancestor that has the same sid as the current process."),
    ROW(ZEK_PT_INT32, EPF_NONE, ZEK_PF_ID, "proc.tty", "Process TTY",
        "The controlling terminal of the process. 0 for processes without a terminal."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.exepath", "Process Executable Path",
        "The full executable path of the process."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "thread.nametid", "Thread Name + ID",
        "this field chains the process name and tid of a thread and can be used as a "
        "specific identifier of a thread for a specific execve."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "proc.vpgid", "Process Virtual Group ID",
        "the process group id of the process generating the event, as seen from its current "
        "PID namespace."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "proc.is_container_healthcheck",
        "Process Is Container Healthcheck",
        "true if this process is running as a part of the container's health check."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "proc.is_container_liveness_probe",
        "Process Is Container Liveness",
        "true if this process is running as a part of the container's liveness probe."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "proc.is_container_readiness_probe",
        "Process Is Container Readiness",
        "true if this process is running as a part of the container's readiness probe."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "proc.is_exe_writable", "Process Executable Is Writable",
        "true if this process' executable file is writable by the same user that spawned the "
        "process."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "thread.cap_permitted", "Permitted capabilities",
        "The permitted capabilities set"),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "thread.cap_inheritable", "Inheritable capabilities",
        "The inheritable capabilities set"),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "thread.cap_effective", "Effective capabilities",
        "The effective capabilities set"),
};
#undef ROW

// The build stops when a row is added or dropped without updating this count. Two rows trading
// places still compile, so their order has to be checked by hand.
static_assert(sizeof(s_thread_fields) / sizeof(s_thread_fields[0]) == 53,
              "the process family has 53 fields");

// strncmp stops at the end of a short str, so a name shorter than the prefix gives false. A longer
// name passes: thread.cgroups starts with thread.cgroup, which the caller has to allow for.
bool starts_with(const char *str, const char *prefix)
{
	return strncmp(str, prefix, strlen(prefix)) == 0;
}

// Puts one space between items and none at the ends, so -l and /tmp become "-l /tmp". An empty
// list gives an empty string.
void join(const std::vector<std::string> &items, std::string &out)
{
	// Emptied first because callers pass the reused m_tstr, which may still hold an earlier
	// result.
	out.clear();
	for(size_t j = 0; j < items.size(); ++j)
	{
		if(j != 0)
		{
			out += ' ';
		}
		out += items[j];
	}
}

// The main thread of tinfo: itself when it is one.
trovi_threadinfo *main_of(trovi_threadinfo *tinfo)
{
	// Callers treat a null from this lookup as nothing to report.
	return tinfo->is_main_thread() ? tinfo : tinfo->get_main_thread();
}
} // namespace

trovi_filter_check_thread::trovi_filter_check_thread()
{
	m_info.m_name = "process";
	m_info.m_desc =
	    "Additional information about the process and thread executing the syscall event.";
	m_info.m_fields = s_thread_fields;
	m_info.m_nfields = sizeof(s_thread_fields) / sizeof(s_thread_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_thread::~trovi_filter_check_thread() = default;

trovi_filter_check *trovi_filter_check_thread::allocate_new()
{
	// The new object takes over neither the parsed field nor a reserved slot, so it needs its own
	// parse_field_name call. It is a raw pointer from new, which the receiver has to release.
	return new trovi_filter_check_thread();
}

// Reads what follows the field name and returns how many characters of val were consumed, the name
// included. Ancestor fields need a number in square brackets, stored in m_argid; otherwise a dot
// and a name are needed, stored in m_argname. A missing bracket or dot throws trovi_exception.
int32_t trovi_filter_check_thread::extract_arg(const std::string &fldname, const std::string &val)
{
	const size_t start = fldname.size();
	if(m_field_id == TYPE_APID || m_field_id == TYPE_ANAME)
	{
		if(val.size() <= start || val[start] != '[')
		{
			throw trovi_exception("filter syntax error: " + val);
		}
		const size_t close = val.find(']', start + 1);
		if(close == std::string::npos)
		{
			throw trovi_exception("filter syntax error: " + val);
		}
		// For proc.apid[2], start is 9 and close is 11, so the substring is "2" and the return
		// value is 12.
		m_argid = trovi_numparser::parsed32(val.substr(start + 1, close - start - 1));
		return static_cast<int32_t>(close + 1);
	}
	if(val.size() <= start || val[start] != '.')
	{
		throw trovi_exception("filter syntax error: " + val);
	}
	size_t end = start + 1;
	// Letters and underscores belong to the name, and anything else ends it. In
	// thread.cgroup.cpuacct, start is 13 and end stops at 21, giving cpuacct. The unsigned char
	// cast keeps isalpha defined for bytes above 127.
	while(end < val.size() &&
	      (isalpha(static_cast<unsigned char>(val[end])) || val[end] == '_'))
	{
		end++;
	}
	m_argname = val.substr(start + 1, end - start - 1);
	return static_cast<int32_t>(end);
}

// Sets the field id and descriptor itself, because these names do not go through the base parser.
// Returns the consumed length, or 0 when extract_arg throws trovi_exception and the text is not
// exactly the bare name.
int32_t trovi_filter_check_thread::parse_ancestor_field(const char *str, const char *fldname,
                                                        int32_t id)
{
	m_field_id = id;
	m_field = &m_info.m_fields[id];
	try
	{
		return extract_arg(fldname, str);
	}
	catch(const trovi_exception &)
	{
		if(strcmp(str, fldname) == 0)
		{
			// The bare name is accepted and stands for the whole ancestor chain. compare looks for
			// this -1 to choose compare_ancestors.
			m_argid = -1;
			return static_cast<int32_t>(strlen(fldname));
		}
		return 0;
	}
}

// Names that carry an argument are picked off by prefix before the base class sees the rest. For
// thread.cgroup a missing argument is not caught here, so the exception reaches the caller, unlike
// the ancestor fields, where the bare name is allowed.
int32_t trovi_filter_check_thread::parse_field_name(const char *str, bool alloc_state,
                                                    bool needed_for_filtering)
{
	if(starts_with(str, "arg"))
	{
		throw trovi_exception("filter error: proc.arg filter not implemented yet");
	}
	if(starts_with(str, "proc.apid"))
	{
		return parse_ancestor_field(str, "proc.apid", TYPE_APID);
	}
	if(starts_with(str, "proc.aname"))
	{
		return parse_ancestor_field(str, "proc.aname", TYPE_ANAME);
	}
	// thread.cgroups shares this prefix but takes no argument. Sent through extract_arg, it would
	// show an s where a dot is expected and throw.
	if(starts_with(str, "thread.cgroup") && !starts_with(str, "thread.cgroups"))
	{
		m_field_id = TYPE_CGROUP;
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg("thread.cgroup", str);
	}
	// The prefix thread.cpu also covers thread.cpu.user and thread.cpu.system. These fields need a
	// number remembered per thread between events, so room for one uint64_t is reserved. Without
	// alloc_state or an inspector nothing is reserved, and private_state answers null as long as
	// m_has_state is false.
	if(starts_with(str, "thread.totexectime") || starts_with(str, "thread.cpu"))
	{
		if(alloc_state && m_inspector != nullptr)
		{
			m_th_state_id = m_inspector->reserve_thread_memory(sizeof(uint64_t));
			m_has_state = true;
		}
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

// Finds this object's counter inside the given thread. The bound check covers a thread whose
// private state has no entry for the slot; callers then report no value.
uint64_t *trovi_filter_check_thread::private_state(trovi_threadinfo *tinfo)
{
	if(!m_has_state || m_th_state_id >= tinfo->m_private_state.size())
	{
		return nullptr;
	}
	return static_cast<uint64_t *>(tinfo->get_private_state(m_th_state_id));
}

// Hands out m_tstr itself, so the bytes last until the next text is built there. The length
// excludes the terminating NUL. Taking the address of element 0 is valid for an empty string too,
// which gives a non-null pointer with length 0.
uint8_t *trovi_filter_check_thread::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_tstr.size());
	return reinterpret_cast<uint8_t *>(&m_tstr[0]);
}

// Saves the copy into m_tstr: the pointer leads straight to a string held by a thread record and
// stays good while that string is alive and unchanged. The const_cast merely fits the return type;
// writing through the result would alter the record.
uint8_t *trovi_filter_check_thread::text_in_place(const std::string &text, uint32_t *len)
{
	*len = static_cast<uint32_t>(text.size());
	return reinterpret_cast<uint8_t *>(const_cast<char *>(text.data()));
}

// The scalar helpers park the value in a member because a pointer to a local would dangle after
// the return. Boolean fields use this one as well, so they come out as a 32-bit 0 or 1.
uint8_t *trovi_filter_check_thread::u32_result(uint32_t value, uint32_t *len)
{
	m_u32val = value;
	*len = sizeof(m_u32val);
	return reinterpret_cast<uint8_t *>(&m_u32val);
}

uint8_t *trovi_filter_check_thread::u64_result(uint64_t value, uint32_t *len)
{
	m_u64val = value;
	*len = sizeof(m_u64val);
	return reinterpret_cast<uint8_t *>(&m_u64val);
}

uint8_t *trovi_filter_check_thread::s64_result(int64_t value, uint32_t *len)
{
	m_s64val = value;
	*len = sizeof(m_s64val);
	return reinterpret_cast<uint8_t *>(&m_s64val);
}

uint8_t *trovi_filter_check_thread::s32_result(int32_t value, uint32_t *len)
{
	m_s32val = value;
	*len = sizeof(m_s32val);
	return reinterpret_cast<uint8_t *>(&m_s32val);
}

// Measures the time since the last recorded switch on the event's CPU and records the new time. It
// is meant for switch events, since each call moves the record forward; a second call for the same
// event finds last equal to ts and gives 0. False means the CPU could not be placed, which differs
// from a delta of zero.
bool trovi_filter_check_thread::extract_exectime(trovi_evt *evt, uint64_t &delta)
{
	delta = 0;
	if(m_last_proc_switch_times.empty())
	{
		const morv_machine_info *machine =
		    m_inspector != nullptr ? m_inspector->get_machine_info() : nullptr;
		// The table is sized on first use, from the machine info. A count of UINT32_MAX is treated
		// as not usable, and turning it away also avoids an enormous allocation.
		if(machine == nullptr || machine->num_cpus == UINT32_MAX)
		{
			return false;
		}
		m_last_proc_switch_times.assign(machine->num_cpus, 0);
	}
	// Guards the index below: a negative CPU id or one beyond the table ends the call before any
	// time is recorded.
	if(evt->m_cpuid < 0 || static_cast<size_t>(evt->m_cpuid) >= m_last_proc_switch_times.size())
	{
		return false;
	}
	uint64_t &last = m_last_proc_switch_times[static_cast<size_t>(evt->m_cpuid)];
	const uint64_t ts = evt->get_ts();
	// Zero marks a CPU with no switch recorded yet, so there is nothing to measure from and the
	// delta is 0. With switches at 1000 and then 1600, the second gives 600.
	delta = last == 0 ? 0 : ts - last;
	last = ts;
	return true;
}

// Turns the counters carried by a TYPE_PROCINFO event into the growth since the thread's previous
// sample. Parameter 0 is the user part and parameter 1 the system part; the two flags choose which
// are summed. The earlier sum has to outlive the event, so it sits in the thread's private state,
// and without that slot there is no value.
uint8_t *trovi_filter_check_thread::extract_thread_cpu(trovi_evt *evt, uint32_t *len,
                                                       trovi_threadinfo *tinfo, bool extract_user,
                                                       bool extract_system)
{
	if(evt->get_type() != TYPE_PROCINFO || evt->get_num_params() < 2)
	{
		return nullptr;
	}
	uint64_t *previous = private_state(tinfo);
	if(previous == nullptr)
	{
		return nullptr;
	}
	uint64_t total = 0;
	for(uint32_t j = 0; j < 2; ++j)
	{
		const bool wanted = j == 0 ? extract_user : extract_system;
		const trovi_evt_param *param = evt->get_param(j);
		// A parameter of another length adds nothing instead of being misread. The bytes are
		// copied with memcpy because they need not be aligned for a uint64_t.
		if(wanted && param->m_len == sizeof(uint64_t))
		{
			uint64_t ticks = 0;
			memcpy(&ticks, param->m_val, sizeof(ticks));
			total += ticks;
		}
	}
	// Zero stands for no earlier sample, so the first event sets the base and reports 0. After
	// that, a base of 500 and a total of 530 give 30, while a total of 650 gives 150, which is cut
	// to 100.
	if(*previous == 0)
	{
		m_dval = 0;
	}
	else
	{
		const double diff = static_cast<double>(total - *previous);
		m_dval = diff > 100 ? 100 : diff;
	}
	*previous = total;
	*len = sizeof(m_dval);
	return reinterpret_cast<uint8_t *>(&m_dval);
}

// Climbs from the main thread, so that the steps count processes from the same starting point for
// each thread of a process. An m_argid of 0 gives the process itself, 1 its parent and 2 its
// grandparent. A chain that ends too early gives null, not the last thread reached.
trovi_threadinfo *trovi_filter_check_thread::ancestor(trovi_threadinfo *tinfo)
{
	trovi_threadinfo *current = main_of(tinfo);
	for(int32_t j = 0; current != nullptr && j < m_argid; ++j)
	{
		current = current->get_parent_thread();
	}
	return current;
}

// Overwrites the result on each match, so the shell furthest up the chain wins over nearer ones.
// Without a match the field has no value, and the initial -1 is not returned.
uint8_t *trovi_filter_check_thread::extract_login_shell(trovi_threadinfo *tinfo, uint32_t *len)
{
	trovi_threadinfo *mt = main_of(tinfo);
	if(mt == nullptr)
	{
		return nullptr;
	}
	int64_t shell = -1;
	bool found = false;
	auto visit = [&](trovi_threadinfo *t)
	{
		const size_t n = t->m_comm.size();
		// A name counts as a shell when its last two characters are sh, as in sh, bash or zsh. The
		// length is tested first because n - 2 would wrap for a shorter name and make compare
		// throw.
		if(n >= 2 && t->m_comm.compare(n - 2, 2, "sh") == 0)
		{
			shell = t->m_pid;
			found = true;
		}
		// True asks for the walk to go on even after a match, since an older shell may still
		// follow.
		return true;
	};
	// The main thread is visited by hand and ahead of its parents. That way a process that is
	// itself a shell counts, but yields to an older one.
	visit(mt);
	mt->traverse_parent_state(visit);
	return found ? s64_result(shell, len) : nullptr;
}

// Looks first for the thread whose id equals the session id. When the inspector returns none, it
// falls back to climbing the parents for as long as the session id stays the same.
uint8_t *trovi_filter_check_thread::extract_session_name(trovi_threadinfo *tinfo, uint32_t *len)
{
	std::shared_ptr<trovi_threadinfo> leader =
	    m_inspector->get_thread_ref(tinfo->m_sid, false, true, false);
	if(leader != nullptr)
	{
		return text_in_place(leader->get_comm(), len);
	}
	trovi_threadinfo *mt = main_of(tinfo);
	if(mt == nullptr)
	{
		return nullptr;
	}
	// Starting from mt means the process's own name is used when its parent already belongs to
	// another session.
	trovi_threadinfo *candidate = mt;
	mt->traverse_parent_state(
	    [&](trovi_threadinfo *t)
	    {
		    // With session ids 40, 40 and 7 going up from mt, the first parent has the same id and
		    // the next one ends the search, so that first parent is the candidate.
		    if(t->m_sid != mt->m_sid)
		    {
			    return false;
		    }
		    candidate = t;
		    return true;
	    });
	return text_in_place(candidate->get_comm(), len);
}

// The length is cleared before anything else, so a null result comes with length 0. Null means the
// event offers no answer and is distinct from a value of zero.
uint8_t *trovi_filter_check_thread::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = 0;
	trovi_threadinfo *tinfo = evt->get_thread_info();
	// The thread id and the switch delta need the event alone, so they are served before the test
	// for a missing thread record.
	if(m_field_id == TYPE_TID)
	{
		return s64_result(static_cast<int64_t>(evt->get_tid()), len);
	}
	if(m_field_id == TYPE_EXECTIME)
	{
		const uint16_t type = evt->get_type();
		uint64_t delta = 0;
		// Other event types skip the helper and report a delta of 0. A switch event whose CPU
		// cannot be placed reports null instead.
		if((type == TYPE_SWITCH_OLD || type == TYPE_SWITCH) &&
		   !extract_exectime(evt, delta))
		{
			return nullptr;
		}
		return u64_result(delta, len);
	}
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_PID:
		return s64_result(tinfo->m_pid, len);
	case TYPE_EXE:
		return text_in_place(tinfo->get_exe(), len);
	case TYPE_NAME:
		return text_in_place(tinfo->get_comm(), len);
	case TYPE_ARGS:
		join(tinfo->m_args, m_tstr);
		return text_result(len);
	case TYPE_ENV:
		join(tinfo->get_env(), m_tstr);
		return text_result(len);
	case TYPE_CMDLINE:
		trovi_threadinfo::populate_cmdline(m_tstr, tinfo);
		return text_result(len);
	case TYPE_EXELINE:
	{
		// A separate string is needed because join empties its target, so joining into m_tstr
		// would wipe an exe name already written there.
		std::string args;
		join(tinfo->m_args, args);
		m_tstr = tinfo->get_exe() + " " + args;
		return text_result(len);
	}
	case TYPE_CWD:
		m_tstr = tinfo->get_cwd();
		return text_result(len);
	case TYPE_NTHREADS:
	{
		// The count is read from the main thread and leaves that thread itself out, hence the
		// added one: 3 children make 4 threads.
		trovi_threadinfo *mt = main_of(tinfo);
		return mt != nullptr ? u32_result(static_cast<uint32_t>(mt->m_nchilds + 1), len)
		                     : nullptr;
	}
	case TYPE_NCHILDS:
		return u32_result(static_cast<uint32_t>(tinfo->m_nchilds), len);
	case TYPE_PPID:
	{
		trovi_threadinfo *mt = main_of(tinfo);
		return mt != nullptr ? s64_result(mt->m_ptid, len) : nullptr;
	}
	case TYPE_PNAME:
	case TYPE_PCMDLINE:
	{
		std::shared_ptr<trovi_threadinfo> parent =
		    m_inspector->get_thread_ref(tinfo->m_ptid, false, true, false);
		if(parent == nullptr)
		{
			return nullptr;
		}
		if(m_field_id == TYPE_PNAME)
		{
			return text_in_place(parent->get_comm(), len);
		}
		trovi_threadinfo::populate_cmdline(m_tstr, parent.get());
		return text_result(len);
	}
	case TYPE_APID:
	case TYPE_ANAME:
	{
		// Both fields share the climb and differ in what they read from the thread found. A bare
		// name leaves m_argid at -1, which takes no step and so yields the process itself.
		trovi_threadinfo *found = ancestor(tinfo);
		if(found == nullptr)
		{
			return nullptr;
		}
		if(m_field_id == TYPE_APID)
		{
			return s64_result(found->m_pid, len);
		}
		return text_in_place(found->get_comm(), len);
	}
	case TYPE_LOGINSHELLID:
		return extract_login_shell(tinfo, len);
	case TYPE_DURATION:
		// A start time of 0 is taken as unknown. Subtracting it would report the whole event
		// timestamp as a duration.
		if(tinfo->m_clone_ts == 0)
		{
			return nullptr;
		}
		return s64_result(static_cast<int64_t>(evt->get_ts() - tinfo->m_clone_ts), len);
	case TYPE_FDOPENCOUNT:
		return u64_result(tinfo->get_fd_opencount(), len);
	case TYPE_FDLIMIT:
		return s64_result(tinfo->get_fd_limit(), len);
	case TYPE_FDUSAGE:
		m_dval = tinfo->get_fd_usage_pct_d();
		*len = sizeof(m_dval);
		return reinterpret_cast<uint8_t *>(&m_dval);
	case TYPE_VMSIZE:
		return u64_result(tinfo->m_vmsize_kb, len);
	case TYPE_VMRSS:
		return u64_result(tinfo->m_vmrss_kb, len);
	case TYPE_VMSWAP:
		return u64_result(tinfo->m_vmswap_kb, len);
	case TYPE_PFMAJOR:
		return u64_result(tinfo->m_pfmajor, len);
	case TYPE_PFMINOR:
		return u64_result(tinfo->m_pfminor, len);
	case TYPE_ISMAINTHREAD:
		return u32_result(tinfo->is_main_thread(), len);
	case TYPE_TOTEXECTIME:
	{
		// The running sum lives in the thread's private state, so it carries over from event to
		// event and is separate for each thread. The result points straight at that sum, not at a
		// scratch member.
		uint64_t *total = private_state(tinfo);
		if(total == nullptr)
		{
			return nullptr;
		}
		const uint16_t type = evt->get_type();
		uint64_t delta = 0;
		// Events other than switches add nothing and return the sum so far. On a switch, a sum of
		// 900 and a delta of 600 give 1500.
		if((type == TYPE_SWITCH_OLD || type == TYPE_SWITCH) &&
		   !extract_exectime(evt, delta))
		{
			return nullptr;
		}
		*total += delta;
		*len = sizeof(*total);
		return reinterpret_cast<uint8_t *>(total);
	}
	case TYPE_CGROUPS:
	{
		if(tinfo->m_cgroups.empty())
		{
			return nullptr;
		}
		// Builds name=value pairs parted by spaces, for example cpu=/a memory=/b. A thread with no
		// cgroups was turned away above, so the text is not empty here.
		m_tstr.clear();
		for(size_t j = 0; j < tinfo->m_cgroups.size(); ++j)
		{
			if(j != 0)
			{
				m_tstr += ' ';
			}
			m_tstr += tinfo->m_cgroups[j].first + "=" + tinfo->m_cgroups[j].second;
		}
		return text_result(len);
	}
	case TYPE_CGROUP:
		// The stored name has to equal m_argname in full, and the first match wins. A thread
		// without that subsystem has no value.
		for(const auto &cgroup : tinfo->m_cgroups)
		{
			if(cgroup.first == m_argname)
			{
				m_tstr = cgroup.second;
				return text_result(len);
			}
		}
		return nullptr;
	case TYPE_VTID:
		// An id of -1 is reported as no value, so that a filter does not compare against it as if
		// it were a real id.
		return tinfo->m_vtid == -1 ? nullptr : s64_result(tinfo->m_vtid, len);
	case TYPE_VPID:
		return tinfo->m_vpid == -1 ? nullptr : s64_result(tinfo->m_vpid, len);
	case TYPE_THREAD_CPU:
		// The two flags select the user and the system counter, in that order.
		return extract_thread_cpu(evt, len, tinfo, true, true);
	case TYPE_THREAD_CPU_USER:
		return extract_thread_cpu(evt, len, tinfo, true, false);
	case TYPE_THREAD_CPU_SYSTEM:
		return extract_thread_cpu(evt, len, tinfo, false, true);
	case TYPE_THREAD_VMSIZE:
		// Threads other than the main one report 0, so adding up the threads of a process counts
		// its memory once.
		return u64_result(tinfo->is_main_thread() ? tinfo->m_vmsize_kb : 0, len);
	case TYPE_THREAD_VMRSS:
		return u64_result(tinfo->is_main_thread() ? tinfo->m_vmrss_kb : 0, len);
	case TYPE_THREAD_VMSIZE_B:
		// The size is widened before the multiplication, which keeps the product in 64 bits:
		// 4194304 kb becomes 4294967296 bytes, one more than 32 bits can hold.
		return u64_result(tinfo->is_main_thread() ? uint64_t(tinfo->m_vmsize_kb) * 1024 : 0,
		                  len);
	case TYPE_THREAD_VMRSS_B:
		return u64_result(tinfo->is_main_thread() ? uint64_t(tinfo->m_vmrss_kb) * 1024 : 0,
		                  len);
	case TYPE_SID:
		return s64_result(tinfo->m_sid, len);
	case TYPE_SNAME:
		return extract_session_name(tinfo, len);
	case TYPE_TTY:
		return s32_result(tinfo->m_tty, len);
	case TYPE_EXEPATH:
		return text_in_place(tinfo->get_exepath(), len);
	case TYPE_NAMETID:
		// No separator is added, so the name bash with thread id 4211 gives bash4211.
		m_tstr = tinfo->get_comm() + std::to_string(static_cast<int64_t>(evt->get_tid()));
		return text_result(len);
	case TYPE_VPGID:
		return s64_result(tinfo->m_vpgid, len);
	case TYPE_IS_CONTAINER_HEALTHCHECK:
		// The three container fields test the same m_category value against different constants,
		// so at most one of them is true for a thread.
		return u32_result(tinfo->m_category == trovi_threadinfo::CAT_HEALTHCHECK, len);
	case TYPE_IS_CONTAINER_LIVENESS_PROBE:
		return u32_result(tinfo->m_category == trovi_threadinfo::CAT_LIVENESS_PROBE, len);
	case TYPE_IS_CONTAINER_READINESS_PROBE:
		return u32_result(tinfo->m_category == trovi_threadinfo::CAT_READINESS_PROBE, len);
	case TYPE_IS_EXE_WRITABLE:
		return u32_result(tinfo->m_exe_writable, len);
	case TYPE_CAP_PERMITTED:
		m_tstr = trovi_utils::caps_to_string(tinfo->m_cap_permitted);
		return text_result(len);
	case TYPE_CAP_INHERITABLE:
		m_tstr = trovi_utils::caps_to_string(tinfo->m_cap_inheritable);
		return text_result(len);
	case TYPE_CAP_EFFECTIVE:
		m_tstr = trovi_utils::caps_to_string(tinfo->m_cap_effective);
		return text_result(len);
	default:
		return nullptr;
	}
}

// Serves the bare proc.apid and proc.aname filters. The operator is applied to one ancestor at a
// time, so the question is whether some ancestor passes, not whether they all do. An event without
// a thread record or main thread does not match.
bool trovi_filter_check_thread::compare_ancestors(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	trovi_threadinfo *mt = tinfo != nullptr ? main_of(tinfo) : nullptr;
	if(mt == nullptr)
	{
		return false;
	}
	const bool by_pid = m_field_id == TYPE_APID;
	bool found = false;
	mt->traverse_parent_state(
	    [&](trovi_threadinfo *t)
	    {
		    if(by_pid ? flt_compare(m_cmpop, ZEK_PT_PID, &t->m_pid)
		              : flt_compare(m_cmpop, ZEK_PT_CHARBUF, t->m_comm.c_str()))
		    {
			    // The outcome is kept in found because the walk's own result is not used.
			    // Returning false signals that no further parent has to be tried.
			    found = true;
			    return false;
		    }
		    return true;
	    });
	return found;
}

// Tries the special routes before the general one. The ancestor route goes first because a bare
// ancestor name stands for a whole chain, not for one value that could be extracted and compared.
bool trovi_filter_check_thread::compare(trovi_evt *evt)
{
	if((m_field_id == TYPE_APID || m_field_id == TYPE_ANAME) && m_argid == -1)
	{
		return compare_ancestors(evt);
	}
	// The short route tests the record's string directly when the operand is text. A null pointer
	// here means that the route does not apply, not that the comparison failed, so control goes on
	// to the base class.
	if(reads_directly() && operand().is_text())
	{
		const std::string *text = text_of_record(evt);
		if(text != nullptr)
		{
			return operand().text_passes(text->c_str());
		}
	}
	return trovi_filter_check::compare(evt);
}

// Has to agree with extract: a field belongs here if extract returns that same string unchanged,
// otherwise the two routes could give different outcomes. Fields whose text is assembled in m_tstr
// do not qualify, as the record holds no finished string to point at.
inline const std::string *trovi_filter_check_thread::text_of_record(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_NAME:
		return &tinfo->get_comm();
	case TYPE_EXE:
		return &tinfo->get_exe();
	case TYPE_EXEPATH:
		return &tinfo->get_exepath();
	default:
		return nullptr;
	}
}
