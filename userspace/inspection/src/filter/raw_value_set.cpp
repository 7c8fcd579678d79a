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

void raw_value_set::place_number(uint64_t number)
{
	const size_t mask = m_numbers.size() - 1;
	size_t i = number_slot(number);
	while(m_numbers[i] != 0)
	{
		i = (i + 1) & mask;
	}
	m_numbers[i] = number;
}

bool raw_value_set::contains_in_tables(const uint8_t *ptr, uint32_t len) const
{
	if(m_width <= sizeof(uint64_t))
	{
		return len == m_width && contains_number(word_of(ptr, len));
	}
	return contains_bytes(ptr, len);
}

bool raw_value_set::contains_bytes(const uint8_t *ptr, uint32_t len) const
{
	return m_size != 0 && find(make_entry(ptr, len)) != nullptr;
}

void raw_value_set::insert_number(uint64_t number)
{
	if(m_width <= BITMAP_WIDTH)
	{
		if(m_bits.empty())
		{
			m_bits.assign((size_t(1) << (8 * m_width)) / 64 + 1, 0);
		}
		m_bits[number >> 6] |= uint64_t(1) << (number & 63);
		return;
	}
	// A table from the first value on, so that a probe always finds a free slot.
	if(2 * (m_nonzero_numbers + 1) > m_numbers.size())
	{
		std::vector<uint64_t> old;
		old.swap(m_numbers);
		m_numbers.assign(old.empty() ? INITIAL_SLOTS : 2 * old.size(), 0);
		m_number_shift = 64 - static_cast<uint32_t>(__builtin_ctzll(m_numbers.size()));
		for(uint64_t n : old)
		{
			if(n != 0)
			{
				place_number(n);
			}
		}
	}
	if(number == 0)
	{
		m_has_zero = true;
		return;
	}
	place_number(number);
	++m_nonzero_numbers;
}

void raw_value_set::insert(const uint8_t *ptr, uint32_t len)
{
	const entry key = make_entry(ptr, len);
	if(m_size != 0 && find(key) != nullptr)
	{
		return;
	}
	if(m_size == 0 && len <= sizeof(uint64_t))
	{
		m_width = len;
	}
	if(m_width == len)
	{
		insert_number(key.m_word);
	}
	else
	{
		// From here on the probes go to the byte table.
		m_width = MIXED_WIDTHS;
		std::vector<uint64_t>().swap(m_bits);
		std::vector<uint64_t>().swap(m_numbers);
		m_nonzero_numbers = 0;
		m_has_zero = false;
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
