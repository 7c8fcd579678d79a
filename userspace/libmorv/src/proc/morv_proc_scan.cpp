#include "proc/morv_proc_scan.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "capture/morv_codes.h"
#include "capture/morv_log.h"
#include "capture/morv_platform.h"
#include "fds/morv_fds.h"
#include "morv_host_root.h"
#include "proc/morv_proc_reader.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"

namespace
{
constexpr size_t k_path_len = 4096;

// Times of the top-level walk; a clock that fails or runs backwards keeps
// its last good reading.
struct scan_timing
{
	bool m_on = false;
	uint64_t m_start = 0;
	uint64_t m_last = 0;
	uint64_t m_last_log = 0;
	uint64_t m_min = UINT64_MAX;
	uint64_t m_max = 0;

	uint64_t now()
	{
		uint64_t t;
		bool ok = morv_get_platform()->monotonic_ms(&t);
		if(ok && t >= m_last)
		{
			m_last = t;
		}
		return m_last;
	}
};

// What one walk shares with the task walks below it.
struct walk_context
{
	const char *m_top_procdir;
	morv_ns_socket_list *m_sockets_by_ns = nullptr;
	uint64_t m_count = 0;
	uint64_t m_num_fds = 0;
};

// One statistics line of the top-level walk, "morv_proc_scan<label>: ...";
// called once at least one process has been counted.
void log_scan_stats(morv_scan_state *handle, const char *label, const walk_context *ctx,
                    const scan_timing &timing, uint64_t elapsed, uint64_t last_pid)
{
	morv_logf(handle->m_debug_log_fn,
	          "morv_proc_scan%s: %ld proc in %ld ms, avg=%ld/min=%ld/max=%ld, last pid %ld, "
	          "num_fds %ld",
	          label, static_cast<long>(ctx->m_count), static_cast<long>(elapsed),
	          static_cast<long>(elapsed / ctx->m_count), static_cast<long>(timing.m_min),
	          static_cast<long>(timing.m_max), static_cast<long>(last_pid),
	          static_cast<long>(ctx->m_num_fds));
}

int walk(morv_scan_state *handle, walk_context *ctx, const char *directory, int64_t parent_tid,
         char *error)
{
	DIR *dir = opendir(directory);
	if(dir == nullptr)
	{
		morv_errorf(error, "error opening the %s directory (%s)", directory,
		            morv_strerror(handle, errno));
		return MORV_NOTFOUND;
	}
	bool top = parent_tid == -1;
	scan_timing timing;
	if(top && (handle->m_proc_scan_timeout_ms != 0 || handle->m_proc_scan_log_interval_ms != 0))
	{
		timing.m_on = true;
		timing.m_start = timing.m_last_log = timing.now();
	}
	uint64_t previous = timing.m_start;
	uint64_t last_pid = 0;

	int res = MORV_SUCCESS;
	struct dirent *entry;
	while((entry = readdir(dir)) != nullptr)
	{
		if(!morv_proc_is_number(entry->d_name))
		{
			continue;
		}
		uint64_t tid = strtoull(entry->d_name, nullptr, 10);
		if(!top && static_cast<int64_t>(tid) == parent_tid)
		{
			continue;
		}
		if(handle->m_proctable != nullptr && morv_proc_find(handle, tid) != nullptr)
		{
			morv_errorf(error, "duplicate process %" PRIu64, tid);
			res = MORV_FAILURE;
			break;
		}
		uint64_t num_fds = 0;
		char entry_error[MORV_LASTERR_LEN];
		if(morv_proc_read_entry(handle, directory, ctx->m_top_procdir, tid, nullptr,
		                        &ctx->m_sockets_by_ns, &num_fds,
		                        entry_error) != MORV_SUCCESS)
		{
			// Learnt from its first event instead.
			continue;
		}
		if(top && !handle->m_nodriver)
		{
			char task_dir[k_path_len];
			snprintf(task_dir, sizeof(task_dir), "%s/%" PRIu64 "/task", directory, tid);
			if(walk(handle, ctx, task_dir, static_cast<int64_t>(tid), error) ==
			   MORV_FAILURE)
			{
				res = MORV_FAILURE;
				break;
			}
		}
		ctx->m_count++;
		ctx->m_num_fds += num_fds;
		last_pid = tid;
		if(!timing.m_on)
		{
			continue;
		}
		uint64_t now = timing.now();
		uint64_t took = now - previous;
		previous = now;
		timing.m_min = took < timing.m_min ? took : timing.m_min;
		timing.m_max = took > timing.m_max ? took : timing.m_max;
		uint64_t elapsed = now - timing.m_start;
		uint64_t interval = handle->m_proc_scan_log_interval_ms;
		if(interval != 0 && now - timing.m_last_log >= interval)
		{
			log_scan_stats(handle, "", ctx, timing, elapsed, last_pid);
			timing.m_last_log = now;
		}
		if(handle->m_proc_scan_timeout_ms != 0 && elapsed >= handle->m_proc_scan_timeout_ms)
		{
			char label[64];
			snprintf(label, sizeof(label), " TIMEOUT (%ld ms)",
			         static_cast<long>(handle->m_proc_scan_timeout_ms));
			log_scan_stats(handle, label, ctx, timing, elapsed, last_pid);
			timing.m_on = false;
			break;
		}
	}
	if(res == MORV_SUCCESS && timing.m_on && handle->m_proc_scan_log_interval_ms != 0 &&
	   ctx->m_count > 0)
	{
		uint64_t elapsed = timing.now() - timing.m_start;
		log_scan_stats(handle, " DONE", ctx, timing, elapsed, last_pid);
	}
	closedir(dir);
	return res;
}
} // namespace

