/*
 * Turns one event into the value of a field named in a filter or an output format.
 * parse_field_name picks the field and stores its argument, parse_filter_value and
 * validate_filter_value check the constant it is compared with, and compare or extract then run
 * per event. extract dispatches on m_field_id to one helper per group of fields, which returns a
 * pointer and a length, or null when the event has no such value. Most results live in the members
 * m_strstorage, m_u32val, m_u64val and m_tsdelta, so the next extraction may overwrite them. The
 * delta fields also carry a timestamp from one event to the next.
 */
#include "filter/trovi_filter_check_event.h"

#include "event/trovi_event_names.h"
#include "event/trovi_evt.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_protodecoder.h"
#include "filter/trovi_filter_check_reference.h"
#include "filter/trovi_filter_value_parser.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"
#include "utils/trovi_paths.h"
#include "utils/trovi_time_text.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Width that the quantized latency is scaled to in extract_latency. It sits outside the unnamed
// namespace, so it has external linkage and other code can set it.
int32_t g_screen_w = -1;

namespace
{
constexpr uint64_t NS_PER_S = 1000000000;
// Event types come in pairs: an even number is the enter event and the odd number after it is the
// exit event. The tests of the form get_type() & 1 below rest on this.
constexpr uint16_t TYPE_GENERIC_ENTER = 0;
constexpr uint16_t TYPE_GENERIC_EXIT = 1;
constexpr uint16_t TYPE_SCHEDSWITCH = 152;
constexpr uint16_t TYPE_PROCINFO = 234;
constexpr uint16_t TYPE_INFRASTRUCTURE = 286;
// The Linux marker for "relative to the current directory", passed where a directory descriptor is
// expected. It is negative, so it has to be tested before a negative descriptor is treated as
// unknown.
constexpr int64_t AT_FDCWD = -100;

// Descriptor kinds of fd records.
constexpr int32_t FD_FILE = 1;
constexpr int32_t FD_DIRECTORY = 2;
// is_net_fd tests the range from this value to FD_IPV6_SERVSOCK, so the kinds numbered 3 to 6 must
// stay network sockets.
constexpr int32_t FD_IPV4_SOCK = 3;
constexpr int32_t FD_IPV6_SERVSOCK = 6;
constexpr int32_t FD_UNIX_SOCK = 8;
constexpr int32_t FD_FILE_V2 = 16;

// Open flags in the event table's encoding.
constexpr uint32_t OPEN_RDONLY = 0x1;
// Reading and writing are separate bits here, unlike the Linux O_ flags where read-only is 0. A
// file opened for both carries 0x3 and satisfies both evt.is_open_read and evt.is_open_write.
constexpr uint32_t OPEN_WRONLY = 0x2;
constexpr uint32_t OPEN_CREAT = 0x4;
constexpr uint32_t OPEN_TMPFILE = 0x2000;
// Octal: the execute bits of owner, group and others. One of them is enough, so 0755 and 0100 both
// match while 0644 does not.
constexpr uint32_t MODE_EXEC_BITS = 0111;

#define ROW(type, flags, fmt, name, display, desc)                                                 \
	{                                                                                          \
		type, flags, fmt, name, display, desc                                              \
	}

// The field ids are positions in this table: parse_field_name indexes it with values such as
// TYPE_ARGRAW. A row must therefore be added, moved or removed together with its id, or a name
// will run the extraction of a neighbouring field.
const filtercheck_field_info s_event_fields[] = {
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.latency", "Latency",
        "delta between an exit event and the correspondent enter event, in nanoseconds."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.latency.s", "Latency (s)",
        "integer part of the event latency delta."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_10_PADDED_DEC, "evt.latency.ns", "Latency (ns)",
        "fractional part of the event latency delta."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.latency.quantized", "Quantized Latency",
        "10-base log of the delta between an exit event and the "
        "correspondent enter event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.latency.human", "Human-Readable Latency",
        "delta between an exit event and the correspondent enter event, as a time string."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.deltatime", "Delta",
        "delta between this event and the previous event, in nanoseconds."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.deltatime.s", "Delta (s)",
        "integer part of the delta between this event and the previous event."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_10_PADDED_DEC, "evt.deltatime.ns", "Delta (ns)",
        "fractional part of the delta between this event and the previous event."),
    ROW(ZEK_PT_CHARBUF, EPF_PRINT_ONLY, ZEK_PF_NA, "evt.outputtime", "Output Time",
        "the event time in the form chosen for output."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DIR, "evt.dir", "Direction",
        "event direction can be either '>' for enter events or '<' for exit events."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.type", "Type",
        "The name of the event (e.g. 'open')."),
    ROW(ZEK_PT_UINT32, EPF_ARG_REQUIRED, ZEK_PF_NA, "evt.type.is", "Type Is",
        "allows one to specify an event type, and returns 1 for events that are of that type. "
        "For example, evt.type.is.open returns 1 for open events, 0 for any other event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "syscall.type", "Syscall Type",
        "For system call events, the name of the system call (e.g. 'open'). Unset for other "
        "events."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.category", "Category",
        "The event category. Example values are 'file', 'net', 'process' and 'memory'."),
    ROW(ZEK_PT_INT16, EPF_NONE, ZEK_PF_ID, "evt.cpu", "CPU Number",
        "number of the CPU where this event happened."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.args", "Arguments",
        "all the event arguments, aggregated into a single string."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "evt.arg", "Argument",
        "one of the event arguments specified by name or by number. E.g. 'evt.arg.fd' or "
        "'evt.arg[0]'."),
    ROW(ZEK_PT_DYNAMIC, EPF_ARG_REQUIRED, ZEK_PF_NA, "evt.rawarg", "Raw Argument",
        "one of the event arguments specified by name, in its raw form. E.g. "
        "'evt.rawarg.fd'."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.info", "Information",
        "for most events, this field returns the same value as evt.args. For some events it "
        "gives a decoded summary of the data."),
    ROW(ZEK_PT_BYTEBUF, EPF_NONE, ZEK_PF_NA, "evt.buffer", "Buffer",
        "the binary data buffer for events that have one, like read(), recvfrom(), etc."),
    ROW(ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "evt.buflen", "Buffer Length",
        "the length of the binary data buffer for events that have one."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_DEC, "evt.res", "Return Value",
        "event return value, as a string. If the event failed, the result is an error code "
        "string (e.g. 'ENOENT'), otherwise the result is the string 'SUCCESS'."),
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_DEC, "evt.rawres", "Raw Return Value",
        "event return value, as a number (e.g. -2)."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.failed", "Failed",
        "'true' for events that returned an error status."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_io", "Is I/O",
        "'true' for events that read or write to FDs, like read(), send, recvfrom(), etc."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_io_read", "Is Read",
        "'true' for events that read from FDs, like read(), recv(), recvfrom(), etc."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_io_write", "Is Write",
        "'true' for events that write to FDs, like write(), send(), etc."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.io_dir", "I/O Direction",
        "'r' for events that read from FDs, like read(); 'w' for events that write to FDs, "
        "like write()."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_wait", "Is Wait",
        "'true' for events that make the thread wait, e.g. sleep(), select(), poll()."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "evt.wait_latency", "Wait Latency",
        "for events that make the thread wait, the time spent waiting, in nanoseconds."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_syslog", "Is Syslog",
        "'true' for events that are writes to /dev/log."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count", "Count",
        "This filter field always returns 1."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.error", "Error Count",
        "This filter field returns 1 for events that returned with an error."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.error.file", "File Error Count",
        "This filter field returns 1 for events that returned with an error and are related "
        "to file I/O."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.error.net", "Network Error Count",
        "This filter field returns 1 for events that returned with an error and are related "
        "to network I/O."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.error.memory", "Memory Error Count",
        "This filter field returns 1 for events that returned with an error and are related "
        "to memory allocation."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.error.other", "Other Error Count",
        "This filter field returns 1 for events that returned with an error and are related "
        "to none of the previous categories."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "evt.count.exit", "Exit Count",
        "This filter field returns 1 for exit events."),
    ROW(ZEK_PT_UINT32, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.count.procinfo", "Procinfo Count",
        "This filter field returns 1 for procinfo events generated by processes."),
    ROW(ZEK_PT_UINT32, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.count.threadinfo", "Thread Info Count",
        "This filter field returns 1 for procinfo events generated by "
        "threads."),
    ROW(ZEK_PT_UINT64, EPF_FILTER_ONLY | EPF_ARG_REQUIRED, ZEK_PF_DEC, "evt.around",
        "Around Interval",
        "Accepts the event if it's around the specified time interval. The syntax is "
        "evt.around[T]=D, where T is the value returned by %evt.rawtime for the event and D "
        "is a delta in milliseconds."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "evt.abspath", "Absolute Path",
        "Absolute path calculated from dirfd and name during syscalls like renameat and "
        "symlinkat. Use 'evt.abspath.src' or 'evt.abspath.dst' for syscalls that support "
        "multiple paths."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.in", "Input Buffer Length",
        "the length of the binary data buffer, but only for input I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.out", "Output Buffer Length",
        "the length of the binary data buffer, but only for output I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.file", "File Buffer Length",
        "the length of the binary data buffer, but only for file I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.file.in", "File Input Buffer Length",
        "the length of the binary data buffer, but only for input file I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.file.out",
        "File Output Buffer Length",
        "the length of the binary data buffer, but only for output file I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.net", "Network Buffer Length",
        "the length of the binary data buffer, but only for network I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.net.in",
        "Network Input Buffer Length",
        "the length of the binary data buffer, but only for input network I/O events."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "evt.buflen.net.out",
        "Network Output Buffer Length",
        "the length of the binary data buffer, but only for output network I/O events."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_open_read", "Is Opened For Reading",
        "'true' for open/openat events where the path was opened for reading."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_open_write", "Is Opened For Writing",
        "'true' for open/openat events where the path was opened for writing."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "evt.infra.docker.name", "Docker Name",
        "for docker infrastructure events, the name of the event."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "evt.infra.docker.container.id", "Docker ID",
        "for docker infrastructure events, the id of the impacted container."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "evt.infra.docker.container.name",
        "Container Name", "for docker infrastructure events, the name of the impacted container."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "evt.infra.docker.container.image",
        "Container Image",
        "for docker infrastructure events, the image name of the impacted container."),
    ROW(ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.is_open_exec", "Is Created With Execute Permissions",
        "'true' for open/openat or creat events where a file is created with execute "
        "permissions."),
};
#undef ROW

