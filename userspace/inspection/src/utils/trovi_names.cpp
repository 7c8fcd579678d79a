/*
 * Turns numeric codes into text by position in constant tables, so the order of the entries is the
 * data: a name's index, plus the base of its table, is its number. Error codes and signals go
 * through name_at, which answers null outside a table; errno_to_str tries three tables in turn and
 * ends with an empty string, while signal_to_str passes the null on to its caller. Parameter types
 * and print formats do their own bounds test and fall back to a fixed text. The capability
 * functions take both the names and the number of known bits from g_capability_names.
 */
#include "utils/trovi_names.h"

#include <iterator>

// The index is the bit number that caps_to_string tests, and the size sets the mask of
// get_max_caps. A new name therefore goes at the end; one put in the middle would shift the name
// of each later bit.
const std::vector<std::string> g_capability_names = {
    "CAP_CHOWN",
    "CAP_DAC_OVERRIDE",
    "CAP_DAC_READ_SEARCH",
    "CAP_FOWNER",
    "CAP_FSETID",
    "CAP_KILL",
    "CAP_SETGID",
    "CAP_SETUID",
    "CAP_SETPCAP",
    "CAP_LINUX_IMMUTABLE",
    "CAP_NET_BIND_SERVICE",
    "CAP_NET_BROADCAST",
    "CAP_NET_ADMIN",
    "CAP_NET_RAW",
    "CAP_IPC_LOCK",
    "CAP_IPC_OWNER",
    "CAP_SYS_MODULE",
    "CAP_SYS_RAWIO",
    "CAP_SYS_CHROOT",
    "CAP_SYS_PTRACE",
    "CAP_SYS_PACCT",
    "CAP_SYS_ADMIN",
    "CAP_SYS_BOOT",
    "CAP_SYS_NICE",
    "CAP_SYS_RESOURCE",
    "CAP_SYS_TIME",
    "CAP_SYS_TTY_CONFIG",
    "CAP_MKNOD",
    "CAP_LEASE",
    "CAP_AUDIT_WRITE",
    "CAP_AUDIT_CONTROL",
    "CAP_SETFCAP",
    "CAP_MAC_OVERRIDE",
    "CAP_MAC_ADMIN",
    "CAP_SYSLOG",
    "CAP_WAKE_ALARM",
    "CAP_BLOCK_SUSPEND",
    "CAP_AUDIT_READ",
    "CAP_PERFMON",
    "CAP_BPF",
    "CAP_CHECKPOINT_RESTORE",
};

