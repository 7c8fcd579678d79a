#include "proc/morv_proc_info.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/morv_codes.h"
#include "capture/morv_platform.h"
#include "fds/morv_fd_text.h"
#include "morv_host_root.h"
#include "proc/morv_scan_error.h"

namespace
{
constexpr unsigned long k_request_get_current_pid = 0x7300 + 13;
} // namespace

bool morv_is_thread_alive(morv_scan_state *handle, int64_t pid, int64_t tid, const char *comm)
{
	if(handle->m_capture)
	{
		return false;
	}
	char path[4096];
	snprintf(path, sizeof(path), "%s/proc/%ld/task/%ld/comm", morv_get_host_root(),
	         static_cast<long>(pid), static_cast<long>(tid));
	FILE *f = fopen(path, "re");
	if(f != nullptr)
	{
		char line[1024];
		bool alive = fgets(line, sizeof(line), f) != nullptr &&
		             strncmp(line, comm, strlen(comm)) == 0;
		fclose(f);
		return alive;
	}
	snprintf(path, sizeof(path), "%s/proc/%ld/task/%ld/exe", morv_get_host_root(),
	         static_cast<long>(pid), static_cast<long>(tid));
	f = fopen(path, "re");
	if(f != nullptr)
	{
		fclose(f);
		return true;
	}
	return false;
}

int morv_getpid_global(morv_scan_state *handle, int64_t *pid)
{
	if(!handle->m_live)
	{
		morv_lasterrf(handle, "Cannot get pid (not in live mode)");
		return MORV_FAILURE;
	}
	if(!handle->m_bpf && !handle->m_uvex)
	{
		long res =
		    morv_get_platform()->ioctl(handle->m_driver_fd, k_request_get_current_pid, 0);
		if(res < 0)
		{
			morv_lasterrf(handle, "ioctl to get pid failed (%s)",
			              morv_strerror(handle, errno));
			return MORV_FAILURE;
		}
		*pid = res;
		return MORV_SUCCESS;
	}
	char path[4096];
	snprintf(path, sizeof(path), "%s/proc/self/status", morv_get_host_root());
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_lasterrf(handle, "can not open status file %s (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	char line[512];
	int res = MORV_FAILURE;
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		long value;
		if(sscanf(line, "Tgid: %ld", &value) == 1)
		{
			*pid = value;
			res = MORV_SUCCESS;
			break;
		}
	}
	fclose(f);
	if(res != MORV_SUCCESS)
	{
		morv_lasterrf(handle, "could not find tgid in status file %s", path);
	}
	return res;
}

void morv_proc_print_info(morv_scan_state *handle, morv_threadinfo *tinfo)
{
	// args holds zero-separated arguments: the print shows the first.
	fprintf(stderr, "TID:%lu PID:%lu FLAGS:%u COMM:%s EXE:%s ARGS:%s CWD:%s FLIMIT:%ld\n",
	        static_cast<unsigned long>(tinfo->tid), static_cast<unsigned long>(tinfo->pid),
	        tinfo->flags, tinfo->comm, tinfo->exe, tinfo->args, tinfo->cwd,
	        static_cast<long>(tinfo->fdlimit));
	morv_fd_print_table(handle, tinfo);
}

void morv_proc_print_proc_by_tid(morv_scan_state *handle, uint64_t tid)
{
	morv_threadinfo *tinfo;
	morv_threadinfo *tmp;
	HASH_ITER(hh, handle->m_proctable, tinfo, tmp)
	{
		if(tinfo->tid == tid)
		{
			morv_proc_print_info(handle, tinfo);
		}
	}
}

void morv_proc_print_table(morv_scan_state *handle)
{
	printf("************** PROCESS TABLE **************\n");
	morv_threadinfo *tinfo;
	morv_threadinfo *tmp;
	HASH_ITER(hh, handle->m_proctable, tinfo, tmp)
	{
		morv_proc_print_info(handle, tinfo);
	}
	printf("*******************************************\n");
}