// Catches a row added or dropped without a matching change here. It checks the count alone, so two
// swapped rows still compile.
static_assert(sizeof(s_event_fields) / sizeof(s_event_fields[0]) == 57,
              "the system-call family has 57 fields");

bool starts_with(const char *str, const char *prefix)
{
	// A prefix test, not equality: a field name may be followed by an argument, so
	// parse_field_name has to rule out longer names that share a prefix.
	return strncmp(str, prefix, strlen(prefix)) == 0;
}

// The index of the first parameter named name, or -1.
int32_t param_index(trovi_evt *evt, const char *name)
{
	const uint32_t n = evt->get_num_params();
	for(uint32_t j = 0; j < n; ++j)
	{
		if(strcmp(evt->get_param_name(j), name) == 0)
		{
			return static_cast<int32_t>(j);
		}
	}
	return -1;
}

// A signed integer parameter read in the width it was stored with.
bool param_as_int64(trovi_evt *evt, int32_t id, int64_t &out)
{
	// A negative id is accepted and reported as "no value", so callers can pass the -1 of
	// param_index or result_param straight in without testing it first.
	if(id < 0 || static_cast<uint32_t>(id) >= evt->get_num_params())
	{
		return false;
	}
	const trovi_evt_param *param = evt->get_param(static_cast<uint32_t>(id));
	switch(param->m_len)
	{
	case 8:
		// The values are copied with memcpy because m_val is a byte pointer that need not be
		// aligned for a wider read.
		memcpy(&out, param->m_val, 8);
		return true;
	case 4:
	{
		// Reading at the stored width keeps the sign: the four bytes of -2 become the 64-bit value
		// -2, not 4294967294. Error results depend on this, since a failure is recognised by value
		// < 0.
		int32_t v;
		memcpy(&v, param->m_val, 4);
		out = v;
		return true;
	}
	case 2:
	{
		int16_t v;
		memcpy(&v, param->m_val, 2);
		out = v;
		return true;
	}
	case 1:
		out = static_cast<int8_t>(param->m_val[0]);
		return true;
	// A length other than 1, 2, 4 or 8, including an empty parameter, leaves out untouched and
	// reports failure.
	default:
		return false;
	}
}

bool param_as_uint32(trovi_evt *evt, uint32_t id, uint32_t &out)
{
	int64_t v = 0;
	if(!param_as_int64(evt, static_cast<int32_t>(id), v))
	{
		return false;
	}
	// The value passes through a signed read and is cut to 32 bits, so a 4-byte value keeps its
	// bit pattern. A narrower negative value becomes a very large number: a 2-byte -1 turns into
	// 4294967295, which a range check on the result then rejects.
	out = static_cast<uint32_t>(v);
	return true;
}

// The "res" parameter, or the "fd" of an exit event that creates one.
int32_t result_param(trovi_evt *evt)
{
	// "res" wins when both parameters exist. The fallback serves calls whose result is the new
	// descriptor, where a negative "fd" is the error code. It is limited to exit events, because
	// an "fd" on an enter event is an input and not a result.
	const int32_t res = param_index(evt, "res");
	if(res != -1)
	{
		return res;
	}
	if((evt->get_type() & 1) != 0 && (evt->m_info->flags & ZEK_EF_CREATES_FD) != 0)
	{
		return param_index(evt, "fd");
	}
	return -1;
}

// Seconds and exactly nine digits of nanoseconds.
void seconds_text(uint64_t ns, std::string &out)
{
	// The longest possible text is 11 digits of seconds, a dot and 9 digits, 21 characters in all,
	// so 32 bytes cannot be exceeded. The zero padding matters: 1000000042 ns must read
	// 1.000000042, not 1.42.
	char text[32];
	snprintf(text, sizeof(text), "%llu.%09llu", static_cast<unsigned long long>(ns / NS_PER_S),
	         static_cast<unsigned long long>(ns % NS_PER_S));
	out = text;
}

std::string trimmed(const std::string &s)
{
	const size_t first = s.find_first_not_of(" \t\r\n");
	// Text made only of blanks has no first character to keep. Returning here also keeps npos out
	// of the substr arithmetic below.
	if(first == std::string::npos)
	{
		return "";
	}
	const size_t last = s.find_last_not_of(" \t\r\n");
	return s.substr(first, last - first + 1);
}

bool is_file_fd(int32_t type)
{
	// Directories are left out: the buffer length fields do not count them as files, and
	// extract_error_class adds FD_DIRECTORY itself.
	return type == FD_FILE || type == FD_FILE_V2;
}

bool is_net_fd(int32_t type)
{
	return type >= FD_IPV4_SOCK && type <= FD_IPV6_SERVSOCK;
}

bool one_of(uint16_t type, std::initializer_list<uint16_t> types)
{
	return std::find(types.begin(), types.end(), type) != types.end();
}
} // namespace

// m_customfield starts as a copy of the raw argument row because its type changes with the
// parameter chosen. The table is const and shared by all instances, so the change has to be made
// on a copy held by this object.
trovi_filter_check_event::trovi_filter_check_event()
    : m_customfield(s_event_fields[TYPE_ARGRAW]), m_converter(new trovi_filter_check_reference())
{
	m_info.m_name = "evt";
	m_info.m_shortdesc = "Syscall events only";
	m_info.m_desc = "Event fields applicable to syscall events. Note that for most events you "
	                "can access the individual arguments/parameters of each syscall via "
	                "evt.arg, e.g. evt.arg.filename.";
	m_info.m_fields = s_event_fields;
	m_info.m_nfields = sizeof(s_event_fields) / sizeof(s_event_fields[0]);
	m_info.m_flags = filter_check_info::FL_NONE;
}

trovi_filter_check_event::~trovi_filter_check_event() = default;