namespace
{
// Index = error number - 1; 41 and 58 have no name of their own.
const char *const s_errno_names[] = {
    "EPERM",
    "ENOENT",
    "ESRCH",
    "EINTR",
    "EIO",
    "ENXIO",
    "E2BIG",
    "ENOEXEC",
    "EBADF",
    "ECHILD",
    "EAGAIN",
    "ENOMEM",
    "EACCES",
    "EFAULT",
    "ENOTBLK",
    "EBUSY",
    "EEXIST",
    "EXDEV",
    "ENODEV",
    "ENOTDIR",
    "EISDIR",
    "EINVAL",
    "ENFILE",
    "EMFILE",
    "ENOTTY",
    "ETXTBSY",
    "EFBIG",
    "ENOSPC",
    "ESPIPE",
    "EROFS",
    "EMLINK",
    "EPIPE",
    "EDOM",
    "ERANGE",
    "EDEADLK",
    "ENAMETOOLONG",
    "ENOLCK",
    "ENOSYS",
    "ENOTEMPTY",
    "ELOOP",
    "",
    "ENOMSG",
    "EIDRM",
    "ECHRNG",
    "EL2NSYNC",
    "EL3HLT",
    "EL3RST",
    "ELNRNG",
    "EUNATCH",
    "ENOCSI",
    "EL2HLT",
    "EBADE",
    "EBADR",
    "EXFULL",
    "ENOANO",
    "EBADRQC",
    "EBADSLT",
    "",
    "EBFONT",
    "ENOSTR",
    "ENODATA",
    "ETIME",
    "ENOSR",
    "ENONET",
    "ENOPKG",
    "EREMOTE",
    "ENOLINK",
    "EADV",
    "ESRMNT",
    "ECOMM",
    "EPROTO",
    "EMULTIHOP",
    "EDOTDOT",
    "EBADMSG",
    "EOVERFLOW",
    "ENOTUNIQ",
    "EBADFD",
    "EREMCHG",
    "ELIBACC",
    "ELIBBAD",
    "ELIBSCN",
    "ELIBMAX",
    "ELIBEXEC",
    "EILSEQ",
    "ERESTART",
    "ESTRPIPE",
    "EUSERS",
    "ENOTSOCK",
    "EDESTADDRREQ",
    "EMSGSIZE",
    "EPROTOTYPE",
    "ENOPROTOOPT",
    "EPROTONOSUPPORT",
    "ESOCKTNOSUPPORT",
    "EOPNOTSUPP",
    "EPFNOSUPPORT",
    "EAFNOSUPPORT",
    "EADDRINUSE",
    "EADDRNOTAVAIL",
    "ENETDOWN",
    "ENETUNREACH",
    "ENETRESET",
    "ECONNABORTED",
    "ECONNRESET",
    "ENOBUFS",
    "EISCONN",
    "ENOTCONN",
    "ESHUTDOWN",
    "ETOOMANYREFS",
    "ETIMEDOUT",
    "ECONNREFUSED",
    "EHOSTDOWN",
    "EHOSTUNREACH",
    "EALREADY",
    "EINPROGRESS",
    "ESTALE",
    "EUCLEAN",
    "ENOTNAM",
    "ENAVAIL",
    "EISNAM",
    "EREMOTEIO",
    "EDQUOT",
    "ENOMEDIUM",
    "EMEDIUMTYPE",
    "ECANCELED",
};
// Catches a dropped or doubled entry, which would shift the names after it; two swapped entries
// still pass, as only the count is tested.
static_assert(std::size(s_errno_names) == 125, "EPERM to ECANCELED");

// The kernel's internal codes: restarts from 512, NFS codes from 521.
constexpr int RESTART_BASE = 512;
// Covers 512 to 516; the numbers 517 to 520, between this table and the next, have no name.
const char *const s_restart_names[] = {"ERESTARTSYS", "ERESTARTNOINTR", "ERESTARTNOHAND",
                                       "ENOIOCTLCMD", "ERESTART_RESTARTBLOCK"};
// Subtracted from the positive error number to get the index: 524 - 521 = 3 gives "ENOTSUPP".
constexpr int NFS_BASE = 521;
const char *const s_nfs_names[] = {"EBADHANDLE",  "ENOTSYNC",     "EBADCOOKIE", "ENOTSUPP",
                                   "ETOOSMALL",   "ESERVERFAULT", "EBADTYPE",   "EJUKEBOX",
                                   "EIOCBQUEUED", "EIOCBRETRY"};
constexpr int LAST_ERRNO = 530;
// Ties LAST_ERRNO to the table: 521 + 10 - 1 = 530. Adding an NFS name without raising LAST_ERRNO
// stops the build, where errno_to_str would otherwise reject the new code before looking it up.
static_assert(NFS_BASE + std::size(s_nfs_names) - 1 == LAST_ERRNO, "the table ends at 530");

// Index = signal number - 1, so "SIGKILL" at index 8 is signal 9.
const char *const s_signal_names[] = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};
static_assert(std::size(s_signal_names) == 31, "signals 1 to 31");