bool morv_proc_is_number(const char *name)
{
	if(*name == '\0')
	{
		return false;
	}
	for(const char *p = name; *p != '\0'; p++)
	{
		if(*p < '0' || *p > '9')
		{
			return false;
		}
	}
	return true;
}

int morv_proc_scan(morv_scan_state *handle, const char *directory, int64_t parent_tid, char *error)
{
	walk_context ctx;
	ctx.m_top_procdir = directory;
	int res = walk(handle, &ctx, directory, parent_tid, error);
	morv_fd_free_ns_sockets_list(handle, &ctx.m_sockets_by_ns);
	return res;
}

int morv_proc_scan_proc_dir(morv_scan_state *handle, const char *procdir, char *error)
{
	return morv_proc_scan(handle, procdir, -1, error);
}

int morv_proc_scan_proc_table(morv_scan_state *handle)
{
	char procdir[k_path_len];
	snprintf(procdir, sizeof(procdir), "%s/proc", morv_get_host_root());
	handle->m_lasterr[0] = '\0';
	return morv_proc_scan_proc_dir(handle, procdir, handle->m_lasterr);
}

int morv_refresh_proc_table(morv_scan_state *handle)
{
	morv_proc_free_table(handle);
	return morv_proc_scan_proc_table(handle);
}

morv_threadinfo *morv_proc_get(morv_scan_state *handle, int64_t tid, bool scan_sockets)
{
	if(handle->m_capture)
	{
		return nullptr;
	}
	char procdir[k_path_len];
	snprintf(procdir, sizeof(procdir), "%s/proc", morv_get_host_root());
	char error[MORV_LASTERR_LEN];
	morv_threadinfo *tinfo = nullptr;
	if(morv_proc_read_thread(handle, procdir, static_cast<uint64_t>(tid), &tinfo, error,
	                         scan_sockets) != MORV_SUCCESS)
	{
		morv_lasterrf(handle, "cannot add proc tid = %" PRIu64 ", dirname = %s, error=%s",
		              static_cast<uint64_t>(tid), procdir, error);
		return nullptr;
	}
	return tinfo;
}