trovi_filter_check *trovi_filter_check_event::allocate_new()
{
	return new trovi_filter_check_event();
}

const filtercheck_field_info *trovi_filter_check_event::get_field_info() const
{
	// For a raw argument the table row says only that the type is dynamic. Callers need the copy,
	// whose m_type was set from the parameter when the name was parsed.
	if(m_field_id == TYPE_ARGRAW)
	{
		return &m_customfield;
	}
	return trovi_filter_check::get_field_info();
}

// Parses what follows fldname in val and returns how many characters of val were used, so text
// after the argument is left to the caller. A bracket gives an index, or the time for evt.around;
// a dot gives a parameter name. Passing parinfo means the caller needs the parameter's type, which
// an index cannot supply, so the bracket form is then refused.
int32_t trovi_filter_check_event::extract_arg(const std::string &fldname, const std::string &val,
                                              const zek_param_info **parinfo)
{
	const bool around = fldname == "evt.around";
	// When val ends right after the field name, next is NUL and the function reaches the final
	// throw: these fields cannot be used without an argument.
	const char next = val.size() > fldname.size() ? val[fldname.size()] : '\0';
	if(next == '[')
	{
		if(parinfo != nullptr)
		{
			throw trovi_exception("evt.arg fields must be expressed explicitly");
		}
		const size_t close = val.find(']', fldname.size() + 1);
		if(close == std::string::npos)
		{
			throw trovi_exception("filter syntax error: " + val);
		}
		// For "evt.arg[0]" the field name is 7 long and the closing bracket is at 9, so the
		// argument is the one character at position 8 and the function returns 10.
		const std::string arg = val.substr(fldname.size() + 1, close - fldname.size() - 1);
		if(around)
		{
			// evt.around keeps its reference time in m_u64val. compare reads it from there for
			// each event, so nothing else may write that member while this field is selected.
			m_u64val = trovi_numparser::parseu64(arg);
		}
		else
		{
			m_argid = trovi_numparser::parsed32(arg);
		}
		return static_cast<int32_t>(close + 1);
	}
	if(next == '.')
	{
		if(around)
		{
			throw trovi_exception("wrong syntax for evt.around");
		}
		const std::string rest = val.substr(fldname.size() + 1);
		// The rest may hold more than the parameter name, as in an output format, so the lookup
		// matches a known name at its start. With "evt.arg.fd" followed by other text, the name
		// found is "fd" and the function returns 7 + 1 + 2 = 10.
		const zek_param_info *info = trovi_utils::find_longest_matching_evt_param(rest);
		if(info == nullptr)
		{
			throw trovi_exception("unknown event argument " + rest);
		}
		m_argname = info->name;
		// extract_one_arg prefers an index when it is not negative, so the index must be reset for
		// the name to be used.
		m_argid = -1;
		if(parinfo != nullptr)
		{
			*parinfo = info;
		}
		return static_cast<int32_t>(fldname.size() + 1 + m_argname.size());
	}
	throw trovi_exception("filter syntax error: " + val);
}

// Turns the suffix of evt.type.is into the one or two event types that extract compares with. The
// whole rest of val has to be the name or number; unlike extract_arg, it leaves no trailing text
// for the caller.
int32_t trovi_filter_check_event::extract_type(const std::string &fldname, const std::string &val)
{
	if(val.size() <= fldname.size() || val[fldname.size()] != '.')
	{
		throw trovi_exception("filter syntax error: " + val);
	}
	const std::string rest = val.substr(fldname.size() + 1);
	uint32_t number = 0;
	if(trovi_numparser::tryparseu32(rest, number))
	{
		m_evtid = number;
		// A number selects exactly one type, so the second slot gets a value one past the end of
		// the event table, which matches no entry in it.
		m_evtid1 = ZEK_EVENT_MAX;
		return static_cast<int32_t>(val.size());
	}
	for(uint32_t j = 0; j < ZEK_EVENT_MAX; ++j)
	{
		if(rest == g_event_info[j].name)
		{
			m_evtid = j;
			// The first entry with the name is taken as the enter event and the next one as its
			// exit event, so evt.type.is.open holds for both directions.
			m_evtid1 = j + 1;
			return static_cast<int32_t>(fldname.size() + 1 + rest.size());
		}
	}
	// An unknown name does not throw. It returns 0 characters used and leaves the stored types as
	// they were.
	return 0;
}

