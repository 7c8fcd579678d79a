// Invariants of the event and system-call tables, and the parameter
// positions that the parsers, field extractors and analyzer read by index.
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "events/zek_event_info.h"
#include "events/zek_flag_names.h"

namespace
{

// clang-format off
const char* const k_event_names[ZEK_EVENT_MAX] = {
	"syscall", "syscall", "open", "open", "close", "close", "read", "read",
	"write", "write", "brk", "brk", "execve", "execve", "clone", "clone",
	"procexit", "NA1", "socket", "socket", "bind", "bind", "connect", "connect",
	"listen", "listen", "accept", "accept", "send", "send", "sendto", "sendto",
	"recv", "recv", "recvfrom", "recvfrom", "shutdown", "shutdown", "getsockname", "getsockname",
	"getpeername", "getpeername", "socketpair", "socketpair", "setsockopt", "setsockopt", "getsockopt", "getsockopt",
	"sendmsg", "sendmsg", "sendmmsg", "sendmmsg", "recvmsg", "recvmsg", "recvmmsg", "recvmmsg",
	"accept", "accept", "creat", "creat", "pipe", "pipe", "eventfd", "eventfd",
	"futex", "futex", "stat", "stat", "lstat", "lstat", "fstat", "fstat",
	"stat64", "stat64", "lstat64", "lstat64", "fstat64", "fstat64", "epoll_wait", "epoll_wait",
	"poll", "poll", "select", "select", "select", "select", "lseek", "lseek",
	"llseek", "llseek", "ioctl", "ioctl", "getcwd", "getcwd", "chdir", "chdir",
	"fchdir", "fchdir", "mkdir", "mkdir", "rmdir", "rmdir", "openat", "openat",
	"link", "link", "linkat", "linkat", "unlink", "unlink", "unlinkat", "unlinkat",
	"pread", "pread", "pwrite", "pwrite", "readv", "readv", "writev", "writev",
	"preadv", "preadv", "pwritev", "pwritev", "dup", "dup", "signalfd", "signalfd",
	"kill", "kill", "tkill", "tkill", "tgkill", "tgkill", "nanosleep", "nanosleep",
	"timerfd_create", "timerfd_create", "inotify_init", "inotify_init", "getrlimit", "getrlimit", "setrlimit", "setrlimit",
	"prlimit", "prlimit", "switch", "NA2", "drop", "drop", "fcntl", "fcntl",
	"switch", "NA2", "execve", "execve", "clone", "clone", "brk", "brk",
	"mmap", "mmap", "mmap2", "mmap2", "munmap", "munmap", "splice", "splice",
	"ptrace", "ptrace", "ioctl", "ioctl", "execve", "execve", "rename", "rename",
	"renameat", "renameat", "symlink", "symlink", "symlinkat", "symlinkat", "fork", "fork",
	"vfork", "vfork", "procexit", "NA1", "sendfile", "sendfile", "quotactl", "quotactl",
	"setresuid", "setresuid", "setresgid", "setresgid", "morvevent", "morvevent", "setuid", "setuid",
	"setgid", "setgid", "getuid", "getuid", "geteuid", "geteuid", "getgid", "getgid",
	"getegid", "getegid", "getresuid", "getresuid", "getresgid", "getresgid", "execve", "execve",
	"clone", "clone", "fork", "fork", "vfork", "vfork", "clone", "clone",
	"fork", "fork", "vfork", "vfork", "container", "container", "execve", "execve",
	"signaldeliver", "signaldeliver", "procinfo", "NA2", "getdents", "getdents", "getdents64", "getdents64",
	"setns", "setns", "flock", "flock", "cpu_hotplug", "NA2", "accept", "accept",
	"accept", "accept", "semop", "semop", "semctl", "semctl", "ppoll", "ppoll",
	"mount", "mount", "umount", "umount", "k8s", "NA3", "semget", "semget",
	"access", "access", "chroot", "chroot", "tracer", "tracer", "mesos", "NA4",
	"container", "container", "setsid", "setsid", "mkdir", "mkdir", "rmdir", "rmdir",
	"notification", "NA4", "execve", "execve", "unshare", "unshare", "infra", "NA4",
	"execve", "execve", "page_fault", "NA5", "execve", "execve", "setpgid", "setpgid",
	"bpf", "bpf", "seccomp", "seccomp", "unlink", "unlink", "unlinkat", "unlinkat",
	"mkdirat", "mkdirat", "openat", "openat", "link", "link", "linkat", "linkat",
	"fchmodat", "fchmodat", "chmod", "chmod", "fchmod", "fchmod", "renameat2", "renameat2",
	"userfaultfd", "userfaultfd", "pluginevent", "pluginevent", "container", "container", "openat2", "openat2",
	"mprotect", "mprotect", "execveat", "execveat", "copy_file_range", "copy_file_range", "clone3", "clone3",
	"open_by_handle_at", "open_by_handle_at", "io_uring_setup", "io_uring_setup", "io_uring_enter", "io_uring_enter", "io_uring_register", "io_uring_register",
	"mlock", "mlock", "munlock", "munlock", "mlockall", "mlockall", "munlockall", "munlockall",
	"capset", "capset", "useradded", "useradded", "userdeleted", "userdeleted", "groupadded", "groupadded",
	"groupdeleted", "groupdeleted", "dup2", "dup2", "dup3", "dup3", "dup", "dup",
};
// clang-format on

// Operations (enter/exit pairs) whose rows carry the flag.
uint32_t pairs_with_flag(uint32_t flag)
{
	// A pair counts once however many of its two rows carry the flag, so the result is a number of
	// operations and not of table rows. Versions of one system call that have their own pairs
	// count separately: execve at types 12 and 13 and execve at types 154 and 155 are two
	// operations here. A flag of zero matches nothing and gives 0.
	uint32_t count = 0;
	// An enter event has an even type and its exit event the next odd one, so pair 1 covers types
	// 2 and 3 (open) and pair 183 covers types 366 and 367 (dup). The halving relies on
	// ZEK_EVENT_MAX being even; the last row of an odd table would not be looked at.
	for(uint32_t pair = 0; pair < ZEK_EVENT_MAX / 2; pair++)
	{
		// The two flag words are merged before the mask is applied, so a flag that stands on just
		// the enter row or just the exit row still marks the operation. With a mask of several
		// bits, one matching bit is enough.
		if((g_event_info[2 * pair].flags | g_event_info[2 * pair + 1].flags) & flag)
		{
			count++;
		}
	}
	return count;
}

// Complements pairs_with_flag: the count tells how many pairs carry a flag, this tells which names
// do. The set folds together the enter and exit rows of a pair and also separate pairs that share
// a name, so its size can be smaller than the pair count.
std::set<std::string> pair_names_with_flag(uint32_t flag)
{
	std::set<std::string> names;
	// Rows are visited singly here, since duplicates vanish in the set. A placeholder row such as
	// "NA1" would show up under that name if it carried the flag.
	for(uint32_t type = 0; type < ZEK_EVENT_MAX; type++)
	{
		if(g_event_info[type].flags & flag)
		{
			names.insert(g_event_info[type].name);
		}
	}
	return names;
}

} // namespace

