// The system-call tables: counts per flag, the derived pair and routing
// tables, and the names of the internal system-call codes.
#include <set>
#include <string>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include "events/zek_event_info.h"

namespace
{

// clang-format off
const char* const k_syscall_names[ZEK_SYSCALL_MAX] = {
	"<unknown>", "restart_syscall", "exit", "read", "write", "open", "close", "creat",
	"link", "unlink", "chdir", "time", "mknod", "chmod", "stat", "lseek",
	"getpid", "mount", "ptrace", "alarm", "fstat", "pause", "utime", "access",
	"sync", "kill", "rename", "mkdir", "rmdir", "dup", "pipe", "times",
	"brk", "acct", "ioctl", "fcntl", "setpgid", "umask", "chroot", "ustat",
	"dup2", "getppid", "getpgrp", "setsid", "sethostname", "setrlimit", "getrusage", "gettimeofday",
	"settimeofday", "symlink", "lstat", "readlink", "uselib", "swapon", "reboot", "mmap",
	"munmap", "truncate", "ftruncate", "fchmod", "getpriority", "setpriority", "statfs", "fstatfs",
	"syslog", "setitimer", "getitimer", "uname", "vhangup", "wait4", "swapoff", "sysinfo",
	"fsync", "setdomainname", "adjtimex", "mprotect", "init_module", "delete_module", "quotactl", "getpgid",
	"fchdir", "sysfs", "personality", "getdents", "select", "flock", "msync", "readv",
	"writev", "getsid", "fdatasync", "mlock", "munlock", "mlockall", "munlockall", "sched_setparam",
	"sched_getparam", "sched_setscheduler", "sched_getscheduler", "sched_yield", "sched_get_priority_max", "sched_get_priority_min", "sched_rr_get_interval", "nanosleep",
	"mremap", "poll", "prctl", "rt_sigaction", "rt_sigprocmask", "rt_sigpending", "rt_sigtimedwait", "rt_sigqueueinfo",
	"rt_sigsuspend", "getcwd", "capget", "capset", "sendfile", "getrlimit", "lchown", "getuid",
	"getgid", "geteuid", "getegid", "setreuid", "setregid", "getgroups", "setgroups", "fchown",
	"setresuid", "getresuid", "setresgid", "getresgid", "chown", "setuid", "setgid", "setfsuid",
	"setfsgid", "pivot_root", "mincore", "madvise", "gettid", "setxattr", "lsetxattr", "fsetxattr",
	"getxattr", "lgetxattr", "fgetxattr", "listxattr", "llistxattr", "flistxattr", "removexattr", "lremovexattr",
	"fremovexattr", "tkill", "futex", "sched_setaffinity", "sched_getaffinity", "set_thread_area", "get_thread_area", "io_setup",
	"io_destroy", "io_getevents", "io_submit", "io_cancel", "exit_group", "epoll_create", "epoll_ctl", "epoll_wait",
	"remap_file_pages", "set_tid_address", "timer_create", "timer_settime", "timer_gettime", "timer_getoverrun", "timer_delete", "clock_settime",
	"clock_gettime", "clock_getres", "clock_nanosleep", "tgkill", "utimes", "mq_open", "mq_unlink", "mq_timedsend",
	"mq_timedreceive", "mq_notify", "mq_getsetattr", "kexec_load", "waitid", "add_key", "request_key", "keyctl",
	"ioprio_set", "ioprio_get", "inotify_init", "inotify_add_watch", "inotify_rm_watch", "openat", "mkdirat", "mknodat",
	"fchownat", "futimesat", "unlinkat", "renameat", "linkat", "symlinkat", "readlinkat", "fchmodat",
	"faccessat", "pselect6", "ppoll", "unshare", "set_robust_list", "get_robust_list", "splice", "tee",
	"vmsplice", "getcpu", "epoll_pwait", "utimensat", "signalfd", "timerfd_create", "eventfd", "timerfd_settime",
	"timerfd_gettime", "signalfd4", "eventfd2", "epoll_create1", "dup3", "pipe2", "inotify_init1", "preadv",
	"pwritev", "rt_tgsigqueueinfo", "perf_event_open", "fanotify_init", "prlimit64", "clock_adjtime", "syncfs", "setns",
	"getdents64", "socket", "bind", "connect", "listen", "accept", "getsockname", "getpeername",
	"socketpair", "sendto", "recvfrom", "shutdown", "setsockopt", "getsockopt", "sendmsg", "sendmmsg",
	"recvmsg", "recvmmsg", "accept4", "semop", "semget", "semctl", "msgsnd", "msgrcv",
	"msgget", "msgctl", "shmdt", "shmget", "shmctl", "statfs64", "fstatfs64", "fstatat64",
	"sendfile64", "ugetrlimit", "bdflush", "sigprocmask", "ipc", "socketcall", "stat64", "lstat64",
	"fstat64", "fcntl64", "mmap2", "newselect", "sgetmask", "ssetmask", "sigpending", "olduname",
	"umount", "signal", "nice", "stime", "llseek", "waitpid", "pread64", "pwrite64",
	"arch_prctl", "shmat", "sigreturn", "fallocate", "newfstatat", "process_vm_readv", "process_vm_writev", "fork",
	"vfork", "setuid", "getuid", "setgid", "geteuid", "getgid", "setresuid", "setresgid",
	"getresuid", "getresgid", "finit_module", "bpf", "seccomp", "sigaltstack", "getrandom", "fadvise64",
	"renameat2", "userfaultfd", "openat2", "umount2", "execve", "execveat", "copy_file_range", "clone",
	"clone3", "open_by_handle_at", "io_uring_setup", "io_uring_enter", "io_uring_register",
};
// clang-format on

uint32_t numbers_with_flag(uint32_t flag)
{
	uint32_t count = 0;
	for(const zek_syscall_evt_pair &entry : g_syscall_table)
	{
		count += (entry.flags & flag) != 0;
	}
	return count;
}

} // namespace

