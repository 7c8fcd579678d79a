/*
 * Steers a loaded eBPF probe and reads its counters, all through the map descriptors that the load
 * left in the handle, so the load has to come first. Most controls edit the single settings record
 * by way of change_settings. The choice of system calls is kept in the handle's
 * m_syscalls_of_interest, and each change to it is followed by a rewrite of the whole table map.
 * Counters are read CPU by CPU. The functions reach the rest of the library through an operations
 * table registered during static initialization.
 */
#include <cstdio>
#include <cstring>
#include <functional>

#include "bpf/morv_bpf.h"
#include "bpf/morv_bpf_layout.h"
#include "bpf/morv_bpf_sys.h"
#include "capture/morv_driver_hooks.h"
#include "capture/morv_platform.h"
#include "events/zek_event_info.h"

namespace
{

constexpr uint32_t REQUEST_CLEAR = 5;
constexpr uint32_t REQUEST_SET = 6;
constexpr uint32_t REQUEST_UNSET = 7;

// The text is passed as an argument and not as the format, so a percent sign in it is harmless; a
// text that is too long is cut to the buffer.
int32_t fail(morv_t *handle, const char *text)
{
	snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "%s", text);
	return MORV_FAILURE;
}

// Reads key 0 of the settings map, lets change edit it, writes it back.
int32_t change_settings(morv_t *handle, const std::function<void(morv_bpf_settings &)> &change)
{
	// The buffer has room for the largest map value, because the lookup fills in the map's own
	// value size. Only the first MORV_BPF_SETTINGS_LEN bytes are edited; the rest goes back as it
	// was read.
	uint8_t value[MORV_BPF_MAX_VALUE_LEN] = {};
	uint32_t key = 0;
	int fd = handle->m_bpf_map_fds[MORV_BPF_SETTINGS_MAP];
	if(morv_bpf_map_lookup(fd, &key, value) != 0)
	{
		return fail(handle, "MORV_SETTINGS_MAP bpf_map_lookup_elem < 0");
	}
	morv_bpf_settings settings;
	memcpy(&settings, value, MORV_BPF_SETTINGS_LEN);
	change(settings);
	memcpy(value, &settings, MORV_BPF_SETTINGS_LEN);
	if(morv_bpf_map_update(fd, &key, value) != 0)
	{
		return fail(handle, "MORV_SETTINGS_MAP bpf_map_update_elem < 0");
	}
	return MORV_SUCCESS;
}

// Accepts the powers of two from 1 to 128. For 64, 64 & 63 is 0 and it passes; for 96, 96 & 95 is
// 64 and it fails. Zero needs its own test, as the bit test alone would let it through.
bool valid_ratio(uint32_t ratio)
{
	return ratio != 0 && ratio <= 128 && (ratio & (ratio - 1)) == 0;
}

// An event type matches by either its enter or its exit side. The index is not checked, so callers
// keep it below ZEK_SYSCALL_TABLE_SIZE.
bool has_event(uint32_t syscall, uint32_t event)
{
	return g_syscall_table[syscall].enter_event_type == event ||
	       g_syscall_table[syscall].exit_event_type == event;
}

uint64_t local_counter(const uint8_t *state, uint32_t offset)
{
	uint64_t v;
	// Copied and not read through a cast pointer, because a byte offset into the state promises no
	// alignment.
	memcpy(&v, state + offset, sizeof(v));
	return v;
}

// Calls each(cpu, state) for the local state of every configured CPU.
int32_t for_each_local_state(morv_t *handle,
                             const std::function<void(uint32_t, const uint8_t *)> &each)
{
	uint8_t state[MORV_BPF_MAX_VALUE_LEN];
	for(uint32_t cpu = 0; cpu < handle->m_ncpus; cpu++)
	{
		// Cleared for each CPU so that nothing of the previous one can remain in the buffer.
		memset(state, 0, sizeof(state));
		if(morv_bpf_map_lookup(handle->m_bpf_map_fds[MORV_BPF_LOCAL_STATE_MAP], &cpu,
		                       state) != 0)
		{
			// The walk stops at the first failure, but the CPUs before it have already been passed
			// to each, so the caller's totals may be partly updated.
			snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN,
			         "Error looking up local state %u\n", cpu);
			return MORV_FAILURE;
		}
		each(cpu, state);
	}
	return MORV_SUCCESS;
}

} // namespace

int32_t morv_bpf_start_capture(morv_t *handle)
{
	// Capture has to be on before the socket is created below, or the probe would not see that
	// creation.
	int32_t rc = change_settings(handle, [](morv_bpf_settings &s) { s.capture_enabled = 1; });
	if(rc != MORV_SUCCESS)
	{
		return rc;
	}
	// The probe learns the socket file operations from a socket being created.
	if(!morv_get_platform()->udp_socket_probe())
	{
		return fail(handle, "calibrate_socket_file_ops");
	}
	return MORV_SUCCESS;
}

