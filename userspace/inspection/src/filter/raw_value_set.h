// The values of an "in" or "intersects" filter check as a hash set of byte
// strings, so that a test costs one probe whatever the list's length. Open
// addressing over a power-of-two table, each entry with its hash beside it;
// values of up to 8 bytes (numbers, ports, addresses) hash as one word by
// multiplication, the slot taken from the product's high bits. The
// set points into its owner's value buffers, whose bytes must stay put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class raw_value_set
{
public:
	// A value already present (same bytes) is kept once.
	void insert(const uint8_t *ptr, uint32_t len);
	// Inline: a probe per event of a filter check.
	bool contains(const uint8_t *ptr, uint32_t len) const
	{
		return m_size != 0 && find(make_entry(ptr, len)) != nullptr;
	}
	size_t size() const { return m_size; }

private:
	struct entry
	{
		const uint8_t *m_ptr = nullptr; // null: free slot
		uint32_t m_len = 0;
		uint64_t m_hash = 0;
		uint64_t m_word = 0; // the bytes themselves, zero-extended, up to 8 bytes
	};

	static constexpr uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;

	static entry make_entry(const uint8_t *ptr, uint32_t len)
	{
		entry e;
		e.m_ptr = ptr;
		e.m_len = len;
		if(len > sizeof(uint64_t))
		{
			e.m_hash = long_hash(ptr, len);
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
	static uint64_t long_hash(const uint8_t *ptr, uint32_t len);
	const entry *find(const entry &key) const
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
	void place(const entry &e);
	size_t slot(uint64_t h) const { return static_cast<size_t>(h >> m_shift); }

	std::vector<entry> m_table;
	size_t m_size = 0;
	// 64 minus the table's bit count: slots come from the hash's high bits.
	uint32_t m_shift = 64;
};
