#pragma once

#include <cstdint>

namespace tavrixproto
{
class counter_bytes;
}

/** Operations and bytes received and sent; 32-bit values that wrap. */
class trovi_counter_bytes
{
public:
	trovi_counter_bytes() { clear(); }

	void clear();
	void add_in(uint32_t n, uint32_t bytes);
	void add_out(uint32_t n, uint32_t bytes);
	void add(const trovi_counter_bytes *other);
	void to_protobuf(tavrixproto::counter_bytes *message, uint32_t sampling_ratio) const;

	uint32_t m_count_in;
	uint32_t m_count_out;
	uint32_t m_bytes_in;
	uint32_t m_bytes_out;
};