int32_t morv_bpf_stop_capture(morv_t *handle)
{
	return change_settings(handle, [](morv_bpf_settings &s) { s.capture_enabled = 0; });
}

int32_t morv_bpf_set_snaplen(morv_t *handle, uint32_t snaplen)
{
	// The maximum itself is accepted; only a larger value is refused, and then the settings stay
	// untouched.
	if(snaplen > MORV_BPF_MAX_SNAPLEN)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "snaplen can't exceed %d\n",
		         MORV_BPF_MAX_SNAPLEN);
		return MORV_FAILURE;
	}
	return change_settings(handle, [snaplen](morv_bpf_settings &s) { s.snaplen = snaplen; });
}

int32_t morv_bpf_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio)
{
	if(!valid_ratio(sampling_ratio))
	{
		return fail(handle, "invalid sampling ratio size");
	}
	return change_settings(handle,
	                       [sampling_ratio](morv_bpf_settings &s)
	                       {
		                       // The ratio and the mode go out in the same map update, so no
		                       // separate call has to follow.
		                       s.sampling_ratio = sampling_ratio;
		                       s.dropping_mode = 1;
	                       });
}

int32_t morv_bpf_stop_dropping_mode(morv_t *handle)
{
	return change_settings(handle,
	                       [](morv_bpf_settings &s)
	                       {
		                       // Back to 1, so the ratio of the ended dropping mode does not stay
		                       // in the record.
		                       s.sampling_ratio = 1;
		                       s.dropping_mode = 0;
	                       });
}

int32_t morv_bpf_enable_dynamic_snaplen(morv_t *handle)
{
	return change_settings(handle, [](morv_bpf_settings &s) { s.do_dynamic_snaplen = 1; });
}

int32_t morv_bpf_disable_dynamic_snaplen(morv_t *handle)
{
	return change_settings(handle, [](morv_bpf_settings &s) { s.do_dynamic_snaplen = 0; });
}

int32_t morv_bpf_enable_page_faults(morv_t *handle)
{
	return change_settings(handle, [](morv_bpf_settings &s) { s.page_faults = 1; });
}

int32_t morv_bpf_enable_tracers_capture(morv_t *handle)
{
	return change_settings(handle, [](morv_bpf_settings &s) { s.tracers_enabled = 1; });
}

int32_t morv_bpf_set_fullcapture_port_range(morv_t *handle, uint16_t range_start,
                                            uint16_t range_end)
{
	// The bounds are stored as given, with no check that the start is below the end.
	return change_settings(handle,
	                       [=](morv_bpf_settings &s)
	                       {
		                       s.fullcapture_port_range_start = range_start;
		                       s.fullcapture_port_range_end = range_end;
	                       });
}

int32_t morv_bpf_set_statsd_port(morv_t *handle, uint16_t port)
{
	return change_settings(handle, [port](morv_bpf_settings &s) { s.statsd_port = port; });
}

int32_t morv_bpf_write_syscall_table(morv_t *handle)
{
	// A call that is not of interest gets an all-zero entry in place of its real event pair, so
	// turning it off overwrites what an earlier write put there.
	const zek_syscall_evt_pair none = {0, 0, 0};
	for(uint32_t n = 0; n < ZEK_SYSCALL_TABLE_SIZE; n++)
	{
		const zek_syscall_evt_pair *value =
		    handle->m_syscalls_of_interest[n] ? &g_syscall_table[n] : &none;
		if(morv_bpf_map_update(handle->m_bpf_map_fds[MORV_BPF_SYSCALL_TABLE], &n, value) !=
		   0)
		{
			// Entries before the failing one are already in the map, while the handle keeps the
			// full new choice; a later successful call writes them all again.
			return fail(handle, "MORV_SYSCALL_TABLE bpf_map_update_elem < 0");
		}
	}
	return MORV_SUCCESS;
}

