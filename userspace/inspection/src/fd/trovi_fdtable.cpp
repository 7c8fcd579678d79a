#include "fd/trovi_fdtable.h"

#include "capture/morv_handle.h"
#include "fds/morv_device_table.h"
#include "inspector/trovi.h"
#include "morv_host_root.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace
{
// Each table counts from a start of its own, 2^32 past the last table's:
// a generation kept from one table matches no other's short of 2^32
// changes.
uint64_t first_generation()
{
	static std::atomic<uint64_t> s_tables{0};
	return (s_tables.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}
} // namespace

trovi_fdtable::trovi_fdtable(trovi *inspector)
    : m_last_accessed_fd(-1), m_last_accessed_fdinfo(nullptr), m_generation(first_generation()),
      m_inspector(inspector), m_tid(0), m_pending(false), m_pending_copies(0), m_source(nullptr),
      m_next_copy(nullptr), m_prev_copy(nullptr)
{
}

trovi_fdtable::~trovi_fdtable()
{
	leave_sharing();
}

void trovi_fdtable::share_from(trovi_fdtable &source)
{
	if(source.m_source != nullptr && !source.m_pending)
	{
		// A borrower's records are partly its source's: it takes its own
		// before another table reads them.
		source.m_table.own_all();
		source.detach_from_source();
	}
	trovi_fdtable *origin = source.m_pending ? source.m_source : &source;
	if(origin == this)
	{
		return;
	}
	clear();
	// The source's cache would hand out a record without the copies
	// getting theirs first.
	origin->reset_cache();
	m_source = origin;
	m_pending = true;
	++origin->m_pending_copies;
	m_prev_copy = nullptr;
	m_next_copy = origin->m_next_copy;
	if(m_next_copy != nullptr)
	{
		m_next_copy->m_prev_copy = this;
	}
	origin->m_next_copy = this;
}

trovi_fdtable::records_t &trovi_fdtable::writable_records()
{
	++m_generation;
	unshare();
	m_table.lend_copies([this](auto fn) { for_each_borrower(fn); });
	m_table.own_all();
	leave_source_if_done();
	return m_table;
}

trovi_fdinfo_t *trovi_fdtable::writable(int64_t fd)
{
	++m_generation;
	unshare();
	lend(fd);
	trovi_fdinfo_t *found = m_table.lookup(fd);
	leave_source_if_done();
	return found;
}

void trovi_fdtable::end_pending_copies()
{
	if(m_pending)
	{
		borrow_from_source();
		return;
	}
	for(trovi_fdtable *copy = m_next_copy; copy != nullptr && m_pending_copies != 0;
	    copy = copy->m_next_copy)
	{
		if(copy->m_pending)
		{
			copy->borrow_from_source();
		}
	}
}

void trovi_fdtable::lend(int64_t fd)
{
	if(m_next_copy != nullptr)
	{
		m_table.lend_copy(fd, [this](auto fn) { for_each_borrower(fn); });
	}
}

void trovi_fdtable::leave_sharing()
{
	if(m_source != nullptr)
	{
		detach_from_source();
		return;
	}
	unshare();
	while(m_next_copy != nullptr)
	{
		m_next_copy->detach_from_source();
	}
}

void trovi_fdtable::borrow_from_source()
{
	m_table.inherit(m_source->m_table);
	m_pending = false;
	--m_source->m_pending_copies;
	leave_source_if_done();
}

void trovi_fdtable::detach_from_source()
{
	if(m_pending)
	{
		--m_source->m_pending_copies;
	}
	(m_prev_copy != nullptr ? m_prev_copy : m_source)->m_next_copy = m_next_copy;
	if(m_next_copy != nullptr)
	{
		m_next_copy->m_prev_copy = m_prev_copy;
	}
	m_source = nullptr;
	m_pending = false;
	m_prev_copy = nullptr;
	m_next_copy = nullptr;
}

trovi_fdinfo_t *trovi_fdtable::find_pending(int64_t fd)
{
	// The caller may change what it finds; a miss changes nothing.
	if(records().count(fd) == 0)
	{
		return nullptr;
	}
	trovi_fdinfo_t *found = writable(fd);
	return found != nullptr ? cache_found(fd, found) : nullptr;
}

trovi_fdinfo_t *trovi_fdtable::add(int64_t fd)
{
	++m_generation;
	unshare();
	// A look that copies nothing: the record is started anew.
	const trovi_fdinfo_t *existing = std::as_const(m_table).lookup(fd);
	if(existing == nullptr)
	{
		if(m_table.size() >= m_inspector->m_max_fdtable_size)
		{
			return nullptr;
		}
		reset_cache();
		return m_table.insert_new(fd);
	}
	const bool close_pending =
	    (existing->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS) != 0;
	if(close_pending)
	{
		// The pending close completes on the old record, kept aside.
		*m_table.renew(CLOSE_OVERTAKEN_FD) = *existing;
	}
	trovi_fdinfo_t *found = m_table.renew(fd);
	if(m_last_accessed_fd == fd)
	{
		m_last_accessed_fdinfo = found;
	}
	leave_source_if_done();
	if(close_pending)
	{
		mark_close_canceled(found);
	}
	return found;
}

trovi_fdinfo_t *trovi_fdtable::add(int64_t fd, const trovi_fdinfo_t &fdinfo)
{
	const records_t &held = m_table;
	if(&fdinfo == held.lookup(fd) || &fdinfo == held.lookup(CLOSE_OVERTAKEN_FD))
	{
		// add(fd) starts fd's record anew and may park one over the parked.
		const trovi_fdinfo_t copy = fdinfo;
		return add(fd, copy);
	}
	trovi_fdinfo_t *added = add(fd);
	if(added == nullptr)
	{
		return nullptr;
	}
	// Only a record that overtook a pending close is marked so.
	const bool overtaking = (added->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_CANCELED) != 0;
	*added = fdinfo;
	if(overtaking)
	{
		mark_close_canceled(added);
	}
	return added;
}

void trovi_fdtable::mark_close_canceled(trovi_fdinfo_t *fdinfo)
{
	fdinfo->m_flags &= ~trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS;
	fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_CLOSE_CANCELED;
}

void trovi_fdtable::erase(int64_t fd)
{
	// Closing a number that is not open (a child closing every number
	// after a fork) leaves the records shared.
	if(is_shared() && records().count(fd) == 0)
	{
		return;
	}
	++m_generation;
	unshare();
	if(fd == m_last_accessed_fd)
	{
		reset_cache();
	}
	m_table.erase(fd);
	leave_source_if_done();
}

void trovi_fdtable::clear()
{
	++m_generation;
	leave_sharing();
	// Also gives back the records' array.
	m_table.clear();
	// The cached pointer would point into a freed node.
	reset_cache();
}

void trovi_fdtable::lookup_device(trovi_fdinfo_t *fdinfo, uint64_t fd)
{
	++m_generation;
	morv_t *capture = m_inspector->m_capture;
	// The device table is the capture handle's; without a handle there is
	// nothing to ask, and the lookup waits for one.
	if(m_inspector->is_capture() || capture == nullptr)
	{
		return;
	}
	if(!wants_device(fdinfo))
	{
		return;
	}
	char procdir[4096];
	snprintf(procdir, sizeof(procdir), "%s/proc/%" PRId64 "/", morv_get_host_root(), m_tid);
	fdinfo->m_dev = morv_get_device_by_mount_id(&capture->m_scan, procdir, fdinfo->m_mount_id);
	fdinfo->m_mount_id = 0;
}
