// The consumer side of the user-space capture ring on a live handle: the
// exclusive claim through the owner pid of the status record, and the
// controls the producers read (stopped flag, snapshot length, dropping
// mode). The claim is one compare-and-swap, made before head and tail are
// reset, so a consumer that loses the race never touches the winner's ring.
#pragma once

#include <cstdint>

#include "capture/morv_handle.h"

// A live owner (its /proc entry exists) refuses with "another uvex capture
// is already active"; a dead one is taken over silently.
int32_t uvex_begin_capture(morv_t *handle, char *error);
// CAS of the owner pid 0 -> own pid; on success the status is reset.
bool acquire_and_init_ring_status_buffer(morv_t *handle);
void uvex_end_capture(morv_t *handle);
int32_t uvex_start_capture(morv_t *handle);
int32_t uvex_stop_capture(morv_t *handle);
int32_t uvex_set_snaplen(morv_t *handle, uint32_t snaplen);
int32_t uvex_start_dropping_mode(morv_t *handle, uint32_t sampling_ratio);
int32_t uvex_stop_dropping_mode(morv_t *handle);
// Unmaps ring and area and closes both descriptors, whichever are open.
void morv_close_uvex(morv_t *handle);
