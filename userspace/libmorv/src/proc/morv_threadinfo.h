// The capture library's record of one thread as read from /proc (or from a
// capture file's process list). A main thread's record owns the process's
// descriptor table. Text fields are always terminated; the sizes include the
// terminator.
#pragma once

#include <cstdint>

#include "events/zek_flag_names.h"
#include "fds/morv_fdinfo.h"
#include "proc/morv_hash.h"

constexpr int MORV_COMM_LEN = 1025;
constexpr int MORV_PATH_LEN = 1025;
constexpr int MORV_ARGS_LEN = 4097;
constexpr int MORV_CGROUPS_LEN = 4096;

// Clone flags of a thread that is not its process's main thread.
constexpr uint32_t MORV_THREAD_CLONE_FLAGS = ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES;

struct morv_threadinfo
{
	uint64_t tid;
	uint64_t pid;
	uint64_t ptid;
	uint64_t sid;
	uint64_t vpgid;
	char comm[MORV_COMM_LEN];
	char exe[MORV_PATH_LEN];
	char exepath[MORV_PATH_LEN];
	bool exe_writable;
	char args[MORV_ARGS_LEN]; // arguments after the first, separated by zero bytes
	uint16_t args_len;
	char env[MORV_ARGS_LEN]; // entries separated by zero bytes
	uint16_t env_len;
	char cwd[MORV_PATH_LEN];
	int64_t fdlimit;
	uint32_t flags;
	uint32_t uid;
	uint32_t gid;
	uint64_t cap_permitted;
	uint64_t cap_effective;
	uint64_t cap_inheritable;
	uint32_t vmsize_kb;
	uint32_t vmrss_kb;
	uint32_t vmswap_kb;
	uint64_t pfmajor;
	uint64_t pfminor;
	int64_t vtid;
	int64_t vpid;
	char cgroups[MORV_CGROUPS_LEN]; // "subsystem=path" entries separated by zero bytes
	uint16_t cgroups_len;
	char root[MORV_PATH_LEN];
	int32_t filtered_out;
	morv_fdinfo *fdlist; // descriptor table keyed by fd; only a main thread's is filled
	uint64_t clone_ts;   // ctime of the thread's /proc directory, ns
	int32_t tty;
	uint32_t loginuid;
	UT_hash_handle hh; // process table link, keyed by tid
};

struct morv_t;

// Receives every process (fdinfo null) and every descriptor read from /proc
// when set: the receiver copies what it needs, the library frees the records.
typedef void (*morv_proc_callback)(void *context, morv_t *handle, int64_t tid,
                                   morv_threadinfo *tinfo, morv_fdinfo *fdinfo);

// Receives one progress line of the /proc scan.
typedef void (*morv_debug_log_fn)(const char *line);
