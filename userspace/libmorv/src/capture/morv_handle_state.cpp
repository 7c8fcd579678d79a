#include "capture/morv_handle_state.h"

#include "net/morv_iflist.h"
#include "proc/morv_proc_info.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_proclist.h"
#include "savefile/morv_savefile_writer.h"

int morv_refresh_proc_table(morv_t *handle)
{
	return morv_refresh_proc_table(&handle->m_scan);
}

morv_threadinfo *morv_proc_get(morv_t *handle, int64_t tid, bool scan_sockets)
{
	return morv_proc_get(&handle->m_scan, tid, scan_sockets);
}

void morv_proc_free(morv_t *handle, morv_threadinfo *tinfo)
{
	morv_proc_free(&handle->m_scan, tinfo);
}

int morv_import_proc_table(morv_t *handle, morv_proc_import_fn fn, void *context)
{
	return morv_proc_import_table(&handle->m_scan, fn, context);
}

bool morv_is_thread_alive(morv_t *handle, int64_t pid, int64_t tid, const char *comm)
{
	return morv_is_thread_alive(&handle->m_scan, pid, tid, comm);
}

int morv_getpid_global(morv_t *handle, int64_t *pid)
{
	return morv_getpid_global(&handle->m_scan, pid);
}

int morv_refresh_iflist(morv_t *handle)
{
	return morv_refresh_iflist(&handle->m_scan);
}

bool morv_alloc_proclist_info(morv_t *handle, uint64_t n)
{
	return morv_alloc_proclist_info(&handle->m_scan, n);
}

morv_dumper *morv_dump_open(morv_t *handle, const char *fname, int compress, bool skip_proc_scan)
{
	return morv_dump_open(&handle->m_file, fname, compress, skip_proc_scan);
}

morv_dumper *morv_dump_open_fd(morv_t *handle, int fd, int compress, bool skip_proc_scan)
{
	return morv_dump_open_fd(&handle->m_file, fd, compress, skip_proc_scan);
}

morv_dumper *morv_memory_dump_open(morv_t *handle, uint8_t *buf, uint64_t size)
{
	return morv_memory_dump_open(&handle->m_file, buf, size);
}

int morv_dump(morv_t *handle, morv_dumper *dumper, const zek_evt_hdr *event, uint16_t cpuid,
              uint32_t flags)
{
	return morv_dump(&handle->m_file, dumper, event, cpuid, flags);
}
