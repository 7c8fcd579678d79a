// The two POSIX shared-memory objects of the user-space capture ring: the
// 8 MiB ring "uvex_buf", mapped twice back to back so a record crossing the
// end reads as one, and the 128-byte descriptor area "uvex_descs". Objects
// are created 0600 whatever the umask (any other user could inject events),
// and an object owned by another user is refused. The names are never
// removed by a normal close: producers and later consumers find them again.
// Objects, names and mappings come from the platform table.
#pragma once

#include <cstdint>

#include "uvex/morv_uvex_status.h"

// MORV_SUCCESS, or MORV_FAILURE with the text in error (256 bytes); the
// descriptor is closed on every failure after the open.
int32_t uvex_alloc_ring(int32_t *fd, char **ring, uint32_t *size, char *error);
// Ring information = area start, status = area + 48. The mapper that turns
// the initialised flag from 0 to 1 zeroes lock word, owner, stopped flag and
// time value.
int32_t uvex_alloc_ring_descriptors(int32_t *fd, morv_ring_info **ring_info,
                                    morv_uvex_status **status, char *error);
void uvex_free_ring(char *ring, uint32_t size);
void uvex_free_ring_descriptors(void *area);
