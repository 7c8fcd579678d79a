// The values of an "in" or "intersects" filter check as a hash set of byte
// strings, so that a test costs one probe whatever the list's length. Open
// addressing over a power-of-two table, each entry with its hash beside it;
// values of up to 8 bytes (numbers, ports, addresses) hash as one word by
// multiplication, the slot taken from the product's high bits. While every
// value has one width of at most 8 bytes (the values of a number field), a
// second table keyed by the number itself answers the probes: bytes of one
// width and their zero-extended number determine each other, so membership
// is the same. The set points into its owner's value buffers, whose bytes
// must stay put.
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
	// A probe per event of a filter check: the bitmap inline into it, the
	// tables out of line.
	[[gnu::always_inline]] bool contains(const uint8_t *ptr, uint32_t len) const
	{
		if(in_bitmap())
		{
			if(len != m_width)
			{
				return false;
			}
			const uint64_t number = word_of(ptr, len);
			return ((m_bits[number >> 6] >> (number & 63)) & 1) != 0;
		}
		return contains_in_tables(ptr, len);
	}
	// Whether the probes go to the bitmap: every value is a number of one
	// width up to BITMAP_WIDTH, which the probe tests.
	bool in_bitmap() const { return m_width <= BITMAP_WIDTH; }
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

	// Values of up to this width (bytes, ports) are bits of a bitmap over
	// every number of the width.
	static constexpr uint32_t BITMAP_WIDTH = 2;
	// Values of several widths, or longer than a word: bytes only.
	static constexpr uint32_t MIXED_WIDTHS = UINT32_MAX;

	// The bytes of a value of up to 8 bytes, zero-extended.
	[[gnu::always_inline]] static uint64_t word_of(const uint8_t *ptr, uint32_t len)
	{
		// Fixed widths get fixed-size copies, which compile to single loads.
		switch(len)
		{
		case 8:
		{
			uint64_t v;
			memcpy(&v, ptr, 8);
			return v;
		}
		case 4:
		{
			uint32_t v;
			memcpy(&v, ptr, 4);
			return v;
		}
		case 2:
		{
			uint16_t v;
			memcpy(&v, ptr, 2);
			return v;
		}
		default:
		{
			uint64_t v = 0;
			memcpy(&v, ptr, len);
			return v;
		}
		}
	}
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
		e.m_word = word_of(ptr, len);
		e.m_hash = (e.m_word + len) * GOLDEN;
		return e;
	}
	size_t number_slot(uint64_t number) const
	{
		return static_cast<size_t>((number * GOLDEN) >> m_number_shift);
	}
	bool contains_number(uint64_t number) const
	{
		// Slot value 0 marks a free slot; the number 0 is kept aside.
		if(number == 0)
		{
			return m_has_zero;
		}
		const size_t mask = m_numbers.size() - 1;
		for(size_t i = number_slot(number);; i = (i + 1) & mask)
		{
			const uint64_t n = m_numbers[i];
			if(n == number)
			{
				return true;
			}
			if(n == 0)
			{
				return false;
			}
		}
	}
	// Adds a number not yet present.
	void insert_number(uint64_t number);
	void place_number(uint64_t number);
	static uint64_t long_hash(const uint8_t *ptr, uint32_t len);
	bool contains_bytes(const uint8_t *ptr, uint32_t len) const;
	// contains() of a set wider than the bitmap.
	bool contains_in_tables(const uint8_t *ptr, uint32_t len) const;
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
	// The one width of every value so far (set by the first value), or
	// MIXED_WIDTHS: an empty set probes the empty byte table, so a width
	// up to BITMAP_WIDTH always comes with its bitmap.
	uint32_t m_width = MIXED_WIDTHS;
	// The values as numbers while they have one width: a bitmap up to
	// BITMAP_WIDTH, else a table at most half full.
	std::vector<uint64_t> m_bits;
	std::vector<uint64_t> m_numbers;
	size_t m_nonzero_numbers = 0;
	bool m_has_zero = false;
	uint32_t m_number_shift = 64;
	// 64 minus the table's bit count: slots come from the hash's high bits.
	uint32_t m_shift = 64;
};