TEST(syscall_tables, flag_counts)
{
	EXPECT_EQ(numbers_with_flag(ZEK_UF_USED), 132u);
	EXPECT_EQ(numbers_with_flag(ZEK_UF_NEVER_DROP), 29u);
	EXPECT_EQ(numbers_with_flag(ZEK_UF_DRIVER_HINT), 38u);
	EXPECT_EQ(numbers_with_flag(ZEK_UF_SIMPLEDRIVER_KEEP), 14u);
	uint32_t routed = 0;
	for(int32_t code : g_syscall_code_routing_table)
	{
		ASSERT_GE(code, 0);
		ASSERT_LT(code, static_cast<int32_t>(ZEK_SYSCALL_MAX));
		routed += code != 0;
	}
	EXPECT_EQ(routed, 284u);
	uint32_t skippable = 0;
	for(const zek_syscall_info &info : g_syscall_info_table)
	{
		EXPECT_TRUE(info.flags == 0 || info.flags == ZEK_EF_SIMPLE_CONSUMER_SKIP);
		skippable += info.flags != 0;
	}
	EXPECT_EQ(skippable, 168u);
}

TEST(syscall_tables, info_names_by_code)
{
	EXPECT_EQ(morv_get_syscall_info_table(), g_syscall_info_table);
	for(uint32_t code = 0; code < ZEK_SYSCALL_MAX; code++)
	{
		EXPECT_STREQ(g_syscall_info_table[code].name, k_syscall_names[code])
		    << "code " << code;
	}
}