// Handles the names that take an argument or need extra setup and passes the others to the base
// class. Each branch that bypasses the base must set both m_field_id and m_field itself, and
// returns the number of characters used.
int32_t trovi_filter_check_event::parse_field_name(const char *str, bool alloc_state,
                                                   bool needed_for_filtering)
{
	// The cached verdicts belong to the field and values parsed before, so an object that is
	// parsed again must not keep them.
	m_type_verdicts.clear();
	const std::string val(str);
	// "evt.args" also starts with "evt.arg" but is a field of its own without an argument. Without
	// the second test it would be sent to extract_arg and rejected.
	if(starts_with(str, "evt.arg") && !starts_with(str, "evt.args"))
	{
		m_field_id = TYPE_ARGSTR;
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg("evt.arg", val, nullptr);
	}
	if(starts_with(str, "evt.rawarg"))
	{
		m_field_id = TYPE_ARGRAW;
		// Copying the row again drops the type left by an earlier parse before the new parameter's
		// type is written.
		m_customfield = m_info.m_fields[m_field_id];
		m_field = &m_customfield;
		// extract_arg either fills m_arginfo or throws when it is given a parinfo, so the pointer
		// can be read on the next line without a null test.
		const int32_t res = extract_arg("evt.rawarg", val, &m_arginfo);
		m_customfield.m_type = static_cast<zek_param_type>(m_arginfo->type);
		return res;
	}
	if(starts_with(str, "evt.around"))
	{
		m_field_id = TYPE_AROUND;
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg("evt.around", val, nullptr);
	}
	if(starts_with(str, "evt.latency"))
	{
		// Reserved so that the thread records can keep per-thread state of
		// latency fields; the block is not read here.
		if(alloc_state && m_inspector != nullptr)
		{
			m_inspector->reserve_thread_memory(2);
		}
		return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
	}
	if(starts_with(str, "evt.abspath"))
	{
		m_field_id = TYPE_ABSPATH;
		m_field = &m_info.m_fields[m_field_id];
		// The selector goes into m_argid: 1 for the source path, 2 for the destination, 0 for the
		// plain name. The returned 15 and 11 are the lengths of "evt.abspath.src" or ".dst" and of
		// "evt.abspath".
		if(starts_with(str, "evt.abspath.src"))
		{
			m_argid = 1;
			return 15;
		}
		if(starts_with(str, "evt.abspath.dst"))
		{
			m_argid = 2;
			return 15;
		}
		m_argid = 0;
		return 11;
	}
	// This has to come before the base class call, because the event name or number after
	// "evt.type.is" is stored by extract_type.
	if(starts_with(str, "evt.type.is"))
	{
		m_field_id = TYPE_TYPE_IS;
		m_field = &m_info.m_fields[m_field_id];
		return extract_type("evt.type.is", val);
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

size_t trovi_filter_check_event::parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
                                                    uint32_t storage_len)
{
	size_t parsed = 0;
	if(m_field_id == TYPE_ARGRAW)
	{
		// The table row of this field has the dynamic type, which does not say how to read a
		// constant. The parameter's own type, found when the name was parsed, decides it.
		parsed = trovi_filter_value_parser::string_to_rawval(str, len, storage, storage_len,
		                                                     m_customfield.m_type);
	}
	else
	{
		parsed = trovi_filter_check::parse_filter_value(str, len, storage, storage_len);
	}
	// Validation runs after the parse because it needs the parsed length. For evt.around it also
	// does real work: it sets m_tsdelta, without which compare has no window.
	validate_filter_value(str, static_cast<uint32_t>(parsed));
	return parsed;
}

void trovi_filter_check_event::validate_filter_value(const char *str, uint32_t len)
{
	if(m_field_id == TYPE_TYPE)
	{
		// The constant is bounded by the parsed length as well as by a NUL, so the name is not
		// read past the text that was parsed.
		const std::string name(str, strnlen(str, len));
		for(uint32_t j = 0; j < ZEK_EVENT_MAX; ++j)
		{
			if(name == g_event_info[j].name)
			{
				return;
			}
		}
		// System calls without an event type of their own arrive as generic events, and
		// extract_type_name reports them by their name in this table. A name found in either table
		// can therefore match an event.
		for(uint32_t j = 0; j < ZEK_SYSCALL_MAX; ++j)
		{
			if(g_syscall_info_table[j].name != nullptr &&
			   name == g_syscall_info_table[j].name)
			{
				return;
			}
		}
		throw trovi_exception("unknown event type " + std::string(str));
	}
	if(m_field_id == TYPE_AROUND)
	{
		// The operator is read here, so it must be set on the object before its value is parsed.
		if(m_cmpop != CO_EQ)
		{
			throw trovi_exception("evt.around supports only '=' comparison operator");
		}
		// The constant is in milliseconds while event times are in nanoseconds: a value of 2 gives
		// a width of 2000000. The largest value that can be multiplied without overflow is
		// 18446744073709.
		const uint64_t ms = trovi_numparser::parseu64(str);
		// A width past the clock's range takes every event.
		m_tsdelta = ms > UINT64_MAX / 1000000 ? UINT64_MAX : ms * 1000000;
	}
}

bool trovi_filter_check_event::compare(trovi_evt *evt)
{
	// Tells extract_buffer to hand out the raw bytes instead of the rendered text while a
	// comparison is running. It is cleared again at the end, so later extractions for output get
	// the rendered form.
	m_is_compare = true;
	bool res = false;
	if(m_field_id == TYPE_ARGRAW)
	{
		uint32_t len = 0;
		const uint8_t *value = extract(evt, &len, false);
		// An event that lacks the parameter never matches, whatever the operator, including "not
		// equal".
		res = value != nullptr && flt_compare(m_cmpop, m_customfield.m_type, value, 0);
	}
	else if(m_field_id == TYPE_AROUND)
	{
		const uint64_t ts = evt->get_ts();
		// Saturate, so windows near either end of the clock do not wrap.
		const uint64_t low = ts > m_tsdelta ? ts - m_tsdelta : 0;
		// Both ends are inclusive. With a width of 2000000 and an event at 5000000, reference
		// times from 3000000 to 7000000 match; for an event at 1000000 the lower end stops at 0.
		const uint64_t high = UINT64_MAX - ts < m_tsdelta ? UINT64_MAX : ts + m_tsdelta;
		res = m_u64val >= low && m_u64val <= high;
	}
	else if(m_field_id == TYPE_TYPE && reads_directly())
	{
		res = compare_type_name(evt);
	}
	else
	{
		res = trovi_filter_check::compare(evt);
	}
	m_is_compare = false;
	return res;
}

// Remembers the outcome of evt.type comparisons per entry of the event table. The name is a
// property of the entry, so one full comparison answers for later events of the same kind. The
// outcome also depends on the operator and the values, so the operator must be settled before the
// first event.
bool trovi_filter_check_event::compare_type_name(trovi_evt *evt)
{
	const zek_event_info *table = g_infotables.m_event_info;
	const uint16_t type = evt->get_type();
	// A generic event takes its name from a parameter, so two events of the same type can differ
	// and must be compared afresh. An m_info outside the table has no slot to index, so it takes
	// the full comparison too.
	if(type == TYPE_GENERIC_ENTER || type == TYPE_GENERIC_EXIT || evt->m_info < table ||
	   evt->m_info >= table + ZEK_EVENT_MAX)
	{
		return trovi_filter_check::compare(evt);
	}
	if(m_type_verdicts.empty())
	{
		m_type_verdicts.assign(ZEK_EVENT_MAX, 0);
	}
	// Slot values: 0 means not compared yet, 1 means no match and 2 means match. Zero has to stay
	// the unknown state, because that is what assign fills in.
	uint8_t &verdict = m_type_verdicts[static_cast<size_t>(evt->m_info - table)];
	if(verdict == 0)
	{
		verdict = trovi_filter_check::compare(evt) ? 2 : 1;
	}
	return verdict == 2;
}

void trovi_filter_check_event::add_filter_value(const char *str, uint32_t len, uint32_t i)
{
	// A new value can turn an earlier mismatch into a match, so stored verdicts are dropped
	// whenever the list of values grows.
	m_type_verdicts.clear();
	trovi_filter_check::add_filter_value(str, len, i);
}

// Gives a JSON number for times and the counter, and JSON null for the other fields as well as for
// a time that the event does not have.
Json::Value trovi_filter_check_event::extract_as_js(trovi_evt *evt, uint32_t *len)
{
	switch(m_field_id)
	{
	case TYPE_LATENCY:
	case TYPE_LATENCY_S:
	case TYPE_LATENCY_NS:
	case TYPE_DELTA:
	case TYPE_DELTA_S:
	case TYPE_DELTA_NS:
	{
		// These fields all return a pointer to a 64-bit member, so eight bytes can be copied out
		// whichever of them is selected.
		const uint8_t *value = extract(evt, len, true);
		if(value == nullptr)
		{
			return Json::nullValue;
		}
		uint64_t v = 0;
		memcpy(&v, value, sizeof(v));
		return Json::Value(static_cast<Json::Int64>(v));
	}
	case TYPE_COUNT:
		return Json::Value(1);
	case TYPE_RUNTIME_TIME_OUTPUT_FORMAT:
		// The raw timestamp in nanoseconds, independent of the display format that
		// extract_output_time applies.
		return Json::Value(static_cast<Json::Int64>(evt->get_ts()));
	default:
		return Json::nullValue;
	}
}

// The length leaves out the terminating NUL. The pointer goes into m_strstorage and becomes stale
// as soon as that string is changed, so a caller that keeps the value must copy it.
uint8_t *trovi_filter_check_event::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_strstorage.size());
	return reinterpret_cast<uint8_t *>(&m_strstorage[0]);
}

// Chooses between the two forms in which an event renders a parameter. A resolved form that is not
// empty wins, such as the error name ENOENT over the number -2; otherwise the plain text is used,
// and null is returned if that is missing too.
uint8_t *trovi_filter_check_event::param_text_result(const char *text, const char *resolved,
                                                     uint32_t *len)
{
	if(resolved != nullptr && resolved[0] != '\0')
	{
		text = resolved;
	}
	if(text == nullptr)
	{
		return nullptr;
	}
	m_strstorage = text;
	return text_result(len);
}

uint8_t *trovi_filter_check_event::u32_result(uint32_t value, uint32_t *len)
{
	// Boolean fields use this as well, so a true or false result is 4 bytes wide, not 1.
	m_u32val = value;
	*len = sizeof(m_u32val);
	return reinterpret_cast<uint8_t *>(&m_u32val);
}

uint8_t *trovi_filter_check_event::u64_result(uint64_t value, uint32_t *len)
{
	// This overwrites m_u64val, so it must not be used by fields that keep state there:
	// extract_delta, the 'D' output time and evt.around.
	m_u64val = value;
	*len = sizeof(m_u64val);
	return reinterpret_cast<uint8_t *>(&m_u64val);
}