// The expected list is positional: the event type is the index into it, and the first name of its
// row n has type 8 * n, so the last row starts at type 360. An event inserted in the middle would
// renumber everything after it, which this test reports as a run of mismatches from that point on.
// New events therefore have to go at the end of both tables.
TEST(event_table, names_in_type_order)
{
	// The list is declared with ZEK_EVENT_MAX elements, so too many names do not compile, while
	// too few leave null pointers at the end. EXPECT_STREQ accepts null and reports it as
	// different from a real name, so an event added to the table without a name in the list fails
	// here.
	for(uint32_t type = 0; type < ZEK_EVENT_MAX; type++)
	{
		EXPECT_STREQ(g_event_info[type].name, k_event_names[type]) << "type " << type;
	}
	// Compares addresses: the accessor must hand out this very table and not another one with
	// equal contents.
	EXPECT_EQ(morv_get_event_info_table(), g_event_info);
	EXPECT_TRUE(validate_info_table_size());
}

// Pins how many operations carry a flag, then for some flags exactly which names do. Giving a flag
// to another pair, or taking it away, fails the count even when the set of names stays the same,
// as happens with a second version of a call already in the set.
TEST(event_table, flag_counts)
{
	struct
	{
		uint32_t flag;
		// Counted in enter/exit pairs, as pairs_with_flag returns it, so a flag set on both rows
		// of one operation adds 1 and not 2.
		uint32_t operations;
	} const cases[] = {
	    {ZEK_EF_CREATES_FD, 19},     {ZEK_EF_USES_FD, 40},
	    {ZEK_EF_READS_FROM_FD, 8},   {ZEK_EF_WRITES_TO_FD, 9},
	    {ZEK_EF_MODIFIES_STATE, 56}, {ZEK_EF_SIMPLE_CONSUMER_SKIP, 67},
	    {ZEK_EF_LARGE_PAYLOAD, 2},   {ZEK_EF_SKIPPARSERRESET, 11},
	};
	for(const auto &c : cases)
	{
		// std::hex applies to what is streamed after it, so the flag in the message prints in
		// hexadecimal and matches the form used in the table of rows below.
		EXPECT_EQ(pairs_with_flag(c.flag), c.operations) << "flag 0x" << std::hex << c.flag;
	}
	// Set equality works in both directions: a listed name without the flag fails, and so does an
	// unlisted name with it. recvmmsg is not listed, so its rows must not carry this flag. Eight
	// names against the eight operations counted above means that no name here stands for two
	// flagged pairs.
	EXPECT_EQ(pair_names_with_flag(ZEK_EF_READS_FROM_FD),
	          (std::set<std::string>{"read", "readv", "pread", "preadv", "recv", "recvfrom",
	                                 "recvmsg", "copy_file_range"}));
	// copy_file_range is in this set and in the previous one, because it reads from one descriptor
	// and writes to another. io_uring_enter is expected only among the writers, and sendmmsg in
	// neither set.
	EXPECT_EQ(pair_names_with_flag(ZEK_EF_WRITES_TO_FD),
	          (std::set<std::string>{"write", "writev", "pwrite", "pwritev", "send", "sendto",
	                                 "sendmsg", "copy_file_range", "io_uring_enter"}));
	// The table has two select pairs, types 82 to 85, which appear as one name in the set.
	EXPECT_EQ(pair_names_with_flag(ZEK_EF_WAITS),
	          (std::set<std::string>{"epoll_wait", "poll", "ppoll", "select", "nanosleep"}));
	EXPECT_EQ(pair_names_with_flag(ZEK_EF_DESTROYS_FD), (std::set<std::string>{"close"}));
	// Three pairs are named container, at types 228, 272 and 324. Together with the count of 2
	// operations above, this set means that one pluginevent pair and just one of those container
	// pairs carry the flag.
	EXPECT_EQ(pair_names_with_flag(ZEK_EF_LARGE_PAYLOAD),
	          (std::set<std::string>{"pluginevent", "container"}));
}

