// Capture records of any event-table type, built from typed values by the
// capture library's encoder as a driver or a capture file hands them over,
// with their time stamp, thread id and the CPU they are bound with.
//
// Values go in table order, one per parameter, and their C++ type says how
// they travel: an integer of at most 4 bytes for parameters up to 4 bytes
// wide, a 64-bit integer for 8-byte ones, a double for DOUBLE, a text
// (const char* or std::string) for CHARBUF, FSPATH and FSRELPATH, and
// event_bytes for every other buffer. A value whose kind does not fit its
// parameter fails the test and gives an empty record, so a slip in a test
// never turns into bytes the encoder read from the wrong place.
#pragma once

#include "capture/morv_codes.h"
#include "events/morv_event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// A buffer parameter (BYTEBUF, SOCKADDR, SOCKTUPLE, FDLIST ...).
struct event_bytes
{
	const void *data;
	size_t len;

	event_bytes(const void *d, size_t l) : data(d), len(l) {}
	explicit event_bytes(const std::string &text) : data(text.data()), len(text.size()) {}
	explicit event_bytes(const std::vector<uint8_t> &raw) : data(raw.data()), len(raw.size()) {}
};

// One record and the CPU it was captured on.
struct built_event
{
	std::vector<uint8_t> m_record;
	uint16_t m_cpu = 0;

	bool empty() const { return m_record.empty(); }
	zek_evt_hdr *header() { return reinterpret_cast<zek_evt_hdr *>(m_record.data()); }
	uint16_t type() const
	{
		return morv_event_get_type(reinterpret_cast<const zek_evt_hdr *>(m_record.data()));
	}
};

namespace event_builder_detail
{
enum class arg_kind
{
	narrow,
	wide,
	real,
	text,
	bytes,
};

inline arg_kind kind_of_param(uint32_t type)
{
	if(type == ZEK_PT_DOUBLE)
	{
		return arg_kind::real;
	}
	if(type == ZEK_PT_CHARBUF || type == ZEK_PT_FSPATH || type == ZEK_PT_FSRELPATH)
	{
		return arg_kind::text;
	}
	const int width = zek_param_type_width(type);
	if(width == 8)
	{
		return arg_kind::wide;
	}
	return width > 0 ? arg_kind::narrow : arg_kind::bytes;
}

inline std::tuple<const char *> encode(const char *text, arg_kind &kind)
{
	kind = arg_kind::text;
	return std::make_tuple(text);
}

inline std::tuple<const char *> encode(const std::string &text, arg_kind &kind)
{
	kind = arg_kind::text;
	return std::make_tuple(text.c_str());
}

inline std::tuple<const void *, size_t> encode(const event_bytes &bytes, arg_kind &kind)
{
	kind = arg_kind::bytes;
	return std::make_tuple(bytes.data, bytes.len);
}

inline std::tuple<double> encode(double value, arg_kind &kind)
{
	kind = arg_kind::real;
	return std::make_tuple(value);
}

template <typename T,
          typename = std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value>>
auto encode(T value, arg_kind &kind)
{
	using narrow_t = std::tuple<unsigned int>;
	using wide_t = std::tuple<uint64_t>;
	if constexpr(sizeof(T) <= 4)
	{
		kind = arg_kind::narrow;
		return narrow_t(static_cast<unsigned int>(value));
	}
	else
	{
		kind = arg_kind::wide;
		return wide_t(static_cast<uint64_t>(value));
	}
}

// Every value in order, each kind noted at its own position.
template <size_t... index, typename... values>
auto encode_all(arg_kind *kinds, std::index_sequence<index...>, const values &...vals)
{
	return std::tuple_cat(encode(vals, kinds[index])...);
}

inline const char *kind_name(arg_kind kind)
{
	switch(kind)
	{
	case arg_kind::narrow:
		return "an integer of at most 4 bytes";
	case arg_kind::wide:
		return "a 64-bit integer";
	case arg_kind::real:
		return "a double";
	case arg_kind::text:
		return "a text";
	default:
		return "event_bytes";
	}
}
} // namespace event_builder_detail

// A record of type with one parameter per value (fewer than the table lists
// makes a short record, as old capture files have).
template <typename... values>
built_event build_event(uint16_t type, uint64_t ts, uint64_t tid, uint16_t cpu,
                        const values &...vals)
{
	using namespace event_builder_detail;
	built_event out;
	out.m_cpu = cpu;
	if(type >= ZEK_EVENT_MAX)
	{
		ADD_FAILURE() << "event type " << type << " is not in the table";
		return out;
	}
	const zek_event_info &info = g_event_info[type];
	constexpr uint32_t n = sizeof...(values);
	if(n > info.nparams)
	{
		ADD_FAILURE() << "event type " << type << " has " << info.nparams
		              << " parameters, given " << n;
		return out;
	}
	arg_kind kinds[n + 1];
	auto args = encode_all(kinds, std::index_sequence_for<values...>(), vals...);
	for(uint32_t i = 0; i < n; ++i)
	{
		const arg_kind wanted = kind_of_param(info.params[i].type);
		if(kinds[i] != wanted)
		{
			ADD_FAILURE() << "parameter " << i << " (" << info.params[i].name << ") of "
			              << info.name << " (" << type << ") takes "
			              << kind_name(wanted) << ", given " << kind_name(kinds[i]);
			return out;
		}
	}
	std::vector<uint8_t> record(64 * 1024);
	char error[MORV_ERROR_BUF_LEN] = "";
	size_t encoded = 0;
	const int rc = std::apply(
	    [&](auto... a) {
		    return morv_event_encode_params(record.data(), record.size(), &encoded, error,
		                                    type, n, a...);
	    },
	    args);
	if(rc != MORV_SUCCESS)
	{
		ADD_FAILURE() << "encoding event type " << type << ": " << error;
		return out;
	}
	record.resize(encoded);
	zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(record.data());
	morv_event_set_ts(hdr, ts);
	morv_event_set_tid(hdr, tid);
	out.m_record = std::move(record);
	return out;
}