uint8_t *trovi_filter_check_event::extract_latency(trovi_evt *evt, uint32_t *len)
{
	// Internal events report no latency at all, which differs from the 0 given below to an event
	// without a thread.
	if((evt->m_info->category & ZEK_EC_INTERNAL) != 0)
	{
		return nullptr;
	}
	trovi_threadinfo *tinfo = evt->get_thread_info();
	const uint64_t latency = tinfo != nullptr ? tinfo->m_latency : 0;
	switch(m_field_id)
	{
	case TYPE_LATENCY:
		return u64_result(latency, len);
	case TYPE_LATENCY_S:
		// Whole seconds and remainder split the same number: a latency of 1500000042 gives 1 here
		// and 500000042 for the nanosecond field.
		return u64_result(latency / NS_PER_S, len);
	case TYPE_LATENCY_NS:
		return u64_result(latency % NS_PER_S, len);
	case TYPE_LATENCY_QUANTIZED:
	{
		// The logarithm of 0 is minus infinity, which cannot be converted to an integer, so a zero
		// latency is unset here.
		if(tinfo == nullptr || latency == 0)
		{
			return nullptr;
		}
		// A logarithmic scale capped at 11, that is 10^11 ns or 100 seconds; longer latencies
		// share the last position. With g_screen_w at 110, a latency of 1000000 ns has logarithm
		// 6, giving 110 * 6 / 11 = 60 and a result of 61.
		const double scaled =
		    g_screen_w * std::min(std::log10(static_cast<double>(latency)), 11.0) / 11;
		return u64_result(static_cast<uint64_t>(static_cast<int64_t>(scaled) + 1), len);
	}
	default:
	{
		m_u64val = latency;
		// The reference check formats the number as a relative time. Its text is copied into
		// m_strstorage, so the result follows the same lifetime as other text fields.
		m_converter->set_val(ZEK_PT_RELTIME, reinterpret_cast<uint8_t *>(&m_u64val),
		                     sizeof(m_u64val), 0, ZEK_PF_DEC);
		const char *text = m_converter->tostring_nice(evt, 0, 0);
		if(text == nullptr)
		{
			return nullptr;
		}
		m_strstorage = text;
		return text_result(len);
	}
	}
}

// Measures the time since the previous event on which this object was extracted, not since the
// previous event captured. If a filter skips events before this check runs, the gap covers them as
// well.
uint8_t *trovi_filter_check_event::extract_delta(trovi_evt *evt, uint32_t *len)
{
	const uint64_t ts = evt->get_ts();
	// Zero in m_u64val means that no event has been seen, so the first one gets 0. A timestamp
	// earlier than the stored one also gives 0, because the unsigned subtraction would otherwise
	// wrap to a huge number.
	const uint64_t delta = m_u64val == 0 || ts < m_u64val ? 0 : ts - m_u64val;
	// The state moves on with every call, so a second extraction for the same event returns 0. The
	// result goes to m_tsdelta because m_u64val has to hold the timestamp until the next event.
	m_u64val = ts;
	switch(m_field_id)
	{
	case TYPE_DELTA_S:
		m_tsdelta = delta / NS_PER_S;
		break;
	case TYPE_DELTA_NS:
		m_tsdelta = delta % NS_PER_S;
		break;
	default:
		m_tsdelta = delta;
		break;
	}
	*len = sizeof(m_tsdelta);
	return reinterpret_cast<uint8_t *>(&m_tsdelta);
}

uint8_t *trovi_filter_check_event::extract_output_time(trovi_evt *evt, uint32_t *len)
{
	const uint64_t ts = evt->get_ts();
	// Without an inspector the format is 'h', which reaches the default branch. The 'r' branch can
	// therefore use m_inspector without testing it.
	const char flag = m_inspector != nullptr ? m_inspector->m_time_output_format : 'h';
	switch(flag)
	{
	case 'a':
		seconds_text(ts, m_strstorage);
		break;
	case 'r':
	{
		const uint64_t first = m_inspector->m_first_event_ts;
		// An event stamped before the first recorded one shows 0.000000000 instead of a wrapped
		// number.
		seconds_text(ts > first ? ts - first : 0, m_strstorage);
		break;
	}
	case 'd':
	{
		trovi_threadinfo *tinfo = evt->get_thread_info();
		seconds_text(tinfo != nullptr ? tinfo->m_latency : 0, m_strstorage);
		break;
	}
	case 'D':
		// Same rule and same stored timestamp as extract_delta: the first event and a step back in
		// time both print zero, and each call moves the reference on.
		seconds_text(m_u64val == 0 || ts < m_u64val ? 0 : ts - m_u64val, m_strstorage);
		m_u64val = ts;
		break;
	default:
		trovi_utils::ts_to_string(ts, &m_strstorage, false, true);
		break;
	}
	return text_result(len);
}

uint8_t *trovi_filter_check_event::extract_type_name(trovi_evt *evt, uint32_t *len)
{
	const uint16_t type = evt->get_type();
	// evt.type gives a name to scheduler switches and to events with the skip flag, but these are
	// not system calls, so syscall.type is unset for them.
	if(m_field_id == TYPE_SYSCALL_TYPE &&
	   (type == TYPE_SCHEDSWITCH || (evt->m_info->flags & ZEK_EF_SKIPPARSERRESET) != 0))
	{
		return nullptr;
	}
	const char *name = evt->m_info->name;
	// Generic events share one table entry, whose name says nothing about the call. The system
	// call id in their first parameter selects the real name.
	if(type == TYPE_GENERIC_ENTER || type == TYPE_GENERIC_EXIT)
	{
		uint32_t id = 0;
		// The id comes from the record: one past the table has no name.
		if(!param_as_uint32(evt, 0, id) || id >= ZEK_SYSCALL_MAX)
		{
			return nullptr;
		}
		name = g_syscall_info_table[id].name;
	}
	if(name == nullptr)
	{
		return nullptr;
	}
	*len = static_cast<uint32_t>(strlen(name));
	// The pointer goes to the name in a static table, not to m_strstorage, so it stays valid after
	// the next extraction. The cast only fits the return type; the text must not be written to.
	return reinterpret_cast<uint8_t *>(const_cast<char *>(name));
}

// Builds "name=text(resolved) " for each parameter in order, leaving out the parentheses when
// there is no resolved form. A result of -2 that resolves to ENOENT adds "res=-2(ENOENT) ", and
// the space after the last parameter stays. Generic events give an empty string, not null.
uint8_t *trovi_filter_check_event::extract_args(trovi_evt *evt, uint32_t *len)
{
	m_strstorage.clear();
	const uint16_t type = evt->get_type();
	if(type != TYPE_GENERIC_ENTER && type != TYPE_GENERIC_EXIT)
	{
		const trovi_evt::param_fmt fmt = m_inspector->get_buffer_format();
		const uint32_t n = evt->get_num_params();
		for(uint32_t j = 0; j < n; ++j)
		{
			const char *resolved = nullptr;
			const char *text = evt->get_param_as_str(j, &resolved, fmt);
			m_strstorage += evt->get_param_name(j);
			m_strstorage += '=';
			m_strstorage += text != nullptr ? text : "";
			if(resolved != nullptr && resolved[0] != '\0')
			{
				m_strstorage += '(';
				m_strstorage += resolved;
				m_strstorage += ')';
			}
			m_strstorage += ' ';
		}
	}
	return text_result(len);
}

uint8_t *trovi_filter_check_event::extract_one_arg(trovi_evt *evt, uint32_t *len)
{
	const trovi_evt::param_fmt fmt = m_inspector->get_buffer_format();
	const char *resolved = nullptr;
	const char *text = nullptr;
	// An index is checked against the event at hand, since the number of parameters differs
	// between event types; one past the end means unset. A name that was parsed instead has left
	// m_argid at -1.
	if(m_argid >= 0)
	{
		if(static_cast<uint32_t>(m_argid) >= evt->get_num_params())
		{
			return nullptr;
		}
		text = evt->get_param_as_str(static_cast<uint32_t>(m_argid), &resolved, fmt);
	}
	else if(!m_argname.empty())
	{
		text = evt->get_param_value_str(m_argname.c_str(), &resolved, fmt);
	}
	return param_text_result(text, resolved, len);
}

uint8_t *trovi_filter_check_event::extract_rawarg(trovi_evt *evt, uint32_t *len)
{
	const trovi_evt_param *param = evt->get_param_value_raw(m_argname.c_str());
	if(param == nullptr)
	{
		return nullptr;
	}
	// The type was fixed when the field name was parsed, from the parameter's description and not
	// from this event.
	const uint32_t type = m_customfield.m_type;
	if(type == ZEK_PT_CHARBUF || type == ZEK_PT_FSPATH || type == ZEK_PT_FSRELPATH)
	{
		// A text in a capture file need not end in a NUL: compare and render
		// only what lies within its length.
		m_strstorage.assign(param->m_val, strnlen(param->m_val, param->m_len));
		return text_result(len);
	}
	*len = param->m_len;
	// Values that are not text are returned in place, so the pointer lives only as long as the
	// event's data, and the length is the stored width.
	return reinterpret_cast<uint8_t *>(const_cast<char *>(param->m_val));
}