TEST(syscall_tables, pairs_point_into_the_event_table)
{
	for(uint32_t number = 0; number < ZEK_SYSCALL_TABLE_SIZE; number++)
	{
		const zek_syscall_evt_pair &entry = g_syscall_table[number];
		SCOPED_TRACE("number " + std::to_string(number));
		if(entry.flags == 0)
		{
			EXPECT_EQ(entry.enter_event_type, 0u);
			EXPECT_EQ(entry.exit_event_type, 0u);
			continue;
		}
		ASSERT_LT(entry.exit_event_type, ZEK_EVENT_MAX);
		EXPECT_EQ(entry.enter_event_type % 2, 0u);
		EXPECT_EQ(entry.exit_event_type, entry.enter_event_type + 1);
		EXPECT_EQ(entry.enter_event_type != 0, (entry.flags & ZEK_UF_USED) != 0);
		EXPECT_EQ(g_event_info[entry.enter_event_type].flags & ZEK_EF_OLD_VERSION, 0u)
		    << "drivers produce the newest layout";
	}
	struct
	{
		uint32_t number;
		uint32_t enter;
		const char *code_name;
	} const cases[] = {
	    {0, 6, "read"},         {2, 2, "open"},
	    {3, 4, "close"},        {17, 112, "pread64"},
	    {43, 246, "accept"},    {56, 222, "clone"},
	    {57, 224, "fork"},      {58, 226, "vfork"},
	    {59, 292, "execve"},    {257, 306, "openat"},
	    {288, 248, "accept4"},  {292, 364, "dup3"},
	    {322, 330, "execveat"}, {326, 332, "copy_file_range"},
	    {435, 334, "clone3"},   {437, 326, "openat2"},
	    {166, 258, "umount2"},  {302, 144, "prlimit64"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(g_syscall_table[c.number].enter_event_type, c.enter) << c.code_name;
		int32_t code = g_syscall_code_routing_table[c.number];
		EXPECT_STREQ(g_syscall_info_table[code].name, c.code_name);
	}
}

// The flags of the numbers the table names, by their x86-64 numbers.
TEST(syscall_tables, named_numbers_carry_their_flags)
{
	const std::set<long> never_dropped = {
	    SYS_open,      SYS_close,          SYS_pipe,          SYS_dup,          SYS_dup2,
	    SYS_socket,    SYS_bind,           SYS_socketpair,    SYS_clone,        SYS_fork,
	    SYS_vfork,     SYS_execve,         SYS_chdir,         SYS_fchdir,       SYS_creat,
	    SYS_getrlimit, SYS_setrlimit,      SYS_chroot,        SYS_inotify_init, SYS_openat,
	    SYS_signalfd,  SYS_timerfd_create, SYS_eventfd,       SYS_signalfd4,    SYS_eventfd2,
	    SYS_dup3,      SYS_pipe2,          SYS_inotify_init1, SYS_prlimit64,
	};
	const std::set<long> simple_kept = {
	    SYS_close, SYS_dup,   SYS_dup2,   SYS_socket, SYS_connect, SYS_accept,  SYS_clone,
	    SYS_fork,  SYS_vfork, SYS_execve, SYS_chdir,  SYS_fchdir,  SYS_accept4, SYS_dup3,
	};
	const long hinted[] = {SYS_stat,      SYS_fstat,  SYS_lstat,     SYS_poll,  SYS_lseek,
	                       SYS_mmap,      SYS_munmap, SYS_brk,       SYS_ioctl, SYS_select,
	                       SYS_nanosleep, SYS_futex,  SYS_epoll_wait};
	ASSERT_EQ(never_dropped.size(), 29u);
	ASSERT_EQ(simple_kept.size(), 14u);
	for(long n = 0; n < static_cast<long>(ZEK_SYSCALL_TABLE_SIZE); n++)
	{
		SCOPED_TRACE("number " + std::to_string(n));
		const uint32_t flags = g_syscall_table[n].flags;
		EXPECT_EQ((flags & ZEK_UF_NEVER_DROP) != 0, never_dropped.count(n) == 1);
		EXPECT_EQ((flags & ZEK_UF_SIMPLEDRIVER_KEEP) != 0, simple_kept.count(n) == 1);
	}
	for(long n : hinted)
	{
		EXPECT_NE(g_syscall_table[n].flags & ZEK_UF_DRIVER_HINT, 0u) << "number " << n;
	}
}
