#include "filter/raw_value_set.h"

#include <cstring>
#include <functional>
#include <string_view>

namespace
{
constexpr size_t INITIAL_SLOTS = 16;
} // namespace

uint64_t raw_value_set::long_hash(const uint8_t *ptr, uint32_t len)
{
	return std::hash<std::string_view>()(
	           std::string_view(reinterpret_cast<const char *>(ptr), len)) *
	       GOLDEN;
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