// Prefers a summary from a protocol decoder attached to the descriptor. Write decoders are asked
// before read decoders, and the first one with a line wins; with no descriptor, decoder or line,
// the result equals evt.args.
uint8_t *trovi_filter_check_event::extract_info(trovi_evt *evt, uint32_t *len)
{
	const trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo != nullptr && fdinfo->m_callbacks != nullptr)
	{
		for(const auto *list : {&fdinfo->m_callbacks->m_write_callbacks,
		                        &fdinfo->m_callbacks->m_read_callbacks})
		{
			for(trovi_protodecoder *decoder : *list)
			{
				char *line = nullptr;
				if(decoder->get_info_line(&line) && line != nullptr)
				{
					m_strstorage = line;
					return text_result(len);
				}
			}
		}
	}
	return extract_args(evt, len);
}

uint8_t *trovi_filter_check_event::extract_buffer(trovi_evt *evt, uint32_t *len)
{
	// Comparisons work on the bytes as captured. The rendered form depends on the output format
	// chosen by the user, so the same filter could otherwise match under one format and fail under
	// another.
	if(m_is_compare)
	{
		const trovi_evt_param *param = evt->get_param_value_raw("data");
		if(param == nullptr)
		{
			return nullptr;
		}
		*len = param->m_len;
		return reinterpret_cast<uint8_t *>(const_cast<char *>(param->m_val));
	}
	const char *resolved = nullptr;
	// The rendered length is read from the event after this call, so the two must stay in this
	// order.
	const char *text =
	    evt->get_param_value_str("data", &resolved, m_inspector->get_buffer_format());
	if(text == nullptr)
	{
		return nullptr;
	}
	*len = evt->m_rendered_buf_len;
	return reinterpret_cast<uint8_t *>(const_cast<char *>(text));
}

uint8_t *trovi_filter_check_event::extract_result(trovi_evt *evt, uint32_t *len)
{
	const int32_t id = result_param(evt);
	int64_t value = 0;
	if(!param_as_int64(evt, id, value))
	{
		// An event without a result has not failed, so evt.failed is 0 for it, while evt.res and
		// evt.rawres are unset.
		if(m_field_id == TYPE_FAILED)
		{
			return u32_result(0, len);
		}
		return nullptr;
	}
	if(m_field_id == TYPE_RESRAW)
	{
		// The cast keeps the bits: -2 is stored as 0xFFFFFFFFFFFFFFFE and reads as -2 again,
		// because the table declares the field as a signed 64-bit number.
		return u64_result(static_cast<uint64_t>(value), len);
	}
	if(m_field_id == TYPE_FAILED)
	{
		return u32_result(value < 0 ? 1 : 0, len);
	}
	// Results above zero count as success too, for example a byte count or a new descriptor.
	if(value >= 0)
	{
		m_strstorage = "SUCCESS";
		return text_result(len);
	}
	const char *resolved = nullptr;
	const char *text =
	    evt->get_param_as_str(static_cast<uint32_t>(id), &resolved, trovi_evt::PF_NORMAL);
	return param_text_result(text, resolved, len);
}

uint8_t *trovi_filter_check_event::extract_buflen(trovi_evt *evt, uint32_t *len)
{
	const trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	const uint32_t category = evt->m_info->category;
	// The length is taken from the result, so only exit events qualify. The descriptor record is
	// required even for the plain evt.buflen.
	if(fdinfo == nullptr || (category & ZEK_EC_IO_BASE) == 0 || (evt->get_type() & 1) == 0)
	{
		return nullptr;
	}
	// An exact comparison: an I/O category that is neither read nor write counts for the fields
	// without a direction but for neither .in nor .out.
	const bool in = category == ZEK_EC_IO_READ;
	const bool out = category == ZEK_EC_IO_WRITE;
	const bool file = is_file_fd(fdinfo->m_type);
	const bool net = is_net_fd(fdinfo->m_type);
	bool applies = false;
	switch(m_field_id)
	{
	case TYPE_BUFLEN:
		applies = true;
		break;
	case TYPE_BUFLEN_IN:
		applies = in;
		break;
	case TYPE_BUFLEN_OUT:
		applies = out;
		break;
	case TYPE_BUFLEN_FILE:
		applies = file;
		break;
	case TYPE_BUFLEN_FILE_IN:
		applies = file && in;
		break;
	case TYPE_BUFLEN_FILE_OUT:
		applies = file && out;
		break;
	case TYPE_BUFLEN_NET:
		applies = net;
		break;
	case TYPE_BUFLEN_NET_IN:
		applies = net && in;
		break;
	case TYPE_BUFLEN_NET_OUT:
		applies = net && out;
		break;
	default:
		break;
	}
	int64_t value = 0;
	// The first parameter is the number of bytes moved. A negative one is an error code, so a
	// failed call has no length, while a call that moved nothing has a length of 0.
	if(!applies || !param_as_int64(evt, 0, value) || value < 0)
	{
		return nullptr;
	}
	return u64_result(static_cast<uint64_t>(value), len);
}

uint8_t *trovi_filter_check_event::extract_error_count(trovi_evt *evt, uint32_t *len)
{
	int64_t value = 0;
	// An event that succeeded or has no result is unset here, not 0.
	if(!param_as_int64(evt, result_param(evt), value) || value >= 0)
	{
		return nullptr;
	}
	return u32_result(1, len);
}

uint8_t *trovi_filter_check_event::extract_error_class(trovi_evt *evt, uint32_t *len)
{
	const trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	const uint16_t type = evt->get_type();
	const bool memory = evt->m_info->category == ZEK_EC_MEMORY;
	// The descriptor record decides when there is one. Without it, a fixed list of event types
	// stands in, so a failed call that left no descriptor is still classified. All listed types
	// are odd, hence exit events.
	const bool file = fdinfo != nullptr
	                      ? (is_file_fd(fdinfo->m_type) || fdinfo->m_type == FD_DIRECTORY)
	                      : one_of(type, {3, 59, 103, 307, 327, 337});
	// Unix sockets count as network here, although is_net_fd and the buffer length fields leave
	// them out.
	const bool net = fdinfo != nullptr
	                     ? (is_net_fd(fdinfo->m_type) || fdinfo->m_type == FD_UNIX_SOCK)
	                     : one_of(type, {23, 27, 57, 247, 249});
	bool applies = false;
	switch(m_field_id)
	{
	case TYPE_COUNT_ERROR_FILE:
		applies = file;
		break;
	case TYPE_COUNT_ERROR_NET:
		applies = net;
		break;
	case TYPE_COUNT_ERROR_MEMORY:
		applies = memory;
		break;
	default:
		if(fdinfo != nullptr)
		{
			applies = !file && !net;
		}
		else
		{
			applies = !file && !net && !memory;
		}
		break;
	}
	// The class alone is not enough: extract_error_count still requires a negative result, so a
	// successful file event gives null.
	return applies ? extract_error_count(evt, len) : nullptr;
}