// Spot checks of complete rows. The flags are written as numbers and not as ZEK_EF_ names, so a
// case also notices when a flag constant takes another bit, which the tests that mask with the
// constants might not.
TEST(event_table, rows_the_table_states)
{
	struct
	{
		uint16_t type;
		uint32_t category;
		// The complete flag word, compared for equality: an extra bit fails just as a missing one
		// does. For open, 0x21 means that bits 0x20 and 0x1 are set and no others.
		uint32_t flags;
		// Zero is a legitimate count, as for type 147, whose enter event at 146 has one parameter.
		// A parameter appended to an event has to be reflected here as well as in the positions
		// checked further down.
		uint32_t nparams;
	} const cases[] = {
	    {0, ZEK_EC_OTHER, 0, 2},           {1, ZEK_EC_OTHER, 0, 1},
	    {2, ZEK_EC_FILE, 0x21, 3},         {3, ZEK_EC_FILE, 0x21, 5},
	    {146, ZEK_EC_SCHEDULER, 0x700, 1}, {147, ZEK_EC_SCHEDULER, 0x340, 0},
	    {148, ZEK_EC_INTERNAL, 0x100, 1},  {149, ZEK_EC_INTERNAL, 0x100, 1},
	    {196, ZEK_EC_INTERNAL, 0x100, 2},  {197, ZEK_EC_INTERNAL, 0x40, 0},
	    {222, ZEK_EC_PROCESS, 0x20, 0},    {223, ZEK_EC_PROCESS, 0x20, 20},
	    {228, ZEK_EC_INTERNAL, 0x320, 4},  {229, ZEK_EC_INTERNAL, 0x240, 0},
	    {234, ZEK_EC_INTERNAL, 0x500, 2},  {244, ZEK_EC_SYSTEM, 0x120, 2},
	    {260, ZEK_EC_INTERNAL, 0x120, 1},  {268, ZEK_EC_OTHER, 0, 3},
	    {269, ZEK_EC_OTHER, 0, 3},         {270, ZEK_EC_INTERNAL, 0x120, 1},
	    {272, ZEK_EC_PROCESS, 0x20, 1},    {273, ZEK_EC_PROCESS, 0x40, 0},
	    {280, ZEK_EC_OTHER, 0x100, 2},     {286, ZEK_EC_INTERNAL, 0x100, 4},
	    {290, ZEK_EC_OTHER, 0x500, 3},     {292, ZEK_EC_PROCESS, 0x20, 1},
	    {293, ZEK_EC_PROCESS, 0x20, 24},   {322, ZEK_EC_OTHER, 0x800, 2},
	    {323, ZEK_EC_OTHER, 0x40, 0},      {324, ZEK_EC_PROCESS, 0x820, 1},
	    {325, ZEK_EC_PROCESS, 0x40, 0},    {331, ZEK_EC_PROCESS, 0x20, 24},
	    {335, ZEK_EC_PROCESS, 0x20, 20},   {354, ZEK_EC_PROCESS, 0x20, 6},
	    {355, ZEK_EC_PROCESS, 0x40, 0},    {358, ZEK_EC_PROCESS, 0x20, 3},
	    {362, ZEK_EC_IO_OTHER, 0x25, 1},   {363, ZEK_EC_IO_OTHER, 0x25, 3},
	    {365, ZEK_EC_IO_OTHER, 0x25, 4},   {367, ZEK_EC_IO_OTHER, 0x25, 2},
	};
	// The cases are independent of one another, so the checks are EXPECT and one run lists all
	// rows that differ.
	for(const auto &c : cases)
	{
		const zek_event_info &info = g_event_info[c.type];
		EXPECT_EQ(info.category, c.category) << "type " << c.type;
		EXPECT_EQ(info.flags, c.flags) << "type " << c.type;
		EXPECT_EQ(info.nparams, c.nparams) << "type " << c.type;
	}
}

