// The capture library's interface to its callers: opening and closing a
// handle in one of its modes, the handle's getters, suppression, statistics
// and driver control. Free functions over plain records; statuses are the
// MORV_ codes, failures leave their reason in the handle's last-error text
// (an open failure in the caller's 256-byte error buffer).
#pragma once

#include <cstdint>

#include "capture/morv_codes.h"
#include "capture/morv_handle.h"
#include "capture/morv_types.h"

struct morv_addrlist;
struct morv_userlist;
struct morv_proclist_info;

// Opening and closing. Every open returns the handle, or null with *rc and
// the reason in error; a half-built handle is always released.
morv_t *morv_open(char *error, int32_t *rc, morv_open_args args);
morv_t *morv_open_live(char *error, int32_t *rc);
morv_t *morv_open_offline(const char *fname, char *error, int32_t *rc);
morv_t *morv_open_offline_fd(int fd, char *error, int32_t *rc);
void morv_close(morv_t *handle);
int32_t morv_restart_capture(morv_t *handle);
const char *morv_getlasterr(morv_t *handle);

// Getters.
morv_threadinfo *morv_get_proc_table(morv_t *handle);
morv_addrlist *morv_get_ifaddr_list(morv_t *handle);
morv_userlist *morv_get_user_list(morv_t *handle);
const morv_machine_info *morv_get_machine_info(morv_t *handle);
uint32_t morv_get_ndevs(morv_t *handle);
uint32_t morv_get_os_platform(morv_t *handle);
uint64_t morv_get_driver_api_version(morv_t *handle);
uint64_t morv_get_driver_schema_version(morv_t *handle);
uint64_t morv_event_get_num(morv_t *handle);
void morv_event_reset_count(morv_t *handle);
// Inline: a reader of a capture file asks for it after every event.
inline uint32_t morv_event_get_dump_flags(morv_t *handle)
{
	return handle->m_file.m_last_evt_dump_flags;
}
uint64_t morv_get_unexpected_block_readsize(morv_t *handle);
// Capture file: the state's records dropped at the caps since the open.
morv_file_drops morv_get_file_drops(morv_t *handle);
// Whether records were dropped since the last call (or the open); *drops
// then holds the counts since the open.
bool morv_new_file_drops(morv_t *handle, morv_file_drops *drops);
bool morv_get_bpf_enabled(morv_t *handle);
void morv_set_refresh_proc_table_when_saving(morv_t *handle, bool refresh);
int64_t morv_get_readfile_offset(morv_t *handle);

// Environment. morv_get_host_root is declared in morv_host_root.h.
const char *morv_get_bpf_probe_from_env();

// Suppression of threads by command name.
int32_t morv_suppress_events_comm(morv_t *handle, const char *comm);
bool morv_check_suppressed_tid(morv_t *handle, int64_t tid);

int32_t morv_get_stats(morv_t *handle, morv_stats *stats);

// Driver thread list with CPU times (owned by the handle), null on failure.
morv_proclist_info *morv_get_threadlist(morv_t *handle);
int32_t morv_get_n_tracepoint_hit(morv_t *handle, long *counts);

// Driver control.
int32_t morv_start_capture(morv_t *handle);
int32_t morv_stop_capture(morv_t *handle);
int32_t morv_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio);
int32_t morv_stop_dropping_mode(morv_t *handle);
int32_t morv_set_snaplen(morv_t *handle, uint32_t snaplen);
int32_t morv_clear_eventmask(morv_t *handle);
int32_t morv_set_eventmask(morv_t *handle, uint32_t event_type);
int32_t morv_unset_eventmask(morv_t *handle, uint32_t event_type);
int32_t morv_handle_eventmask(morv_t *handle, uint32_t request, uint32_t event_type);
int32_t morv_disable_dynamic_snaplen(morv_t *handle);
int32_t morv_enable_dynamic_snaplen(morv_t *handle);
int32_t morv_enable_tracers_capture(morv_t *handle);
int32_t morv_enable_simpledriver_mode(morv_t *handle);
int32_t morv_enable_page_faults(morv_t *handle);
int32_t morv_set_fullcapture_port_range(morv_t *handle, uint16_t range_start, uint16_t range_end);
int32_t morv_set_statsd_port(morv_t *handle, uint16_t port);
