// libFuzzer target of the ring reader (build and run with
// run_ring_merge_fuzz.sh): whatever bytes a producer leaves in a
// kernel-module or perf ring, morv_next hands out only events that lie
// whole inside the written span, and ends with a failure or a time-out.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/morv_platform.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"

namespace
{

constexpr size_t INPUT_LIMIT = 65536;
constexpr uint32_t BEFORE_END = 37; // the span starts this far before the end of the ring

struct rings
{
	morv_sim::kmod_ring m_kmod;
	morv_sim::perf_ring m_perf{32};
	rings()
	{
		static morv_platform quiet{};
		quiet.sleep_us = [](uint64_t) {};
		morv_set_platform(&quiet);
	}
};

rings &shared()
{
	static rings *s = new rings();
	return *s;
}

// The written span of a ring mapped twice back to back: len bytes from tail
// on, wrapping at the ring's end. An event may be handed out at either
// mapping of its bytes.
struct written_span
{
	const char *m_ring;
	size_t m_ring_size;
	size_t m_tail;
	size_t m_len;

	bool holds(const char *at, size_t len) const
	{
		if(at < m_ring || at >= m_ring + 2 * m_ring_size)
		{
			return false;
		}
		const size_t offset =
		    (static_cast<size_t>(at - m_ring) + m_ring_size - m_tail) % m_ring_size;
		return offset + len <= m_len;
	}
};

void drain(morv_t *h, const written_span &span)
{
	int timeouts = 0;
	for(int calls = 0; calls < 100000 && timeouts < 3; calls++)
	{
		zek_evt_hdr *ev;
		uint16_t cpu;
		int32_t rc = morv_next(h, &ev, &cpu);
		if(rc == MORV_TIMEOUT)
		{
			timeouts++;
			continue;
		}
		if(rc != MORV_SUCCESS)
		{
			return;
		}
		timeouts = 0;
		const char *at = reinterpret_cast<const char *>(ev);
		if(!span.holds(at, morv_event_getlen(ev)) || morv_event_getlen(ev) < 26)
		{
			abort();
		}
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 1 || size > INPUT_LIMIT)
	{
		return 0;
	}
	rings &r = shared();
	bool perf = data[0] & 1;
	const uint8_t *bytes = data + 1;
	size_t n = size - 1;
	morv_sim::live_handle h(1, perf);
	if(perf)
	{
		if(n >= r.m_perf.m_size)
		{
			return 0;
		}
		uint64_t tail = r.m_perf.m_size - BEFORE_END;
		char *start = r.m_perf.m_base + r.m_perf.m_page + tail;
		memcpy(start, bytes, n);
		r.m_perf.set_positions(tail + n, tail);
		r.m_perf.fill_device(h.dev(0));
		drain(h.get(), {r.m_perf.m_base + r.m_perf.m_page, r.m_perf.m_size, tail, n});
	}
	else
	{
		uint32_t tail = MORV_RING_BUF_SIZE - BEFORE_END;
		char *start = r.m_kmod.m_buf + tail;
		memcpy(start, bytes, n);
		r.m_kmod.set_positions(static_cast<uint32_t>((tail + n) % MORV_RING_BUF_SIZE),
		                       tail);
		r.m_kmod.fill_device(h.dev(0));
		drain(h.get(), {r.m_kmod.m_buf, MORV_RING_BUF_SIZE, tail, n});
	}
	return 0;
}