// Rules that hold for every row, in contrast to the picked cases of the other tests. ASSERT is
// used where going on would make later checks meaningless or index with a bad value, and it ends
// the whole test; EXPECT is used where the remaining checks still tell something.
TEST(event_table, row_invariants)
{
	for(uint32_t type = 0; type < ZEK_EVENT_MAX; type++)
	{
		const zek_event_info &info = g_event_info[type];
		// The checks below do not name the row themselves. The trace adds the type and name to any
		// failure until the end of this iteration, for example "type 177 renameat".
		SCOPED_TRACE("type " + std::to_string(type) + " " + info.name);
		// Equality is allowed, since a row may fill all its parameter slots. A larger count would
		// make every slot in the loop below look listed, and the excess would go unseen.
		ASSERT_LE(info.nparams, ZEK_MAX_EVENT_PARAMS);
		// strnlen returns the limit itself when it meets no terminator within it, so a strictly
		// smaller result proves that the name is terminated inside its field.
		ASSERT_LT(strnlen(info.name, ZEK_MAX_NAME_LEN), ZEK_MAX_NAME_LEN);
		// Placeholder names differ after the prefix ("NA1" to "NA5" in the expected list), so only
		// the first two characters are compared. The other expected names start in lower case and
		// cannot match by accident.
		if(strncmp(info.name, "NA", 2) == 0)
		{
			// A placeholder stands in for the exit half of an event that has none, hence the odd
			// type, the unused flag and the lack of parameters. The reverse is not required: types
			// 197 and 273 have no parameters either but repeat the name of their enter event.
			EXPECT_TRUE(type % 2 == 1 && (info.flags & ZEK_EF_UNUSED));
			EXPECT_EQ(info.nparams, 0u);
		}
		else if(type % 2 == 1)
		{
			// The type is odd here, so type - 1 is at least 0 and is the enter row of the same
			// pair.
			EXPECT_STREQ(info.name, g_event_info[type - 1].name);
		}
		// Goes through all the slots and not just the listed ones, so that leftovers behind the
		// end of a parameter list are found too.
		for(uint32_t i = 0; i < ZEK_MAX_EVENT_PARAMS; i++)
		{
			const zek_param_info &param = info.params[i];
			if(i >= info.nparams)
			{
				// A named slot at or beyond nparams means that a parameter was added without
				// raising the count. Its type and info are not checked, because the rules below
				// are for listed parameters.
				EXPECT_EQ(param.name[0], '\0') << "unlisted parameter " << i;
				continue;
			}
			// The opposite mistake: nparams is larger than the number of parameters filled in, or
			// there is a gap in the list.
			ASSERT_NE(param.name[0], '\0') << "parameter " << i;
			// The rows are packed: their fields are read by value, not bound
			// to references at unaligned addresses.
			const uint32_t type = param.type;
			// The info member is read in two ways: as a pointer for flag, mode and dynamic types,
			// and as a parameter index for relative paths. The parameter type decides which
			// reading is meaningful.
			const void *const info_ptr = param.info.ptr;
			const uint32_t ninfo = param.ninfo;
			// Both bounds are exclusive: neither the "none" type nor the end marker may describe a
			// listed parameter.
			ASSERT_GT(type, ZEK_PT_NONE);
			ASSERT_LT(type, ZEK_PT_MAX);
			switch(type)
			{
			// These types print their value through a table of names, so the pointer is needed.
			// The name tables end with an entry whose name is null, as the loops over them in
			// these tests show, so no length is stored and ninfo stays 0.
			case ZEK_PT_FLAGS8:
			case ZEK_PT_FLAGS16:
			case ZEK_PT_FLAGS32:
			case ZEK_PT_ENUMFLAGS8:
			case ZEK_PT_ENUMFLAGS16:
			case ZEK_PT_ENUMFLAGS32:
			case ZEK_PT_MODE:
				EXPECT_NE(info_ptr, nullptr) << param.name;
				EXPECT_EQ(ninfo, 0u);
				break;
			// A dynamic parameter, such as "val" at position 4 of type 47, needs a table and also
			// its length, which is why ninfo has to be above zero here and zero for the flag
			// types.
			case ZEK_PT_DYNAMIC:
				EXPECT_NE(info_ptr, nullptr);
				EXPECT_GT(ninfo, 0u);
				break;
			case ZEK_PT_FSRELPATH:
			{
				// A relative path names the position of the directory descriptor it is resolved
				// against. In type 177, oldpath at position 2 goes with olddirfd at 1, and newpath
				// at 4 with newdirfd at 3. Starting the range at 1 also catches an info left at
				// zero.
				uint64_t dirfd = param.info.index;
				EXPECT_TRUE(dirfd >= 1 && dirfd <= 3) << param.name;
				// The descriptor has to come before its path in the list. The check is an ASSERT
				// because dirfd indexes the parameters on the next line, and being below i keeps
				// it inside the array.
				ASSERT_LT(dirfd, i);
				EXPECT_EQ(static_cast<uint32_t>(info.params[dirfd].type), ZEK_PT_FD)
				    << param.name;
				break;
			}
			default:
				// For the remaining types a pointer has no use, so one that is set points to a
				// wrong parameter type or a misplaced table.
				EXPECT_EQ(info_ptr, nullptr) << param.name;
			}
		}
	}
}

