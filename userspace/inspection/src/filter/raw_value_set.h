// The values of an "in" or "intersects" filter check as a hash set of byte
// strings, so that a test costs one probe whatever the list's length. Open
// addressing over a power-of-two table, each entry with its hash beside it;
// values of up to 8 bytes (numbers, ports, addresses) hash as one word by
// multiplication, the slot taken from the product's high bits. The
// set points into its owner's value buffers, whose bytes must stay put.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class raw_value_set
{
public:
	// A value already present (same bytes) is kept once.
	void insert(const uint8_t *ptr, uint32_t len);
	bool contains(const uint8_t *ptr, uint32_t len) const;
	size_t size() const { return m_size; }

private:
	struct entry
	{
		const uint8_t *m_ptr = nullptr; // null: free slot
		uint32_t m_len = 0;
		uint64_t m_hash = 0;
		uint64_t m_word = 0; // the bytes themselves, zero-extended, up to 8 bytes
	};

	static entry make_entry(const uint8_t *ptr, uint32_t len);
	const entry *find(const entry &key) const;
	void place(const entry &e);
	size_t slot(uint64_t h) const { return static_cast<size_t>(h >> m_shift); }

	std::vector<entry> m_table;
	size_t m_size = 0;
	// 64 minus the table's bit count: slots come from the hash's high bits.
	uint32_t m_shift = 64;
};
