/*
 * Sets up and tears down the state record of a scan.
 */
#include "proc/morv_scan_state.h"

#include <cstdlib>
#include <cstring>

#include "fds/morv_device_table.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_record_arena.h"
#include "proc/morv_suppress.h"
#include "users/morv_userlist.h"

void morv_scan_state_init(morv_scan_state *state, char *lasterr)
{
	memset(state, 0, sizeof(*state));
	state->m_lasterr = lasterr;
	// Zero is a valid descriptor number, so the cleared field cannot stand for "none".
	state->m_driver_fd = -1;
	if(lasterr != nullptr)
	{
		lasterr[0] = '\0';
	}
}

void morv_scan_state_free(morv_scan_state *state)
{
	// Records go before the arena, because telling arena records from heap records needs the
	// arena's block list.
	morv_proc_free_records(state);
	morv_record_arena_free(&state->m_record_arena);
	morv_free_device_table(state);
	morv_free_suppressed(state);
	morv_free_iflist(state->m_addrlist);
	state->m_addrlist = nullptr;
	morv_free_userlist(state->m_userlist);
	state->m_userlist = nullptr;
	free(state->m_threadlist);
	state->m_threadlist = nullptr;
}
