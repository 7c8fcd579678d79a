// The lists texts were last parsed into, shared with the next record handed
// the same text: forks, execs and threads of one program carry the same
// arguments, environment and cgroups again and again, and a comparison of
// the text costs less than its strings. A hash of the text chooses a pair
// of slots, the text goes in the one of them asked for less recently: two
// texts of one hash both stay, a host's programs and services mostly fit,
// and the memory held stays bounded. Used by the capture thread only.
#pragma once

#include "threads/trovi_shared_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

template <typename T, size_t slots> class trovi_list_memo
{
public:
	static_assert(slots >= 2 && (slots & (slots - 1)) == 0, "a power of two of pairs");

	trovi_list_memo() = default;
	// m_last points into the memo's own slots.
	trovi_list_memo(const trovi_list_memo &) = delete;
	trovi_list_memo &operator=(const trovi_list_memo &) = delete;

	struct slot
	{
		bool holds(const char *text, size_t len) const
		{
			return len == m_text.size() && memcmp(text, m_text.data(), len) == 0;
		}
		void remember(const char *text, size_t len, const trovi_shared_list<T> &list)
		{
			m_text.assign(text, len);
			m_list = list;
		}

		std::string m_text;
		// The list of m_text (an empty text's is empty, as a new slot's).
		trovi_shared_list<T> m_list;
	};

	// The slot of text: the last one asked for when it holds text (a run
	// of forks of one program hands one text over and over), else the one
	// of its pair that holds it or, holding none, the one of the pair asked
	// for less recently; it becomes the last.
	slot &slot_for(const char *text, size_t len)
	{
		if(m_last->holds(text, len))
		{
			return *m_last;
		}
		// A word at a time, a multiply each: the library's hash of a text
		// costs as much as the parse of a short list. A collision only
		// costs a parse.
		constexpr uint64_t c_mix = 0x9e3779b97f4a7c15ull;
		uint64_t h = len * c_mix;
		size_t at = 0;
		for(; at + sizeof(uint64_t) <= len; at += sizeof(uint64_t))
		{
			uint64_t w;
			memcpy(&w, text + at, sizeof(w));
			h = (h ^ w) * c_mix;
			h ^= h >> 29;
		}
		if(at < len)
		{
			uint64_t w = 0;
			memcpy(&w, text + at, len - at);
			h = (h ^ w) * c_mix;
		}
		const size_t pair = static_cast<size_t>((h >> 32) & (slots - 2));
		uint8_t way = 0;
		if(!m_slots[pair].holds(text, len))
		{
			way = static_cast<uint8_t>(
			    m_slots[pair + 1].holds(text, len) ? 1 : 1 - m_recent[pair / 2]);
		}
		m_recent[pair / 2] = way;
		m_last = &m_slots[pair + way];
		return *m_last;
	}

private:
	std::array<slot, slots> m_slots;
	// Per pair of slots, the one asked for last.
	std::array<uint8_t, slots / 2> m_recent{};
	slot *m_last = &m_slots[0];
};

// The argument, environment and cgroup lists the records of one inspector
// were last given. Fewer environments: theirs are the longest texts.
struct trovi_last_lists
{
	trovi_list_memo<std::string, 64> m_args;
	trovi_list_memo<std::string, 16> m_env;
	trovi_list_memo<std::pair<std::string, std::string>, 64> m_cgroups;
};
