#include "events/zek_fillers.h"

#include <cstring>

// clang-format off
const char* const g_zek_filler_names[ZEK_FILLER_MAX] = {
	"sys_autofill", "sys_generic", "sys_empty", "sys_single", "sys_single_x", "sys_open_e",
	"sys_open_x", "sys_read_x", "sys_write_x", "sys_execve_e", "proc_startupdate",
	"proc_startupdate_2", "proc_startupdate_3", "sys_socketpair_x", "sys_setsockopt_x",
	"sys_getsockopt_x", "sys_connect_x", "sys_accept4_e", "sys_accept_x", "sys_send_e", "sys_send_x",
	"sys_sendto_e", "sys_sendmsg_e", "sys_sendmsg_x", "sys_recv_x", "sys_recvfrom_x", "sys_recvmsg_x",
	"sys_recvmsg_x_2", "sys_shutdown_e", "sys_creat_e", "sys_creat_x", "sys_pipe_x", "sys_eventfd_e",
	"sys_futex_e", "sys_lseek_e", "sys_llseek_e", "sys_socket_bind_x", "sys_poll_e", "sys_poll_x",
	"sys_pread64_e", "sys_preadv64_e", "sys_writev_e", "sys_pwrite64_e", "sys_readv_preadv_x",
	"sys_writev_pwritev_x", "sys_pwritev_e", "sys_nanosleep_e", "sys_getrlimit_setrlimit_e",
	"sys_getrlimit_setrlrimit_x", "sys_prlimit_e", "sys_prlimit_x", "sched_switch_e", "sched_drop",
	"sys_fcntl_e", "sys_ptrace_e", "sys_ptrace_x", "sys_mmap_e", "sys_brk_munmap_mmap_x",
	"sys_renameat_x", "sys_renameat2_x", "sys_symlinkat_x", "sys_procexit_e", "sys_sendfile_e",
	"sys_sendfile_x", "sys_quotactl_e", "sys_quotactl_x", "sys_morvevent_e",
	"sys_getresuid_and_gid_x", "sys_signaldeliver_e", "sys_pagefault_e", "sys_setns_e",
	"sys_unshare_e", "sys_flock_e", "cpu_hotplug_e", "sys_semop_x", "sys_semget_e", "sys_semctl_e",
	"sys_ppoll_e", "sys_mount_e", "sys_access_e", "sys_socket_x", "sys_bpf_x", "sys_unlinkat_x",
	"sys_fchmodat_x", "sys_chmod_x", "sys_fchmod_x", "sys_mkdirat_x", "sys_openat_e", "sys_openat_x",
	"sys_openat2_e", "sys_openat2_x", "sys_linkat_x", "sys_mprotect_e", "sys_mprotect_x",
	"sys_execveat_e", "execve_family_flags", "sys_copy_file_range_e", "sys_copy_file_range_x",
	"sys_connect_e", "sys_open_by_handle_at_x", "sys_io_uring_setup_x", "sys_io_uring_enter_x",
	"sys_io_uring_register_x", "sys_mlock_x", "sys_munlock_x", "sys_mlockall_x", "sys_munlockall_x",
	"sys_capset_x", "sys_dup2_e", "sys_dup2_x", "sys_dup3_e", "sys_dup3_x", "sys_dup_e", "sys_dup_x",
	"sched_prog_exec", "sched_prog_exec_2", "sched_prog_exec_3", "sched_prog_exec_4",
	"sched_prog_fork", "sched_prog_fork_2", "sched_prog_fork_3", "terminate_filler",
};
// clang-format on