// Builds the path a call acted on from a directory descriptor and a path parameter. The event type
// picks the parameter names; types that are not listed have no such path. For calls with one path
// the selector makes no difference, while calls with two take the destination for .dst and the
// source for both .src and the plain name.
uint8_t *trovi_filter_check_event::extract_abspath(trovi_evt *evt, uint32_t *len)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return nullptr;
	}
	const uint16_t type = evt->get_type();
	const char *dirname = nullptr;
	const char *pathname = nullptr;
	const bool dst = m_argid == 2;
	const bool known_selector = m_argid >= 0 && m_argid <= 2;
	switch(type)
	{
	case 102:
	case 110:
	case 303:
	case 307:
	case 327:
		dirname = "dirfd";
		pathname = "name";
		break;
	case 305:
		dirname = "dirfd";
		pathname = "path";
		break;
	case 313:
		dirname = "dirfd";
		pathname = "filename";
		break;
	case 106:
	case 311:
		if(!known_selector)
		{
			return nullptr;
		}
		dirname = dst ? "newdir" : "olddir";
		pathname = dst ? "newpath" : "oldpath";
		break;
	case 177:
	case 319:
		if(!known_selector)
		{
			return nullptr;
		}
		dirname = dst ? "newdirfd" : "olddirfd";
		pathname = dst ? "newpath" : "oldpath";
		break;
	case 181:
		dirname = "linkdirfd";
		pathname = "linkpath";
		break;
	case 337:
	{
		int64_t fd = 0;
		// This type carries its path in parameter 3, so nothing is joined. The first parameter is
		// the result, and a value below 1 leaves the field unset.
		if(!param_as_int64(evt, 0, fd) || fd < 1 || evt->get_num_params() <= 3)
		{
			return nullptr;
		}
		const trovi_evt_param *path = evt->get_param(3);
		m_strstorage.assign(path->m_val, strnlen(path->m_val, path->m_len));
		return text_result(len);
	}
	default:
		return nullptr;
	}
	const int32_t dir_id = param_index(evt, dirname);
	const int32_t path_id = param_index(evt, pathname);
	int64_t dirfd = 0;
	// The lookups are by name because the position of these parameters differs between event
	// types. An enter or exit form that lacks one of them ends here.
	if(dir_id == -1 || path_id == -1 || !param_as_int64(evt, dir_id, dirfd))
	{
		return nullptr;
	}
	const trovi_evt_param *path_param = evt->get_param(static_cast<uint32_t>(path_id));
	const std::string path(path_param->m_val, strnlen(path_param->m_val, path_param->m_len));
	std::string dir;
	// An absolute path ignores the directory, so this test comes first and an unusable descriptor
	// cannot turn the result into an unknown one.
	if(!path.empty() && path[0] == '/')
	{
		dir = ".";
	}
	else if(dirfd == AT_FDCWD)
	{
		dir = tinfo->get_cwd();
	}
	else
	{
		trovi_fdinfo_t *dirinfo = dirfd >= 0 ? tinfo->get_fd(dirfd) : nullptr;
		// The event's descriptor record is replaced by the directory's, or by null when the lookup
		// fails. Fields extracted later from the same event read this record.
		evt->m_fdinfo = dirinfo;
		if(dirinfo != nullptr)
		{
			dir = dirinfo->tostring();
			// The separator is added before joining: a directory "/etc" becomes "/etc/", and with
			// the name "hosts" the path is "/etc/hosts".
			if(dir.empty() || dir.back() != '/')
			{
				dir += '/';
			}
		}
		else
		{
			// An unresolved directory still yields a result, so the file name stays visible to the
			// user and to filters.
			dir = "<UNKNOWN>/";
		}
	}
	// The size of this buffer bounds the joined path, whatever the lengths of the two parts.
	char joined[1024];
	trovi_utils::concatenate_paths(joined, sizeof(joined), dir.c_str(),
	                               static_cast<uint32_t>(dir.size()), path.c_str(),
	                               static_cast<uint32_t>(path.size()));
	m_strstorage = joined;
	return text_result(len);
}

// Answers the three evt.is_open_ fields from the flags and mode parameters, whose positions depend
// on the event type. Event types that are not listed, and events whose flags cannot be read, give
// 0 and not null.
uint8_t *trovi_filter_check_event::extract_open_flag(trovi_evt *evt, uint32_t *len)
{
	const uint16_t type = evt->get_type();
	int32_t flags_id = -1;
	int32_t mode_id = -1;
	switch(type)
	{
	case 3:
	case 102:
		flags_id = 2;
		mode_id = 3;
		break;
	case 337:
		flags_id = 2;
		break;
	case 307:
	case 327:
		flags_id = 3;
		mode_id = 4;
		break;
	case 59:
		// This type has no flags parameter to consult, so the mode in parameter 2 alone decides
		// and the read and write fields are 0.
		if(m_field_id == TYPE_ISOPEN_EXEC)
		{
			uint32_t mode = 0;
			return u32_result(
			    param_as_uint32(evt, 2, mode) && (mode & MODE_EXEC_BITS) != 0, len);
		}
		return u32_result(0, len);
	default:
		return u32_result(0, len);
	}
	uint32_t flags = 0;
	if(!param_as_uint32(evt, static_cast<uint32_t>(flags_id), flags))
	{
		return u32_result(0, len);
	}
	switch(m_field_id)
	{
	case TYPE_ISOPEN_READ:
		return u32_result((flags & OPEN_RDONLY) != 0, len);
	case TYPE_ISOPEN_WRITE:
		return u32_result((flags & OPEN_WRONLY) != 0, len);
	default:
	{
		uint32_t mode = 0;
		// The mode takes effect only when the call creates a file. Flags 0x6 with mode 0755 give
		// 1, but flags 0x2 with the same mode give 0, since nothing is created. A type without a
		// mode parameter also gives 0.
		const bool creates = (flags & (OPEN_CREAT | OPEN_TMPFILE)) != 0;
		return u32_result(mode_id != -1 && creates &&
		                      param_as_uint32(evt, static_cast<uint32_t>(mode_id), mode) &&
		                      (mode & MODE_EXEC_BITS) != 0,
		                  len);
	}
	}
}