// Positions read by index elsewhere: the parsers, the field extractors, the
// analyzer's hooks and the suppression of threads by command name.
TEST(event_table, named_parameter_positions)
{
	// Code that reads a parameter by number silently gets its neighbour when one is inserted
	// before it, so each case ties a position to a name and a type. Positions do not carry over
	// between events: "flags" is at 2 in type 3, at 3 in type 307 and at 19 in type 293. Versions
	// of one call are listed separately where they are read, as with queuepct at position 2 of the
	// accept exits 27, 57, 247 and 249.
	struct
	{
		uint16_t type;
		uint32_t index;
		const char *name;
		// Checked besides the name because equal names can have different types: "res" is an error
		// number in type 5, a process id in type 275 and a descriptor in type 363. A reader that
		// assumes the wrong one would misread the value.
		uint32_t ptype;
	} const cases[] = {
	    {0, 0, "ID", ZEK_PT_SYSCALLID},
	    {1, 0, "ID", ZEK_PT_SYSCALLID},
	    {0, 1, "nativeID", ZEK_PT_UINT16},
	    {3, 0, "fd", ZEK_PT_FD},
	    {3, 1, "name", ZEK_PT_FSPATH},
	    {3, 2, "flags", ZEK_PT_FLAGS32},
	    {3, 3, "mode", ZEK_PT_UINT32},
	    {3, 4, "dev", ZEK_PT_UINT32},
	    {2, 0, "name", ZEK_PT_FSPATH},
	    {2, 1, "flags", ZEK_PT_FLAGS32},
	    {5, 0, "res", ZEK_PT_ERRNO},
	    {4, 0, "fd", ZEK_PT_FD},
	    {7, 0, "res", ZEK_PT_ERRNO},
	    {7, 1, "data", ZEK_PT_BYTEBUF},
	    {9, 1, "data", ZEK_PT_BYTEBUF},
	    {18, 0, "domain", ZEK_PT_ENUMFLAGS32},
	    {18, 1, "type", ZEK_PT_UINT32},
	    {18, 2, "proto", ZEK_PT_UINT32},
	    {19, 0, "fd", ZEK_PT_FD},
	    {21, 1, "addr", ZEK_PT_SOCKADDR},
	    {22, 1, "addr", ZEK_PT_SOCKADDR},
	    {23, 0, "res", ZEK_PT_ERRNO},
	    {23, 1, "tuple", ZEK_PT_SOCKTUPLE},
	    {27, 0, "fd", ZEK_PT_FD},
	    {27, 1, "tuple", ZEK_PT_SOCKTUPLE},
	    {27, 2, "queuepct", ZEK_PT_UINT8},
	    {57, 2, "queuepct", ZEK_PT_UINT8},
	    {247, 2, "queuepct", ZEK_PT_UINT8},
	    {249, 2, "queuepct", ZEK_PT_UINT8},
	    {30, 0, "fd", ZEK_PT_FD},
	    {30, 2, "tuple", ZEK_PT_SOCKTUPLE},
	    {31, 1, "data", ZEK_PT_BYTEBUF},
	    {33, 1, "data", ZEK_PT_BYTEBUF},
	    {35, 1, "data", ZEK_PT_BYTEBUF},
	    {35, 2, "tuple", ZEK_PT_SOCKTUPLE},
	    {43, 1, "fd1", ZEK_PT_FD},
	    {43, 2, "fd2", ZEK_PT_FD},
	    {43, 3, "source", ZEK_PT_UINT64},
	    {43, 4, "peer", ZEK_PT_UINT64},
	    {47, 1, "fd", ZEK_PT_FD},
	    {47, 2, "level", ZEK_PT_ENUMFLAGS8},
	    {47, 3, "optname", ZEK_PT_ENUMFLAGS8},
	    {47, 4, "val", ZEK_PT_DYNAMIC},
	    {48, 2, "tuple", ZEK_PT_SOCKTUPLE},
	    {49, 1, "data", ZEK_PT_BYTEBUF},
	    {53, 2, "data", ZEK_PT_BYTEBUF},
	    {53, 3, "tuple", ZEK_PT_SOCKTUPLE},
	    {59, 1, "name", ZEK_PT_FSPATH},
	    {59, 2, "mode", ZEK_PT_UINT32},
	    {59, 3, "dev", ZEK_PT_UINT32},
	    {61, 1, "fd1", ZEK_PT_FD},
	    {61, 2, "fd2", ZEK_PT_FD},
	    {61, 3, "ino", ZEK_PT_UINT64},
	    {80, 0, "fds", ZEK_PT_FDLIST},
	    {81, 1, "fds", ZEK_PT_FDLIST},
	    {254, 0, "fds", ZEK_PT_FDLIST},
	    {255, 1, "fds", ZEK_PT_FDLIST},
	    {93, 1, "path", ZEK_PT_CHARBUF},
	    {95, 1, "path", ZEK_PT_CHARBUF},
	    {102, 0, "dirfd", ZEK_PT_FD},
	    {102, 1, "name", ZEK_PT_FSPATH},
	    {102, 2, "flags", ZEK_PT_FLAGS32},
	    {102, 3, "mode", ZEK_PT_UINT32},
	    {106, 0, "olddir", ZEK_PT_FD},
	    {106, 1, "oldpath", ZEK_PT_CHARBUF},
	    {106, 2, "newdir", ZEK_PT_FD},
	    {106, 3, "newpath", ZEK_PT_CHARBUF},
	    {110, 0, "dirfd", ZEK_PT_FD},
	    {110, 1, "name", ZEK_PT_CHARBUF},
	    {117, 2, "data", ZEK_PT_BYTEBUF},
	    {121, 2, "data", ZEK_PT_BYTEBUF},
	    {123, 1, "data", ZEK_PT_BYTEBUF},
	    {140, 0, "resource", ZEK_PT_ENUMFLAGS8},
	    {141, 1, "cur", ZEK_PT_INT64},
	    {144, 0, "pid", ZEK_PT_PID},
	    {144, 1, "resource", ZEK_PT_ENUMFLAGS8},
	    {145, 1, "newcur", ZEK_PT_INT64},
	    {146, 0, "next", ZEK_PT_PID},
	    {152, 0, "next", ZEK_PT_PID},
	    {152, 1, "pgft_maj", ZEK_PT_UINT64},
	    {152, 2, "pgft_min", ZEK_PT_UINT64},
	    {152, 3, "vm_size", ZEK_PT_UINT32},
	    {152, 5, "vm_swap", ZEK_PT_UINT32},
	    {148, 0, "ratio", ZEK_PT_UINT32},
	    {149, 0, "ratio", ZEK_PT_UINT32},
	    {150, 1, "cmd", ZEK_PT_ENUMFLAGS8},
	    {159, 1, "vm_size", ZEK_PT_UINT32},
	    {165, 3, "vm_swap", ZEK_PT_UINT32},
	    {13, 1, "exe", ZEK_PT_CHARBUF},
	    {13, 7, "fdlimit", ZEK_PT_UINT64},
	    {15, 8, "flags", ZEK_PT_FLAGS32},
	    {15, 9, "uid", ZEK_PT_UINT32},
	    {15, 10, "gid", ZEK_PT_UINT32},
	    {157, 13, "flags", ZEK_PT_FLAGS32},
	    {157, 14, "uid", ZEK_PT_UINT32},
	    {183, 15, "gid", ZEK_PT_UINT32},
	    {173, 13, "env", ZEK_PT_BYTEBUF},
	    {215, 13, "comm", ZEK_PT_CHARBUF},
	    {215, 14, "env", ZEK_PT_BYTEBUF},
	    {217, 13, "comm", ZEK_PT_CHARBUF},
	    {217, 14, "flags", ZEK_PT_FLAGS32},
	    {221, 16, "gid", ZEK_PT_UINT32},
	    {223, 4, "pid", ZEK_PT_PID},
	    {223, 5, "ptid", ZEK_PT_PID},
	    {223, 13, "comm", ZEK_PT_CHARBUF},
	    {223, 14, "cgroups", ZEK_PT_BYTEBUF},
	    {223, 15, "flags", ZEK_PT_FLAGS32},
	    {223, 18, "vtid", ZEK_PT_PID},
	    {223, 19, "vpid", ZEK_PT_PID},
	    {225, 13, "comm", ZEK_PT_CHARBUF},
	    {227, 5, "ptid", ZEK_PT_PID},
	    {335, 5, "ptid", ZEK_PT_PID},
	    {335, 13, "comm", ZEK_PT_CHARBUF},
	    {231, 14, "cgroups", ZEK_PT_BYTEBUF},
	    {231, 15, "env", ZEK_PT_BYTEBUF},
	    {283, 16, "tty", ZEK_PT_INT32},
	    {289, 17, "pgid", ZEK_PT_PID},
	    {289, 18, "loginuid", ZEK_PT_INT32},
	    {293, 5, "ptid", ZEK_PT_PID},
	    {293, 13, "comm", ZEK_PT_CHARBUF},
	    {293, 15, "env", ZEK_PT_BYTEBUF},
	    {293, 17, "pgid", ZEK_PT_PID},
	    {293, 19, "flags", ZEK_PT_FLAGS32},
	    {293, 22, "cap_effective", ZEK_PT_UINT64},
	    {293, 23, "uid", ZEK_PT_INT32},
	    {292, 0, "filename", ZEK_PT_FSPATH},
	    {288, 0, "filename", ZEK_PT_FSPATH},
	    {331, 5, "ptid", ZEK_PT_PID},
	    {331, 13, "comm", ZEK_PT_CHARBUF},
	    {330, 0, "dirfd", ZEK_PT_FD},
	    {330, 1, "pathname", ZEK_PT_FSPATH},
	    {330, 2, "flags", ZEK_PT_FLAGS32},
	    {177, 1, "olddirfd", ZEK_PT_FD},
	    {177, 2, "oldpath", ZEK_PT_FSRELPATH},
	    {177, 3, "newdirfd", ZEK_PT_FD},
	    {177, 4, "newpath", ZEK_PT_FSRELPATH},
	    {319, 4, "newpath", ZEK_PT_FSRELPATH},
	    {181, 2, "linkdirfd", ZEK_PT_FD},
	    {181, 3, "linkpath", ZEK_PT_FSRELPATH},
	    {189, 0, "res", ZEK_PT_ERRNO},
	    {188, 1, "in_fd", ZEK_PT_FD},
	    {192, 1, "euid", ZEK_PT_UID},
	    {194, 1, "egid", ZEK_PT_GID},
	    {198, 0, "uid", ZEK_PT_UID},
	    {200, 0, "gid", ZEK_PT_GID},
	    {234, 0, "cpu_usr", ZEK_PT_UINT64},
	    {240, 1, "nstype", ZEK_PT_FLAGS32},
	    {284, 0, "flags", ZEK_PT_FLAGS32},
	    {244, 0, "cpu", ZEK_PT_UINT32},
	    {267, 1, "path", ZEK_PT_FSPATH},
	    {275, 0, "res", ZEK_PT_PID},
	    {272, 0, "json", ZEK_PT_CHARBUF},
	    {324, 0, "json", ZEK_PT_CHARBUF},
	    {260, 0, "json", ZEK_PT_CHARBUF},
	    {268, 0, "id", ZEK_PT_INT64},
	    {268, 1, "tags", ZEK_PT_CHARBUFARRAY},
	    {268, 2, "args", ZEK_PT_CHARBUF_PAIR_ARRAY},
	    {286, 2, "description", ZEK_PT_CHARBUF},
	    {303, 1, "dirfd", ZEK_PT_FD},
	    {303, 2, "name", ZEK_PT_FSRELPATH},
	    {305, 1, "dirfd", ZEK_PT_FD},
	    {305, 2, "path", ZEK_PT_FSRELPATH},
	    {307, 0, "fd", ZEK_PT_FD},
	    {307, 1, "dirfd", ZEK_PT_FD},
	    {307, 2, "name", ZEK_PT_FSRELPATH},
	    {307, 3, "flags", ZEK_PT_FLAGS32},
	    {307, 4, "mode", ZEK_PT_UINT32},
	    {307, 5, "dev", ZEK_PT_UINT32},
	    {306, 0, "dirfd", ZEK_PT_FD},
	    {306, 1, "name", ZEK_PT_FSPATH},
	    {306, 2, "flags", ZEK_PT_FLAGS32},
	    {311, 1, "olddir", ZEK_PT_FD},
	    {311, 2, "oldpath", ZEK_PT_FSRELPATH},
	    {311, 3, "newdir", ZEK_PT_FD},
	    {311, 4, "newpath", ZEK_PT_FSRELPATH},
	    {313, 1, "dirfd", ZEK_PT_FD},
	    {313, 2, "filename", ZEK_PT_FSRELPATH},
	    {322, 0, "plugin ID", ZEK_PT_UINT32},
	    {322, 1, "event_data", ZEK_PT_BYTEBUF},
	    {326, 0, "dirfd", ZEK_PT_FD},
	    {326, 1, "name", ZEK_PT_FSPATH},
	    {326, 2, "flags", ZEK_PT_FLAGS32},
	    {327, 1, "dirfd", ZEK_PT_FD},
	    {327, 2, "name", ZEK_PT_FSRELPATH},
	    {327, 3, "flags", ZEK_PT_FLAGS32},
	    {327, 4, "mode", ZEK_PT_UINT32},
	    {333, 1, "fdout", ZEK_PT_FD},
	    {337, 0, "fd", ZEK_PT_FD},
	    {337, 2, "flags", ZEK_PT_FLAGS32},
	    {337, 3, "path", ZEK_PT_FSPATH},
	    {353, 1, "cap_inheritable", ZEK_PT_UINT64},
	    {353, 2, "cap_permitted", ZEK_PT_UINT64},
	    {353, 3, "cap_effective", ZEK_PT_UINT64},
	    {354, 0, "uid", ZEK_PT_UINT32},
	    {354, 1, "gid", ZEK_PT_UINT32},
	    {354, 5, "container_id", ZEK_PT_CHARBUF},
	    {356, 5, "container_id", ZEK_PT_CHARBUF},
	    {358, 0, "gid", ZEK_PT_UINT32},
	    {358, 2, "container_id", ZEK_PT_CHARBUF},
	    {360, 2, "container_id", ZEK_PT_CHARBUF},
	    {363, 0, "res", ZEK_PT_FD},
	    {365, 3, "flags", ZEK_PT_FLAGS32},
	    {362, 0, "fd", ZEK_PT_FD},
	    {290, 2, "error", ZEK_PT_FLAGS32},
	    {196, 0, "event_type", ZEK_PT_UINT32},
	};
	for(const auto &c : cases)
	{
		const zek_event_info &info = g_event_info[c.type];
		// Comes first because the index is used on the row right after it. The highest position in
		// the cases is 23 in type 293, which has 24 parameters. A failure ends the test, so the
		// cases after it are not examined in that run.
		ASSERT_LT(c.index, info.nparams) << "type " << c.type << " " << c.name;
		EXPECT_STREQ(info.params[c.index].name, c.name)
		    << "type " << c.type << " parameter " << c.index;
		// The cast produces a plain value, so no reference is bound to a field of the packed row.
		EXPECT_EQ(static_cast<uint32_t>(info.params[c.index].type), c.ptype)
		    << "type " << c.type << " " << c.name;
	}
}