namespace
{

struct filler_row
{
	uint32_t event_type;
	zek_filler_id filler;
};

// Event types served by a filler of their own; every other type is filled
// automatically (sys_autofill).
// clang-format off
constexpr filler_row k_fillers[] = {
	{0, ZEK_FILLER_SYS_GENERIC},
	{1, ZEK_FILLER_SYS_GENERIC},
	{2, ZEK_FILLER_SYS_OPEN_E},
	{3, ZEK_FILLER_SYS_OPEN_X},
	{4, ZEK_FILLER_SYS_SINGLE},
	{5, ZEK_FILLER_SYS_SINGLE_X},
	{7, ZEK_FILLER_SYS_READ_X},
	{9, ZEK_FILLER_SYS_WRITE_X},
	{19, ZEK_FILLER_SYS_SOCKET_X},
	{21, ZEK_FILLER_SYS_SOCKET_BIND_X},
	{22, ZEK_FILLER_SYS_CONNECT_E},
	{23, ZEK_FILLER_SYS_CONNECT_X},
	{28, ZEK_FILLER_SYS_SEND_E},
	{29, ZEK_FILLER_SYS_SEND_X},
	{30, ZEK_FILLER_SYS_SENDTO_E},
	{31, ZEK_FILLER_SYS_SEND_X},
	{33, ZEK_FILLER_SYS_RECV_X},
	{35, ZEK_FILLER_SYS_RECVFROM_X},
	{36, ZEK_FILLER_SYS_SHUTDOWN_E},
	{43, ZEK_FILLER_SYS_SOCKETPAIR_X},
	{45, ZEK_FILLER_SYS_SETSOCKOPT_X},
	{47, ZEK_FILLER_SYS_GETSOCKOPT_X},
	{48, ZEK_FILLER_SYS_SENDMSG_E},
	{49, ZEK_FILLER_SYS_SENDMSG_X},
	{53, ZEK_FILLER_SYS_RECVMSG_X},
	{58, ZEK_FILLER_SYS_CREAT_E},
	{59, ZEK_FILLER_SYS_CREAT_X},
	{61, ZEK_FILLER_SYS_PIPE_X},
	{62, ZEK_FILLER_SYS_EVENTFD_E},
	{64, ZEK_FILLER_SYS_FUTEX_E},
	{80, ZEK_FILLER_SYS_POLL_E},
	{81, ZEK_FILLER_SYS_POLL_X},
	{86, ZEK_FILLER_SYS_LSEEK_E},
	{88, ZEK_FILLER_SYS_LLSEEK_E},
	{112, ZEK_FILLER_SYS_PREAD64_E},
	{113, ZEK_FILLER_SYS_READ_X},
	{114, ZEK_FILLER_SYS_PWRITE64_E},
	{115, ZEK_FILLER_SYS_WRITE_X},
	{117, ZEK_FILLER_SYS_READV_PREADV_X},
	{118, ZEK_FILLER_SYS_WRITEV_E},
	{119, ZEK_FILLER_SYS_WRITEV_PWRITEV_X},
	{120, ZEK_FILLER_SYS_PREADV64_E},
	{121, ZEK_FILLER_SYS_READV_PREADV_X},
	{122, ZEK_FILLER_SYS_PWRITEV_E},
	{123, ZEK_FILLER_SYS_WRITEV_PWRITEV_X},
	{134, ZEK_FILLER_SYS_NANOSLEEP_E},
	{140, ZEK_FILLER_SYS_GETRLIMIT_SETRLIMIT_E},
	{141, ZEK_FILLER_SYS_GETRLIMIT_SETRLRIMIT_X},
	{142, ZEK_FILLER_SYS_GETRLIMIT_SETRLIMIT_E},
	{143, ZEK_FILLER_SYS_GETRLIMIT_SETRLRIMIT_X},
	{144, ZEK_FILLER_SYS_PRLIMIT_E},
	{145, ZEK_FILLER_SYS_PRLIMIT_X},
	{148, ZEK_FILLER_SCHED_DROP},
	{149, ZEK_FILLER_SCHED_DROP},
	{150, ZEK_FILLER_SYS_FCNTL_E},
	{152, ZEK_FILLER_SCHED_SWITCH_E},
	{159, ZEK_FILLER_SYS_BRK_MUNMAP_MMAP_X},
	{160, ZEK_FILLER_SYS_MMAP_E},
	{161, ZEK_FILLER_SYS_BRK_MUNMAP_MMAP_X},
	{162, ZEK_FILLER_SYS_MMAP_E},
	{163, ZEK_FILLER_SYS_BRK_MUNMAP_MMAP_X},
	{165, ZEK_FILLER_SYS_BRK_MUNMAP_MMAP_X},
	{168, ZEK_FILLER_SYS_PTRACE_E},
	{169, ZEK_FILLER_SYS_PTRACE_X},
	{177, ZEK_FILLER_SYS_RENAMEAT_X},
	{181, ZEK_FILLER_SYS_SYMLINKAT_X},
	{186, ZEK_FILLER_SYS_PROCEXIT_E},
	{188, ZEK_FILLER_SYS_SENDFILE_E},
	{189, ZEK_FILLER_SYS_SENDFILE_X},
	{190, ZEK_FILLER_SYS_QUOTACTL_E},
	{191, ZEK_FILLER_SYS_QUOTACTL_X},
	{196, ZEK_FILLER_SYS_MORVEVENT_E},
	{211, ZEK_FILLER_SYS_GETRESUID_AND_GID_X},
	{213, ZEK_FILLER_SYS_GETRESUID_AND_GID_X},
	{223, ZEK_FILLER_PROC_STARTUPDATE},
	{225, ZEK_FILLER_PROC_STARTUPDATE},
	{227, ZEK_FILLER_PROC_STARTUPDATE},
	{232, ZEK_FILLER_SYS_SIGNALDELIVER_E},
	{240, ZEK_FILLER_SYS_SETNS_E},
	{242, ZEK_FILLER_SYS_FLOCK_E},
	{244, ZEK_FILLER_CPU_HOTPLUG_E},
	{247, ZEK_FILLER_SYS_ACCEPT_X},
	{248, ZEK_FILLER_SYS_ACCEPT4_E},
	{249, ZEK_FILLER_SYS_ACCEPT_X},
	{251, ZEK_FILLER_SYS_SEMOP_X},
	{252, ZEK_FILLER_SYS_SEMCTL_E},
	{254, ZEK_FILLER_SYS_PPOLL_E},
	{255, ZEK_FILLER_SYS_POLL_X},
	{256, ZEK_FILLER_SYS_MOUNT_E},
	{262, ZEK_FILLER_SYS_SEMGET_E},
	{264, ZEK_FILLER_SYS_ACCESS_E},
	{284, ZEK_FILLER_SYS_UNSHARE_E},
	{290, ZEK_FILLER_SYS_PAGEFAULT_E},
	{292, ZEK_FILLER_SYS_EXECVE_E},
	{293, ZEK_FILLER_PROC_STARTUPDATE},
	{297, ZEK_FILLER_SYS_BPF_X},
	{303, ZEK_FILLER_SYS_UNLINKAT_X},
	{305, ZEK_FILLER_SYS_MKDIRAT_X},
	{306, ZEK_FILLER_SYS_OPENAT_E},
	{307, ZEK_FILLER_SYS_OPENAT_X},
	{311, ZEK_FILLER_SYS_LINKAT_X},
	{313, ZEK_FILLER_SYS_FCHMODAT_X},
	{315, ZEK_FILLER_SYS_CHMOD_X},
	{317, ZEK_FILLER_SYS_FCHMOD_X},
	{319, ZEK_FILLER_SYS_RENAMEAT2_X},
	{326, ZEK_FILLER_SYS_OPENAT2_E},
	{327, ZEK_FILLER_SYS_OPENAT2_X},
	{328, ZEK_FILLER_SYS_MPROTECT_E},
	{329, ZEK_FILLER_SYS_MPROTECT_X},
	{330, ZEK_FILLER_SYS_EXECVEAT_E},
	{331, ZEK_FILLER_PROC_STARTUPDATE},
	{332, ZEK_FILLER_SYS_COPY_FILE_RANGE_E},
	{333, ZEK_FILLER_SYS_COPY_FILE_RANGE_X},
	{335, ZEK_FILLER_PROC_STARTUPDATE},
	{337, ZEK_FILLER_SYS_OPEN_BY_HANDLE_AT_X},
	{339, ZEK_FILLER_SYS_IO_URING_SETUP_X},
	{341, ZEK_FILLER_SYS_IO_URING_ENTER_X},
	{343, ZEK_FILLER_SYS_IO_URING_REGISTER_X},
	{345, ZEK_FILLER_SYS_MLOCK_X},
	{347, ZEK_FILLER_SYS_MUNLOCK_X},
	{349, ZEK_FILLER_SYS_MLOCKALL_X},
	{351, ZEK_FILLER_SYS_MUNLOCKALL_X},
	{353, ZEK_FILLER_SYS_CAPSET_X},
	{362, ZEK_FILLER_SYS_DUP2_E},
	{363, ZEK_FILLER_SYS_DUP2_X},
	{364, ZEK_FILLER_SYS_DUP3_E},
	{365, ZEK_FILLER_SYS_DUP3_X},
	{366, ZEK_FILLER_SYS_DUP_E},
	{367, ZEK_FILLER_SYS_DUP_X},
};
// clang-format on

constexpr std::array<zek_event_filler, ZEK_EVENT_MAX> make_filler_table()
{
	std::array<zek_event_filler, ZEK_EVENT_MAX> table{};
	for(const filler_row &row : k_fillers)
	{
		table[row.event_type].filler_id = row.filler;
	}
	return table;
}

} // namespace

const std::array<zek_event_filler, ZEK_EVENT_MAX> g_zek_events = make_filler_table();

int32_t zek_filler_index(const char *name)
{
	for(uint32_t i = 0; i < ZEK_FILLER_MAX; i++)
	{
		if(strcmp(g_zek_filler_names[i], name) == 0)
		{
			return static_cast<int32_t>(i);
		}
	}
	return -1;
}