// Reads one entry from a description made of "key: value" parts separated by semicolons. The first
// part that starts with the key is used, and the comparison is case-sensitive.
uint8_t *trovi_filter_check_event::extract_infra(trovi_evt *evt, uint32_t *len)
{
	if(evt->get_type() != TYPE_INFRASTRUCTURE || evt->get_num_params() <= 2)
	{
		return nullptr;
	}
	const char *key = m_field_id == TYPE_INFRA_DOCKER_NAME             ? "Event"
	                  : m_field_id == TYPE_INFRA_DOCKER_CONTAINER_ID   ? "ID"
	                  : m_field_id == TYPE_INFRA_DOCKER_CONTAINER_NAME ? "name"
	                                                                   : "Image";
	const trovi_evt_param *param = evt->get_param(2);
	const std::string description(param->m_val, strnlen(param->m_val, param->m_len));
	size_t start = 0;
	// The condition allows start to equal the size, so an empty last part is visited too. A
	// description that is empty gives one empty part, matches nothing and returns null.
	while(start <= description.size())
	{
		size_t end = description.find(';', start);
		if(end == std::string::npos)
		{
			end = description.size();
		}
		const std::string part = trimmed(description.substr(start, end - start));
		// Must happen before the continue below, or a part with another key would be examined
		// forever.
		start = end + 1;
		if(part.compare(0, strlen(key), key) != 0)
		{
			continue;
		}
		const size_t colon = part.find(':');
		if(colon == std::string::npos)
		{
			return nullptr;
		}
		// The value ends at a second colon, if there is one. "Image: web:1.2" gives "web", so the
		// tag is dropped.
		const size_t next = part.find(':', colon + 1);
		const std::string piece = part.substr(
		    colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
		if(m_field_id == TYPE_INFRA_DOCKER_CONTAINER_IMAGE)
		{
			// A digest after '@' is cut off: "Image: web@sha256:abcd" gives "web". When the image
			// is known by digest alone, as in "Image: sha256:abcd", stopping at the second colon
			// would leave just "sha256", so everything after the first colon is kept.
			const size_t at = piece.find('@');
			if(at != std::string::npos)
			{
				m_strstorage = trimmed(piece.substr(0, at));
			}
			else if(piece.find("sha256") != std::string::npos)
			{
				m_strstorage = trimmed(part.substr(colon + 1));
			}
			else
			{
				m_strstorage = trimmed(piece);
			}
		}
		else
		{
			m_strstorage = trimmed(piece);
			// Long ids are cut to the usual 12-character short form: "0123456789abcdef" becomes
			// "0123456789ab".
			if(m_field_id == TYPE_INFRA_DOCKER_CONTAINER_ID && m_strstorage.size() > 12)
			{
				m_strstorage.resize(12);
			}
		}
		return text_result(len);
	}
	return nullptr;
}

// Null means that the event has no such value, which is different from 0 or an empty string. The
// length is cleared first, so it is 0 whenever null is returned. A non-null pointer leads into
// this object, into the event or into a static table, depending on the field.
uint8_t *trovi_filter_check_event::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	*len = 0;
	switch(m_field_id)
	{
	case TYPE_LATENCY:
	case TYPE_LATENCY_S:
	case TYPE_LATENCY_NS:
	case TYPE_LATENCY_QUANTIZED:
	case TYPE_LATENCY_HUMAN:
		return extract_latency(evt, len);
	case TYPE_DELTA:
	case TYPE_DELTA_S:
	case TYPE_DELTA_NS:
		return extract_delta(evt, len);
	case TYPE_RUNTIME_TIME_OUTPUT_FORMAT:
		return extract_output_time(evt, len);
	case TYPE_DIR:
		m_strstorage = (evt->get_type() & 1) == 0 ? ">" : "<";
		return text_result(len);
	case TYPE_TYPE:
	case TYPE_SYSCALL_TYPE:
		return extract_type_name(evt, len);
	case TYPE_TYPE_IS:
		// Both slots are filled by extract_type; for a numeric argument the second one matches no
		// entry of the event table.
		return u32_result(evt->get_type() == m_evtid || evt->get_type() == m_evtid1, len);
	case TYPE_CATEGORY:
	{
		trovi_evt::category cat;
		evt->get_category(&cat);
		switch(cat.m_category)
		{
		case ZEK_EC_OTHER:
			m_strstorage = "other";
			break;
		case ZEK_EC_FILE:
			m_strstorage = "file";
			break;
		case ZEK_EC_NET:
			m_strstorage = "net";
			break;
		case ZEK_EC_IPC:
			m_strstorage = "IPC";
			break;
		case ZEK_EC_MEMORY:
			m_strstorage = "memory";
			break;
		case ZEK_EC_PROCESS:
			m_strstorage = "process";
			break;
		case ZEK_EC_SLEEP:
			m_strstorage = "sleep";
			break;
		case ZEK_EC_SYSTEM:
			m_strstorage = "system";
			break;
		case ZEK_EC_SIGNAL:
			m_strstorage = "signal";
			break;
		case ZEK_EC_USER:
			m_strstorage = "user";
			break;
		case ZEK_EC_TIME:
			m_strstorage = "time";
			break;
		case ZEK_EC_PROCESSING:
			m_strstorage = "processing";
			break;
		case ZEK_EC_WAIT:
			m_strstorage = "wait";
			break;
		case ZEK_EC_SCHEDULER:
			m_strstorage = "scheduler";
			break;
		case ZEK_EC_IO_READ:
		case ZEK_EC_IO_WRITE:
		case ZEK_EC_IO_OTHER:
			// The three I/O categories say only how data moves, so the name comes from the
			// subcategory, which tells what the data moves through.
			m_strstorage = cat.m_subcategory == trovi_evt::SC_FILE  ? "file"
			               : cat.m_subcategory == trovi_evt::SC_NET ? "net"
			               : cat.m_subcategory == trovi_evt::SC_IPC ? "ipc"
			                                                        : "unknown";
			break;
		default:
			m_strstorage = "unknown";
			break;
		}
		return text_result(len);
	}
	case TYPE_CPU:
		*len = sizeof(evt->m_cpuid);
		// Points into the event itself, so the value is valid only as long as the event is.
		return reinterpret_cast<uint8_t *>(&evt->m_cpuid);
	case TYPE_ARGS:
		return extract_args(evt, len);
	case TYPE_ARGSTR:
		return extract_one_arg(evt, len);
	case TYPE_ARGRAW:
		return extract_rawarg(evt, len);
	case TYPE_INFO:
		return extract_info(evt, len);
	case TYPE_BUFFER:
		return extract_buffer(evt, len);
	case TYPE_BUFLEN:
	case TYPE_BUFLEN_IN:
	case TYPE_BUFLEN_OUT:
	case TYPE_BUFLEN_FILE:
	case TYPE_BUFLEN_FILE_IN:
	case TYPE_BUFLEN_FILE_OUT:
	case TYPE_BUFLEN_NET:
	case TYPE_BUFLEN_NET_IN:
	case TYPE_BUFLEN_NET_OUT:
		return extract_buflen(evt, len);
	case TYPE_RESSTR:
	case TYPE_RESRAW:
	case TYPE_FAILED:
		return extract_result(evt, len);
	case TYPE_ISIO:
		return u32_result(
		    (evt->m_info->flags & (ZEK_EF_READS_FROM_FD | ZEK_EF_WRITES_TO_FD)) != 0, len);
	case TYPE_ISIO_READ:
		return u32_result((evt->m_info->flags & ZEK_EF_READS_FROM_FD) != 0, len);
	case TYPE_ISIO_WRITE:
		return u32_result((evt->m_info->flags & ZEK_EF_WRITES_TO_FD) != 0, len);
	case TYPE_IODIR:
		// Writing is tested first, so an event type with both flags reports "write". One with
		// neither is unset.
		if((evt->m_info->flags & ZEK_EF_WRITES_TO_FD) != 0)
		{
			m_strstorage = "write";
		}
		else if((evt->m_info->flags & ZEK_EF_READS_FROM_FD) != 0)
		{
			m_strstorage = "read";
		}
		else
		{
			return nullptr;
		}
		return text_result(len);
	case TYPE_ISWAIT:
		return u32_result((evt->m_info->flags & ZEK_EF_WAITS) != 0, len);
	case TYPE_WAIT_LATENCY:
	{
		// The wait is over only at the exit event, so the enter event of the same call has no
		// value.
		if((evt->get_type() & 1) == 0 || (evt->m_info->flags & ZEK_EF_WAITS) == 0)
		{
			return nullptr;
		}
		trovi_threadinfo *tinfo = evt->get_thread_info();
		return u64_result(tinfo != nullptr ? tinfo->m_latency : 0, len);
	}
	case TYPE_ISSYSLOG:
		// Matches "/dev/log" anywhere in the descriptor's text, not just as the whole of it.
		// Without a descriptor record the answer is 0.
		return u32_result(
		    (evt->m_info->flags & ZEK_EF_WRITES_TO_FD) != 0 && evt->m_fdinfo != nullptr &&
		        evt->m_fdinfo->tostring().find("/dev/log") != std::string::npos,
		    len);
	case TYPE_COUNT:
		return u32_result(1, len);
	case TYPE_COUNT_ERROR:
		return extract_error_count(evt, len);
	case TYPE_COUNT_ERROR_FILE:
	case TYPE_COUNT_ERROR_NET:
	case TYPE_COUNT_ERROR_MEMORY:
	case TYPE_COUNT_ERROR_OTHER:
		return extract_error_class(evt, len);
	case TYPE_COUNT_EXIT:
		return (evt->get_type() & 1) != 0 ? u32_result(1, len) : nullptr;
	case TYPE_COUNT_PROCINFO:
	{
		if(evt->get_type() != TYPE_PROCINFO)
		{
			return nullptr;
		}
		trovi_threadinfo *tinfo = evt->get_thread_info(false);
		// Counts processes: just the main thread's record gives 1. evt.count.threadinfo below
		// gives 1 for each such record, whichever thread it describes.
		return tinfo != nullptr && tinfo->is_main_thread() ? u32_result(1, len) : nullptr;
	}
	case TYPE_COUNT_THREADINFO:
		return evt->get_type() == TYPE_PROCINFO ? u32_result(1, len) : nullptr;
	case TYPE_AROUND:
		// This field has no value to show. compare works out the window from the event's timestamp
		// and does not come through here for it.
		return nullptr;
	case TYPE_ABSPATH:
		return extract_abspath(evt, len);
	case TYPE_ISOPEN_READ:
	case TYPE_ISOPEN_WRITE:
	case TYPE_ISOPEN_EXEC:
		return extract_open_flag(evt, len);
	case TYPE_INFRA_DOCKER_NAME:
	case TYPE_INFRA_DOCKER_CONTAINER_ID:
	case TYPE_INFRA_DOCKER_CONTAINER_NAME:
	case TYPE_INFRA_DOCKER_CONTAINER_IMAGE:
		return extract_infra(evt, len);
	default:
		return nullptr;
	}
}
