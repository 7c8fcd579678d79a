#include "filter/raw_value_set.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace
{
constexpr size_t INITIAL_SLOTS = 16;
constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;
} // namespace

raw_value_set::entry raw_value_set::make_entry(const uint8_t *ptr, uint32_t len)
{
	entry e;
	e.m_ptr = ptr;
	e.m_len = len;
	if(len > sizeof(uint64_t))
	{
		e.m_hash = std::hash<std::string_view>()(
		               std::string_view(reinterpret_cast<const char *>(ptr), len)) *
		           GOLDEN;
		return e;
	}
	// Fixed widths get fixed-size copies, which compile to single loads.
	switch(len)
	{
	case 8:
		memcpy(&e.m_word, ptr, 8);
		break;
	case 4:
	{
		uint32_t v;
		memcpy(&v, ptr, 4);
		e.m_word = v;
		break;
	}
	case 2:
	{
		uint16_t v;
		memcpy(&v, ptr, 2);
		e.m_word = v;
		break;
	}
	default:
		memcpy(&e.m_word, ptr, len);
		break;
	}
	e.m_hash = (e.m_word + len) * GOLDEN;
	return e;
}

const raw_value_set::entry *raw_value_set::find(const entry &key) const
{
	const size_t mask = m_table.size() - 1;
	const bool short_value = key.m_len <= sizeof(uint64_t);
	for(size_t i = slot(key.m_hash);; i = (i + 1) & mask)
	{
		const entry &e = m_table[i];
		if(e.m_ptr == nullptr)
		{
			return nullptr;
		}
		if(e.m_hash == key.m_hash && e.m_len == key.m_len &&
		   (short_value ? e.m_word == key.m_word
		                : memcmp(e.m_ptr, key.m_ptr, key.m_len) == 0))
		{
			return &e;
		}
	}
}

bool raw_value_set::contains(const uint8_t *ptr, uint32_t len) const
{
	return m_size != 0 && find(make_entry(ptr, len)) != nullptr;
}

void raw_value_set::place(const entry &e)
{
	const size_t mask = m_table.size() - 1;
	size_t i = slot(e.m_hash);
	while(m_table[i].m_ptr != nullptr)
	{
		i = (i + 1) & mask;
	}
	m_table[i] = e;
}

void raw_value_set::insert(const uint8_t *ptr, uint32_t len)
{
	const entry key = make_entry(ptr, len);
	if(m_size != 0 && find(key) != nullptr)
	{
		return;
	}
	// At most half full, so probes stay short and a free slot always ends one.
	if(2 * (m_size + 1) > m_table.size())
	{
		std::vector<entry> old;
		old.swap(m_table);
		m_table.resize(old.empty() ? INITIAL_SLOTS : 2 * old.size());
		m_shift = 64 - static_cast<uint32_t>(__builtin_ctzll(m_table.size()));
		for(const entry &e : old)
		{
			if(e.m_ptr != nullptr)
			{
				place(e);
			}
		}
	}
	place(key);
	++m_size;
}