int32_t morv_bpf_handle_event_mask(morv_t *handle, uint32_t request, uint32_t event_type)
{
	// Checked before anything is changed, so an unknown request leaves both the handle and the map
	// as they were.
	if(request != REQUEST_CLEAR && request != REQUEST_SET && request != REQUEST_UNSET)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "%s(%d) internal error",
		         "morv_bpf_handle_event_mask", static_cast<int>(request));
		return MORV_FAILURE;
	}
	bool *interest = handle->m_syscalls_of_interest;
	// Event type 0 is a special case: clear drops every system call, while set and unset touch
	// only entry 0.
	if(event_type == 0)
	{
		if(request == REQUEST_CLEAR)
		{
			memset(interest, 0, ZEK_SYSCALL_TABLE_SIZE * sizeof(bool));
		}
		else
		{
			interest[0] = request == REQUEST_SET;
		}
		return morv_bpf_write_syscall_table(handle);
	}
	// Several system calls can share an event type. If entries 3 and 7 both have it, set and unset
	// change only entry 3, while clear turns off both. A type found nowhere changes no entry, yet
	// the table is still written and the result is that of the write.
	uint32_t first = 0;
	while(first < ZEK_SYSCALL_TABLE_SIZE && !has_event(first, event_type))
	{
		first++;
	}
	if(first < ZEK_SYSCALL_TABLE_SIZE)
	{
		if(request == REQUEST_CLEAR)
		{
			// The search can start at first, since no earlier entry has the event.
			for(uint32_t n = first; n < ZEK_SYSCALL_TABLE_SIZE; n++)
			{
				if(has_event(n, event_type))
				{
					interest[n] = false;
				}
			}
		}
		else
		{
			interest[first] = request == REQUEST_SET;
		}
	}
	return morv_bpf_write_syscall_table(handle);
}

// This only takes calls away: one without the keep flag is turned off, and one that was already
// off stays off even if it has the flag.
int32_t morv_bpf_set_simple_mode(morv_t *handle)
{
	for(uint32_t n = 0; n < ZEK_SYSCALL_TABLE_SIZE; n++)
	{
		if((g_syscall_table[n].flags & ZEK_UF_SIMPLEDRIVER_KEEP) == 0)
		{
			handle->m_syscalls_of_interest[n] = false;
		}
	}
	return morv_bpf_write_syscall_table(handle);
}

int32_t morv_bpf_get_stats(morv_t *handle, morv_stats *stats)
{
	return for_each_local_state(
	    handle,
	    [stats](uint32_t, const uint8_t *st)
	    {
		    uint64_t buffer = local_counter(st, MORV_BPF_LOCAL_N_DROPS_BUFFER);
		    uint64_t scratch = local_counter(st, MORV_BPF_LOCAL_N_DROPS_SCRATCH);
		    uint64_t pf = local_counter(st, MORV_BPF_LOCAL_N_DROPS_PF);
		    uint64_t other = local_counter(st, MORV_BPF_LOCAL_N_DROPS_OTHER);
		    // Everything is added to what stats already holds, so a caller who wants the probe's
		    // counts alone has to pass in zeroed fields.
		    stats->n_evts += local_counter(st, MORV_BPF_LOCAL_N_EVTS);
		    stats->n_drops_buffer += buffer;
		    stats->n_drops_probe_state += scratch;
		    stats->n_drops_pf += pf;
		    stats->n_drops_probe_other += other;
		    // The total is the sum of the four causes: drops of 3, 1, 0 and 2 on one CPU add 6.
		    stats->n_drops += buffer + scratch + pf + other;
	    });
}

// counts needs room for m_ncpus entries, as it is indexed by CPU. Values are assigned here, not
// added as in morv_bpf_get_stats.
int32_t morv_bpf_get_n_tracepoint_hit(morv_t *handle, long *counts)
{
	return for_each_local_state(
	    handle, [counts](uint32_t cpu, const uint8_t *st)
	    { counts[cpu] = static_cast<long>(local_counter(st, MORV_BPF_LOCAL_N_EVTS)); });
}

namespace
{

// The entries are matched by position, so their order has to follow the members of morv_bpf_ops.
// Several share a signature, such as the two for dynamic snaplen, and swapping those would still
// compile.
const morv_bpf_ops s_bpf_ops = {
    morv_bpf_load,
    morv_bpf_close,
    morv_bpf_start_capture,
    morv_bpf_stop_capture,
    morv_bpf_start_dropping_mode,
    morv_bpf_stop_dropping_mode,
    morv_bpf_set_snaplen,
    morv_bpf_handle_event_mask,
    morv_bpf_disable_dynamic_snaplen,
    morv_bpf_enable_dynamic_snaplen,
    morv_bpf_enable_tracers_capture,
    morv_bpf_set_simple_mode,
    morv_bpf_enable_page_faults,
    morv_bpf_get_n_tracepoint_hit,
    morv_bpf_set_fullcapture_port_range,
    morv_bpf_set_statsd_port,
    morv_bpf_get_stats,
};

// The comma expression makes the registration run during static initialization, and true merely
// gives the constant a value. The table has static storage, so the registered pointer stays valid
// while the program runs.
const bool s_registered = (morv_register_bpf_ops(&s_bpf_ops), true);

} // namespace
