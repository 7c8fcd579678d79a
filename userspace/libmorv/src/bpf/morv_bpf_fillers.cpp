#include <cstring>

#include "bpf/morv_bpf_layout.h"

namespace
{

// In filler-index order; "sys_getrlimit_setrlrimit_x" is the probe's spelling.
const char* const s_fillers[MORV_BPF_FILLER_COUNT] = {
	"sys_autofill", "sys_generic", "sys_empty", "sys_single", "sys_single_x", "sys_open_e",
	"sys_open_x", "sys_read_x", "sys_write_x", "sys_execve_e", "proc_startupdate",
	"proc_startupdate_2", "proc_startupdate_3", "sys_socketpair_x", "sys_setsockopt_x",
	"sys_getsockopt_x", "sys_connect_x", "sys_accept4_e", "sys_accept_x", "sys_send_e",
	"sys_send_x", "sys_sendto_e", "sys_sendmsg_e", "sys_sendmsg_x", "sys_recv_x",
	"sys_recvfrom_x", "sys_recvmsg_x", "sys_recvmsg_x_2", "sys_shutdown_e", "sys_creat_e",
	"sys_creat_x", "sys_pipe_x", "sys_eventfd_e", "sys_futex_e", "sys_lseek_e", "sys_llseek_e",
	"sys_socket_bind_x", "sys_poll_e", "sys_poll_x", "sys_pread64_e", "sys_preadv64_e",
	"sys_writev_e", "sys_pwrite64_e", "sys_readv_preadv_x", "sys_writev_pwritev_x",
	"sys_pwritev_e", "sys_nanosleep_e", "sys_getrlimit_setrlimit_e", "sys_getrlimit_setrlrimit_x",
	"sys_prlimit_e", "sys_prlimit_x", "sched_switch_e", "sched_drop", "sys_fcntl_e",
	"sys_ptrace_e", "sys_ptrace_x", "sys_mmap_e", "sys_brk_munmap_mmap_x", "sys_renameat_x",
	"sys_renameat2_x", "sys_symlinkat_x", "sys_procexit_e", "sys_sendfile_e", "sys_sendfile_x",
	"sys_quotactl_e", "sys_quotactl_x", "sys_morvevent_e", "sys_getresuid_and_gid_x",
	"sys_signaldeliver_e", "sys_pagefault_e", "sys_setns_e", "sys_unshare_e", "sys_flock_e",
	"cpu_hotplug_e", "sys_semop_x", "sys_semget_e", "sys_semctl_e", "sys_ppoll_e",
	"sys_mount_e", "sys_access_e", "sys_socket_x", "sys_bpf_x", "sys_unlinkat_x",
	"sys_fchmodat_x", "sys_chmod_x", "sys_fchmod_x", "sys_mkdirat_x", "sys_openat_e",
	"sys_openat_x", "sys_openat2_e", "sys_openat2_x", "sys_linkat_x", "sys_mprotect_e",
	"sys_mprotect_x", "sys_execveat_e", "execve_family_flags", "sys_copy_file_range_e",
	"sys_copy_file_range_x", "sys_connect_e", "sys_open_by_handle_at_x", "sys_io_uring_setup_x",
	"sys_io_uring_enter_x", "sys_io_uring_register_x", "sys_mlock_x", "sys_munlock_x",
	"sys_mlockall_x", "sys_munlockall_x", "sys_capset_x", "sys_dup2_e", "sys_dup2_x",
	"sys_dup3_e", "sys_dup3_x", "sys_dup_e", "sys_dup_x", "sched_prog_exec",
	"sched_prog_exec_2", "sched_prog_exec_3", "sched_prog_exec_4", "sched_prog_fork",
	"sched_prog_fork_2", "sched_prog_fork_3", "terminate_filler",
};

} // namespace

int32_t morv_bpf_filler_index(const char* name)
{
	for(uint32_t i = 0; i < MORV_BPF_FILLER_COUNT; i++)
	{
		if(strcmp(s_fillers[i], name) == 0)
		{
			return static_cast<int32_t>(i);
		}
	}
	return -1;
}

const char* morv_bpf_filler_name(uint32_t index)
{
	return index < MORV_BPF_FILLER_COUNT ? s_fillers[index] : nullptr;
}
