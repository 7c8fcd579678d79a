#include "fd/trovi_fdtable.h"

#include "capture/morv_handle.h"
#include "fds/morv_device_table.h"
#include "inspector/trovi.h"
#include "morv_host_root.h"

#include <cinttypes>
#include <cstdio>

trovi_fdtable::trovi_fdtable(trovi *inspector)
    : m_inspector(inspector), m_last_accessed_fd(-1), m_last_accessed_fdinfo(nullptr), m_tid(0)
{
}

trovi_fdinfo_t *trovi_fdtable::find(int64_t fd)
{
	if(fd < 0)
	{
		return nullptr;
	}
	trovi_fdinfo_t *found;
	if(m_last_accessed_fd == fd)
	{
		found = m_last_accessed_fdinfo;
		if(found == nullptr)
		{
			return nullptr;
		}
	}
	else
	{
		auto it = m_table.find(fd);
		if(it == m_table.end())
		{
			return nullptr;
		}
		found = &it->second;
		m_last_accessed_fd = fd;
		m_last_accessed_fdinfo = found;
		lookup_device(found, static_cast<uint64_t>(fd));
	}
	found->m_prev_name = found->m_name;
	return found;
}

trovi_fdinfo_t *trovi_fdtable::add(int64_t fd, const trovi_fdinfo_t &fdinfo)
{
	auto it = m_table.find(fd);
	if(it != m_table.end())
	{
		trovi_fdinfo_t &existing = it->second;
		const bool close_pending =
		    (existing.m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS) != 0;
		if(close_pending)
		{
			// The pending close completes on the old record, kept aside.
			m_table[CLOSE_OVERTAKEN_FD] = existing;
		}
		existing = fdinfo;
		if(close_pending)
		{
			existing.m_flags &= ~trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS;
			existing.m_flags |= trovi_fdinfo_t::FLAGS_CLOSE_CANCELED;
		}
		return &existing;
	}
	if(m_table.size() >= m_inspector->m_max_fdtable_size)
	{
		return nullptr;
	}
	reset_cache();
	return &m_table.emplace(fd, fdinfo).first->second;
}

void trovi_fdtable::erase(int64_t fd)
{
	if(fd == m_last_accessed_fd)
	{
		reset_cache();
	}
	m_table.erase(fd);
}

void trovi_fdtable::clear()
{
	// A fresh map also gives back the bucket array.
	std::unordered_map<int64_t, trovi_fdinfo_t>().swap(m_table);
	// The cached pointer would point into a freed node.
	reset_cache();
}

void trovi_fdtable::reset_cache()
{
	m_last_accessed_fd = -1;
	m_last_accessed_fdinfo = nullptr;
}

void trovi_fdtable::lookup_device(trovi_fdinfo_t *fdinfo, uint64_t fd)
{
	morv_t *capture = m_inspector->m_capture;
	// The device table is the capture handle's; without a handle there is
	// nothing to ask, and the lookup waits for one.
	if(m_inspector->is_capture() || capture == nullptr)
	{
		return;
	}
	if((fdinfo->m_type != MORV_FD_FILE && fdinfo->m_type != MORV_FD_FILE_V2) ||
	   fdinfo->m_dev != 0 || fdinfo->m_mount_id == 0)
	{
		return;
	}
	char procdir[4096];
	snprintf(procdir, sizeof(procdir), "%s/proc/%" PRId64 "/", morv_get_host_root(), m_tid);
	fdinfo->m_dev = morv_get_device_by_mount_id(&capture->m_scan, procdir, fdinfo->m_mount_id);
	fdinfo->m_mount_id = 0;
}
