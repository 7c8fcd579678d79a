// Value-name tables of the event parameters: the info of FLAGS, ENUMFLAGS and
// MODE parameters, and the variant lists of DYNAMIC parameters. Open, clone,
// fcntl, socket-option level, mmap, openat2 resolve, io_uring setup and
// execveat values are the event table's own encodings (what the drivers write
// into events); the other tables, the unlinkat and linkat flags among them,
// carry the Linux values.
#pragma once

#include "events/zek_event_info.h"

extern const zek_name_value zek_open_flags[];
extern const zek_name_value zek_clone_flags[];
extern const zek_name_value zek_socket_families[];
extern const zek_name_value zek_shutdown_how[];
extern const zek_name_value zek_sockopt_levels[];
extern const zek_name_value zek_sockopt_names[];
extern const zek_name_value zek_futex_operations[];
extern const zek_name_value zek_lseek_whence[];
extern const zek_name_value zek_rlimit_resources[];
extern const zek_name_value zek_fcntl_commands[];
extern const zek_name_value zek_mmap_prot[];
extern const zek_name_value zek_mmap_flags[];
extern const zek_name_value zek_splice_flags[];
extern const zek_name_value zek_ptrace_requests[];
extern const zek_name_value zek_quotactl_cmds[];
extern const zek_name_value zek_quotactl_types[];
extern const zek_name_value zek_quotactl_fmts[];
extern const zek_name_value zek_quotactl_dqi_flags[];
extern const zek_name_value zek_flock_operations[];
extern const zek_name_value zek_semop_flags[];
extern const zek_name_value zek_semctl_commands[];
extern const zek_name_value zek_mount_flags[];
extern const zek_name_value zek_umount_flags[];
extern const zek_name_value zek_semget_flags[];
extern const zek_name_value zek_access_modes[];
extern const zek_name_value zek_page_fault_errors[];
extern const zek_name_value zek_execve_flags[];
extern const zek_name_value zek_unlinkat_flags[];
extern const zek_name_value zek_linkat_flags[];
extern const zek_name_value zek_file_modes[];
extern const zek_name_value zek_renameat2_flags[];
extern const zek_name_value zek_openat2_resolve[];
extern const zek_name_value zek_execveat_flags[];
extern const zek_name_value zek_io_uring_setup_flags[];
extern const zek_name_value zek_io_uring_setup_features[];
extern const zek_name_value zek_io_uring_enter_flags[];
extern const zek_name_value zek_io_uring_register_opcodes[];
extern const zek_name_value zek_mlockall_flags[];

// Variants of DYNAMIC parameters; an event carries one of them, selected by
// a leading one-byte index.
constexpr uint8_t ZEK_SOCKOPT_DYNAMIC_COUNT = 5;
constexpr uint8_t ZEK_PTRACE_DYNAMIC_COUNT = 2;
constexpr uint8_t ZEK_BPF_DYNAMIC_COUNT = 2;
extern const zek_param_info zek_sockopt_dynamic[ZEK_SOCKOPT_DYNAMIC_COUNT];
extern const zek_param_info zek_ptrace_dynamic[ZEK_PTRACE_DYNAMIC_COUNT];
extern const zek_param_info zek_bpf_dynamic[ZEK_BPF_DYNAMIC_COUNT];

// Encodings the libraries test by name.
constexpr uint32_t ZEK_O_RDONLY = 0x1;
constexpr uint32_t ZEK_O_WRONLY = 0x2;
constexpr uint32_t ZEK_O_RDWR = 0x3;
constexpr uint32_t ZEK_O_CREAT = 0x4;
constexpr uint32_t ZEK_O_APPEND = 0x8;
constexpr uint32_t ZEK_O_DIRECTORY = 0x400;
constexpr uint32_t ZEK_O_CLOEXEC = 0x1000;
constexpr uint32_t ZEK_O_TMPFILE = 0x2000;

constexpr uint32_t ZEK_CL_CLONE_FILES = 0x1;
constexpr uint32_t ZEK_CL_CLONE_FS = 0x2;
constexpr uint32_t ZEK_CL_CLONE_THREAD = 0x2000;
constexpr uint32_t ZEK_CL_CLONE_INVERTED = 0x10000;
constexpr uint32_t ZEK_CL_NAME_CHANGED = 0x20000;
constexpr uint32_t ZEK_CL_CLOSED = 0x40000;
constexpr uint32_t ZEK_CL_ACTIVE = 0x80000;
constexpr uint32_t ZEK_CL_CLONE_NEWUSER = 0x100000;
constexpr uint32_t ZEK_CL_CHILD_IN_PIDNS = 0x20000000;
constexpr uint32_t ZEK_CL_IS_MAIN_THREAD = 0x40000000;

constexpr uint32_t ZEK_FCNTL_F_DUPFD = 1;
constexpr uint32_t ZEK_FCNTL_F_DUPFD_CLOEXEC = 26;

constexpr uint32_t ZEK_AT_EMPTY_PATH = 0x1;