// Index = type number, with no offset. The two "<NA>" entries hold places 38 and 39, so that
// "IPADDR" stays at 40; they read the same as a type beyond the table.
const char *const s_param_type_names[] = {
    "NONE",
    "INT8",
    "INT16",
    "INT32",
    "INT64",
    "UINT8",
    "UINT16",
    "UINT32",
    "UINT64",
    "CHARBUF",
    "BYTEBUF",
    "ERRNO",
    "SOCKADDR",
    "SOCKTUPLE",
    "FD",
    "PID",
    "FDLIST",
    "FSPATH",
    "SYSCALLID",
    "SIGTYPE",
    "RELTIME",
    "ABSTIME",
    "PORT",
    "L4PROTO",
    "SOCKFAMILY",
    "BOOL",
    "IPV4ADDR",
    "DYNAMIC",
    "FLAGS8",
    "FLAGS16",
    "FLAGS32",
    "UID",
    "GID",
    "DOUBLE",
    "SIGSET",
    "CHARBUFARRAY",
    "CHARBUF_PAIR_ARRAY",
    "IPV4NET",
    "<NA>",
    "<NA>",
    "IPADDR",
    "IPNET",
    "MODE",
    "FSRELPATH",
    "ENUMFLAGS8",
    "ENUMFLAGS16",
    "ENUMFLAGS32",
};
static_assert(std::size(s_param_type_names) == 47, "parameter types 0 to 46");

const char *const s_print_format_names[] = {"NA", "DEC", "HEX", "10_PADDED_DEC",
                                            "ID", "DIR", "OCT"};

// The index is signed so that callers can subtract a base without testing first: a number below
// the base gives a negative index and null. The sign is tested before the cast, which would turn a
// negative index into a huge one.
template <typename T, size_t N> const char *name_at(const T (&names)[N], int index)
{
	return index >= 0 && static_cast<size_t>(index) < N ? names[index] : nullptr;
}
} // namespace

namespace trovi_utils
{
const char *errno_to_str(int code)
{
	const char *name = nullptr;
	// The lower bound also keeps the negation below from overflowing, since the smallest int has
	// no positive counterpart.
	if(code < 0 && code >= -LAST_ERRNO)
	{
		const int number = -code;
		name = name_at(s_errno_names, number - 1);
		// Null means outside the table. The empty entries for 41 and 58 are not null, so they end
		// the search and come back as "".
		if(name == nullptr)
		{
			name = name_at(s_restart_names, number - RESTART_BASE);
		}
		if(name == nullptr)
		{
			name = name_at(s_nfs_names, number - NFS_BASE);
		}
	}
	return name != nullptr ? name : "";
}

const char *signal_to_str(uint8_t signal)
{
	// The uint8_t is promoted to int before the subtraction, so signal 0 becomes index -1 and
	// gives null rather than wrapping to 255.
	return name_at(s_signal_names, signal - 1);
}

std::string caps_to_string(uint64_t caps)
{
	std::string text;
	// Walks the names, not the 64 bits, so set bits from 41 up are left out without a trace. For
	// example, 0x21 has bits 0 and 5 and gives "CAP_CHOWN CAP_KILL"; 0 gives an empty text.
	for(size_t bit = 0; bit < g_capability_names.size(); ++bit)
	{
		if(caps & (1ULL << bit))
		{
			if(!text.empty())
			{
				text += ' ';
			}
			text += g_capability_names[bit];
		}
	}
	return text;
}

uint64_t get_max_caps()
{
	// With 41 names this is 2^41 - 1, or 0x1FFFFFFFFFF. The shift is defined only while there are
	// fewer than 64 names.
	return (1ULL << g_capability_names.size()) - 1;
}
} // namespace trovi_utils

const char *param_type_to_string(uint32_t type)
{
	// The type is unsigned, so this one comparison is the whole bounds test.
	return type < std::size(s_param_type_names) ? s_param_type_names[type] : "<NA>";
}

const char *print_format_to_string(uint32_t format)
{
	return format < std::size(s_print_format_names) ? s_print_format_names[format] : "NA";
}
