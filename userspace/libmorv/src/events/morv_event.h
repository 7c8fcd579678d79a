// The flat event record: a 26-byte little-endian header (time stamp, thread
// id, total length, type, parameter count), the parameter lengths (16-bit,
// or 32-bit for large-payload types) and the parameter bytes back to back.
// Records come from drivers, files and plug-ins, so readers validate a
// record once with morv_event_validate before decoding it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "events/zek_event_info.h"

// Layout of the header; fields are read and written through the functions
// below (the record may sit at any alignment).
struct __attribute__((packed)) zek_evt_hdr
{
	uint64_t ts;  // ns since the Unix epoch
	uint64_t tid; // all bits set: no thread
	uint32_t len; // whole record
	uint16_t type;
	uint32_t nparams;
};
static_assert(sizeof(zek_evt_hdr) == ZEK_EVT_HDR_LEN, "fixed record layout");

constexpr uint64_t ZEK_NO_TID = UINT64_MAX;

// One decoded parameter: its bytes inside the record and their count.
struct morv_param
{
	const uint8_t *buf;
	uint64_t len;
};

// Header fields; inline, since every stage asks for them on every event
// (the packed layout makes each access an unaligned load).
inline uint32_t morv_event_getlen(const zek_evt_hdr *event)
{
	return event->len;
}
inline uint64_t morv_event_get_ts(const zek_evt_hdr *event)
{
	return event->ts;
}
inline uint64_t morv_event_get_tid(const zek_evt_hdr *event)
{
	return event->tid;
}
inline uint16_t morv_event_get_type(const zek_evt_hdr *event)
{
	return event->type;
}
inline uint32_t morv_event_get_nparams(const zek_evt_hdr *event)
{
	return event->nparams;
}
void morv_event_set_ts(zek_evt_hdr *event, uint64_t ts);
void morv_event_set_tid(zek_evt_hdr *event, uint64_t tid);

// The table entry of the event's type; null for a type beyond the table.
const zek_event_info *morv_event_getinfo(const zek_evt_hdr *event);
bool morv_event_has_large_payload(const zek_evt_hdr *event);

// Fills pairs (room for max, ZEK_MAX_EVENT_PARAMS by default) with the
// first n parameters, n = min(record count, table count, max); returns n.
// Never reads past the record's total length: decoding stops before a
// parameter that would.
uint32_t morv_event_decode_params(const zek_evt_hdr *event, morv_param *pairs,
                                  uint32_t max = ZEK_MAX_EVENT_PARAMS);

void morv_event_set_param_length_regular(zek_evt_hdr *event, uint32_t i, uint16_t length);
void morv_event_set_param_length_large(zek_evt_hdr *event, uint32_t i, uint32_t length);

// Checks a record of outside origin against the bytes available: total
// length within [header + lengths, available], type in the table, lengths
// summing to at most the total, fixed-width parameters at least their width.
// MORV_SUCCESS, or MORV_FAILURE with the reason in error (256 bytes).
int morv_event_validate(const void *record, size_t available, char *error);

// Builds a record of type from typed arguments, one per table parameter:
// fixed-width values (int for widths up to 4, uint64_t for 8, double for
// DOUBLE), a text for CHARBUF, FSPATH and FSRELPATH, else a (const void*,
// size_t) pair. Time stamp and thread id are left for the caller.
// *encoded_size is the size needed; when it exceeds buffer_size nothing is
// written and MORV_INPUT_TOO_SMALL is returned.
int morv_event_encode_params(void *buffer, size_t buffer_size, size_t *encoded_size, char *error,
                             uint16_t type, uint32_t n, ...);
int morv_event_encode_params_v(void *buffer, size_t buffer_size, size_t *encoded_size, char *error,
                               uint16_t type, uint32_t n, va_list args);

// Bytes an encoder gives a parameter of this type: 0 for NONE, the width of
// a fixed-width type, -1 for texts and buffers (their length travels with
// them), -2 for a type the encoder does not know.
int zek_param_type_width(uint32_t type);
