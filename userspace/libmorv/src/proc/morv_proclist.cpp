/*
 * Builds the thread list with CPU times by walking each process's task directory under the host's
 * /proc and parsing the stat file of each thread. The entries go into one buffer that the handle
 * owns and reuses from call to call, so a returned list holds only until the next build or resize.
 * Growing may move that buffer, so its address is taken from the handle again after each growth.
 */
#include "proc/morv_proclist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "morv_host_root.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_scan_error.h"

namespace
{
// Thread id and CPU times of a stat file. The fields are counted from the
// last ')', so a command name holding ") " cannot shift them.
bool read_times(const char *path, morv_proclist_entry *entry)
{
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		return false;
	}
	char buf[1024];
	size_t n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = '\0';
	long id;
	const char *close = strrchr(buf, ')');
	unsigned long utime, stime;
	// The eleven skipped fields do not count as conversions, so a full match returns 2.
	if(sscanf(buf, "%ld", &id) != 1 || close == nullptr ||
	   sscanf(close + 1, " %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lu %lu", &utime,
	          &stime) != 2)
	{
		return false;
	}
	entry->pid = static_cast<uint64_t>(id);
	entry->utime = utime;
	entry->stime = stime;
	return true;
}
} // namespace

bool morv_alloc_proclist_info(morv_scan_state *handle, uint64_t n)
{
	if(n > MORV_PROCLIST_MAX_CAPACITY)
	{
		morv_lasterrf(handle, "driver process list too big");
		return false;
	}
	// For n = 7 this is 16 + 7 * 24 = 184 bytes; the cap checked above also keeps the product from
	// overflowing.
	size_t size = sizeof(morv_proclist_info) + n * sizeof(morv_proclist_entry);
	// Noted before realloc, which leaves the count of a new buffer uninitialised.
	bool fresh = handle->m_threadlist == nullptr;
	auto *list = static_cast<morv_proclist_info *>(realloc(handle->m_threadlist, size));
	// A failed realloc leaves the old buffer intact, and the handle still owns it.
	if(list == nullptr)
	{
		morv_lasterrf(handle, "driver process list allocation error");
		return false;
	}
	if(fresh)
	{
		list->n_entries = 0;
	}
	list->max_entries = n;
	if(list->n_entries > n)
	{
		list->n_entries = n;
	}
	handle->m_threadlist = list;
	return true;
}

morv_proclist_info *morv_procfs_get_threadlist(morv_scan_state *handle)
{
	if(handle->m_threadlist == nullptr &&
	   !morv_alloc_proclist_info(handle, MORV_PROCLIST_INITIAL_CAPACITY))
	{
		return nullptr;
	}
	handle->m_threadlist->n_entries = 0;
	char procdir[4096];
	snprintf(procdir, sizeof(procdir), "%s/proc", morv_get_host_root());
	DIR *top = opendir(procdir);
	if(top == nullptr)
	{
		morv_lasterrf(handle, "error opening the %s directory", procdir);
		return nullptr;
	}
	morv_proclist_info *result = handle->m_threadlist;
	struct dirent *p;
	while(result != nullptr && (p = readdir(top)) != nullptr)
	{
		if(!morv_proc_is_number(p->d_name))
		{
			continue;
		}
		char taskdir[4400];
		snprintf(taskdir, sizeof(taskdir), "%s/%s/task", procdir, p->d_name);
		DIR *tasks = opendir(taskdir);
		if(tasks == nullptr)
		{
			// The process exited while listed.
			morv_lasterrf(handle, "error opening the %s directory", taskdir);
			// The error text stays set even if the walk then succeeds; only a null result means
			// failure.
			continue;
		}
		struct dirent *t;
		while((t = readdir(tasks)) != nullptr)
		{
			if(!morv_proc_is_number(t->d_name))
			{
				continue;
			}
			char stat_path[4800];
			snprintf(stat_path, sizeof(stat_path), "%s/%s/stat", taskdir, t->d_name);
			morv_proclist_entry entry;
			if(!read_times(stat_path, &entry))
			{
				continue;
			}
			morv_proclist_info *list = handle->m_threadlist;
			// A full buffer of 7 entries grows to 263 here.
			if(list->n_entries == list->max_entries &&
			   !morv_alloc_proclist_info(handle,
			                             list->max_entries + MORV_PROCLIST_GROWTH))
			{
				// Null also stops the outer loop, while the break still lets both directories be
				// closed.
				result = nullptr;
				break;
			}
			list = handle->m_threadlist;
			list->entries[list->n_entries++] = entry;
			result = list;
		}
		closedir(tasks);
	}
	closedir(top);
	return result;
}