// Several of these tables hold an encoding of their own and not the kernel's numbers. O_RDONLY is
// 0x1 here but 0 in the Linux headers, and F_DUPFD is 1 but 0 there. A raw system call argument
// therefore has to be translated before it is looked up in such a table.
TEST(event_table, flag_tables_use_the_table_encodings)
{
	struct
	{
		const zek_name_value *table;
		const char *name;
		uint32_t value;
		// Number of named entries in the whole table, without the terminating one. Cases for the
		// same table repeat the same number, so adding a name to zek_open_flags means changing 16
		// in all five of its cases.
		uint32_t entries;
	} const cases[] = {
	    {zek_open_flags, "O_RDONLY", 0x1, 16},
	    {zek_open_flags, "O_DIRECTORY", 0x400, 16},
	    {zek_open_flags, "O_CLOEXEC", 0x1000, 16},
	    {zek_open_flags, "O_TMPFILE", 0x2000, 16},
	    {zek_open_flags, "O_APPEND", 0x8, 16},
	    {zek_clone_flags, "CLONE_THREAD", 0x2000, 26},
	    {zek_clone_flags, "CLOSED", 0x40000, 26},
	    {zek_clone_flags, "CLONE_NEWUSER", 0x100000, 26},
	    {zek_fcntl_commands, "F_DUPFD", 1, 28},
	    {zek_fcntl_commands, "F_DUPFD_CLOEXEC", 26, 28},
	    {zek_rlimit_resources, "RLIMIT_NOFILE", 7, 17},
	    {zek_rlimit_resources, "RLIMIT_UNKNOWN", 255, 17},
	    {zek_execveat_flags, "AT_EMPTY_PATH", 0x1, 2},
	    {zek_socket_families, "AF_NETLINK", 16, 40},
	    {zek_sockopt_levels, "SOL_SOCKET", 1, 3},
	    {zek_sockopt_names, "SO_ERROR", 4, 54},
	    {zek_page_fault_errors, "USER_FAULT", 16, 8},
	    {zek_file_modes, "S_ISUID", 04000, 12},
	    {zek_ptrace_requests, "PTRACE_ATTACH", 16, 39},
	    {zek_io_uring_register_opcodes, "IORING_REGISTER_FILES", 2, 22},
	    {zek_mount_flags, "BIND", 1 << 12, 28},
	    {zek_futex_operations, "FUTEX_WAKE", 1, 15},
	    {zek_flock_operations, "LOCK_NONE", 0, 5},
	    {zek_io_uring_setup_features, "IORING_FEAT_NODROP", 2, 11},
	};
	for(const auto &c : cases)
	{
		uint32_t entries = 0;
		bool found = false;
		// The entry with a null name ends the table; without it the walk would run past the array.
		for(const zek_name_value *entry = c.table; entry->name != nullptr; entry++)
		{
			// The loop does not stop at a match, because it also counts the entries. As a result,
			// a name that appears twice has its value checked both times.
			entries++;
			if(strcmp(entry->name, c.name) == 0)
			{
				found = true;
				EXPECT_EQ(entry->value, c.value) << c.name;
			}
		}
		// The value is compared only when the name is met, so without this check a name that had
		// disappeared from the table would pass unnoticed.
		EXPECT_TRUE(found) << c.name;
		EXPECT_EQ(entries, c.entries) << c.name;
	}
}
