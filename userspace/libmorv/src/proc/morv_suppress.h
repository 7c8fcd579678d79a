// Suppressed threads: threads of suppressed command names and their
// descendants, whose events the capture drops.
#pragma once

#include <cstdint>

#include "capture/morv_codes.h"
#include "events/morv_event.h"
#include "proc/morv_scan_state.h"

// suppressed = ptid is suppressed or comm is a suppressed command name; the
// set follows (tid added, or removed when an exec renamed it).
int morv_update_suppressed(morv_scan_state *handle, const char *comm, uint64_t tid, uint64_t ptid,
                           bool *suppressed);

// Whether events of this type update the set: the exits of clone, fork,
// vfork, execve, execveat and clone3.
inline bool morv_creates_process(uint16_t type)
{
	switch(type)
	{
	case 223:
	case 225:
	case 227:
	case 293:
	case 331:
	case 335:
		return true;
	default:
		return false;
	}
}

// morv_check_suppressed of an event that creates a process or comes while
// some thread is suppressed.
int morv_check_suppressed_slow(morv_scan_state *handle, const zek_evt_hdr *event, bool *suppressed);

// For every event the capture returns: the exits that create a process
// update the set from their ptid and comm parameters; other events are
// suppressed when their thread is, and a suppressed thread's procexit takes
// it out of the set. Inline, since most events need neither.
inline int morv_check_suppressed(morv_scan_state *handle, const zek_evt_hdr *event,
                                 bool *suppressed)
{
	*suppressed = false;
	if(handle->m_suppressed_tids == nullptr &&
	   !morv_creates_process(morv_event_get_type(event)))
	{
		return MORV_SUCCESS;
	}
	return morv_check_suppressed_slow(handle, event, suppressed);
}

bool morv_is_tid_suppressed(morv_scan_state *handle, uint64_t tid);
// Removes tid from the set (its thread exited); nothing when absent.
void morv_remove_suppressed(morv_scan_state *handle, uint64_t tid);
uint32_t morv_suppressed_count(morv_scan_state *handle);
void morv_free_suppressed(morv_scan_state *handle);
