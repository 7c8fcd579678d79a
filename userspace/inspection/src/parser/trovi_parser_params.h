// Parameter reads of the parser's handlers. A record may carry fewer
// parameters than its handler reads (short records of old capture files):
// the readers then throw short_event, and the dispatch skips the rest of
// that handler instead of ending the capture.
#pragma once

#include "event/trovi_evt.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace trovi_parser_params
{
struct short_event
{
	uint32_t m_index;
};

inline const trovi_evt_param *param(trovi_evt *evt, uint32_t index)
{
	const trovi_evt_param *p = evt->find_param(index);
	if(p == nullptr)
	{
		throw short_event{index};
	}
	return p;
}

// Parameter index read in place, as find_param would give it, decoding and
// keeping nothing: for a reader that needs one parameter once.
inline trovi_evt_param param_in_place(trovi_evt *evt, uint32_t index)
{
	trovi_evt_param p;
	if(!evt->peek_param(index, &p))
	{
		throw short_event{index};
	}
	return p;
}

// The fixed-width value of parameter index, p; a parameter narrower than T
// is missing too.
template <typename T> T value_of(const trovi_evt_param &p, uint32_t index)
{
	if(p.m_len < sizeof(T))
	{
		throw short_event{index};
	}
	T v;
	memcpy(&v, p.m_val, sizeof(v));
	return v;
}

// Parameters 0 to last (below n) read in place in one walk, for a handler
// that reads several of them once: cheaper than decoding the list. A null
// event holds none.
template <uint32_t n> class params_in_place
{
public:
	params_in_place(trovi_evt *evt, uint32_t last)
	    : m_held(evt == nullptr ? 0 : evt->peek_params(last, m_params))
	{
	}
	bool has(uint32_t index) const { return index < m_held; }
	// Throws short_event where param would.
	const trovi_evt_param &at(uint32_t index) const
	{
		if(index >= m_held)
		{
			throw short_event{index};
		}
		return m_params[index];
	}

private:
	trovi_evt_param m_params[n];
	uint32_t m_held;
};

// A fixed-width value; a parameter narrower than T is missing too. The
// first parameter, often the only one a handler reads (an exit's result),
// is read in place, without decoding the record's list. Always inline: the
// call would cost as much as that read.
template <typename T> [[gnu::always_inline]] inline T value(trovi_evt *evt, uint32_t index)
{
	// By value: the parameter stays in registers, not on the stack.
	trovi_evt_param p;
	if(index != 0 || !evt->peek_param(0, &p))
	{
		p = *param(evt, index);
	}
	return value_of<T>(p, index);
}

// The result of the exit being parsed, as value<int64_t>(evt, 0) gives it:
// the parameter the preparation read, or, where it read none, the record's.
[[gnu::always_inline]] inline int64_t result(trovi_evt *evt)
{
	if(evt->m_result.m_val == nullptr)
	{
		return value<int64_t>(evt, 0);
	}
	return value_of<int64_t>(evt->m_result, 0);
}

// A text parameter up to its NUL (or its end); its length without the NUL.
inline const char *text(trovi_evt *evt, uint32_t index, uint32_t *len)
{
	const trovi_evt_param *p = param(evt, index);
	*len = static_cast<uint32_t>(strnlen(p->m_val, p->m_len));
	return p->m_val;
}

inline std::string text(trovi_evt *evt, uint32_t index)
{
	uint32_t len = 0;
	const char *t = text(evt, index, &len);
	return std::string(t, len);
}

// A text parameter up to its NUL (or its end), readable NUL-terminated as
// the path join wants it: the record's own bytes unless they lack the NUL.
class param_path
{
public:
	void read(trovi_evt *evt, uint32_t index) { read(param(evt, index)); }
	void read(const trovi_evt_param *p)
	{
		m_len = static_cast<uint32_t>(strnlen(p->m_val, p->m_len));
		if(m_len < p->m_len)
		{
			m_text = p->m_val;
			return;
		}
		m_copy.assign(p->m_val, m_len);
		m_text = m_copy.c_str();
	}
	bool is(std::string_view text) const { return std::string_view(m_text, m_len) == text; }

	const char *m_text = "";
	uint32_t m_len = 0;

private:
	std::string m_copy;
};
} // namespace trovi_parser_params
