// The plain values of the time counters: counts, times and bytes, without
// estimators or flags. The counters with estimators are built on them; a
// set whose counters never carry one (a thread's or a program's time
// breakdown) holds them alone, side by side, so that its all-zero test is
// one OR over its words, its clear one memset and its add one pass.
// Counts and bytes wrap at 32 bits, times at 64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct trovi_bidirectional_values;
namespace tavrixproto
{
class counter_time;
}

/** The 16-byte word of a block of plain values, which may alias any of them. */
using block_word = uint64_t __attribute__((vector_size(16), may_alias));

/** Whether Block is plain values, of whole, aligned block words. */
template <typename Block>
constexpr bool c_is_value_block = std::is_trivially_copyable_v<Block> &&
                                  sizeof(Block) % sizeof(block_word) == 0 &&
                                  alignof(Block) >= alignof(block_word);

/**
 * Every word of a block of plain values ORed: zero exactly when every value
 * is. Padding is read too: a block cleared by clear_block holds zero there,
 * and one whose padding was written reads as not clear, never as clear.
 */
template <typename Block> uint64_t block_value_bits(const Block &block)
{
	static_assert(c_is_value_block<Block>, "a block of whole, aligned 16-byte words");
	const auto *word = reinterpret_cast<const block_word *>(&block);
	block_word bits = {0, 0};
	// Unrolled whole: a block is a few hundred bytes, and a loop's own
	// instructions would cost as much as its ORs.
#pragma GCC unroll 64
	for(size_t i = 0; i < sizeof(Block) / sizeof(block_word); ++i)
	{
		bits |= word[i];
	}
	return bits[0] | bits[1];
}

/**
 * Zeroes a block of plain values, padding included: one store a word, where
 * a memset of a few hundred bytes is a string instruction's many steps.
 */
template <typename Block> void clear_block(Block &block)
{
	static_assert(c_is_value_block<Block>, "a block of whole, aligned 16-byte words");
	auto *word = reinterpret_cast<block_word *>(&block);
#pragma GCC unroll 64
	for(size_t i = 0; i < sizeof(Block) / sizeof(block_word); ++i)
	{
		word[i] = block_word{0, 0};
	}
}

/** A count of operations and their summed time in nanoseconds. */
struct trovi_time_values
{
	void clear_values()
	{
		m_count = 0;
		m_time_ns = 0;
	}
	/** n operations lasting t in all. */
	void add(uint32_t n, uint64_t t)
	{
		m_count += n;
		m_time_ns += t;
	}
	void add_values(const trovi_time_values *other)
	{
		m_count += other->m_count;
		m_time_ns += other->m_time_ns;
	}
	/** Every direction of the other, as operations of this one. */
	void add_directions(const trovi_bidirectional_values *other);
	/** Every value ORed: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const { return m_count | m_time_ns; }
	/** Takes n and t away, or zeroes both when either would go below 0. */
	void subtract(uint32_t n, uint64_t t);

	/** Writes the count, the time and its share of tot_relevant_time_ns. */
	void to_protobuf(tavrixproto::counter_time *message, uint64_t tot_relevant_time_ns,
	                 uint32_t sampling_ratio) const;
	/**
	 * Adds into a message holding other records; the percentage becomes a
	 * running average weighted by the caller's denominator.
	 */
	void coalesce_protobuf(tavrixproto::counter_time *message, uint64_t tot_relevant_time_ns,
	                       uint64_t &denominator, uint32_t sampling_ratio) const;

	uint32_t m_count = 0;
	uint64_t m_time_ns = 0;
};

/** Counts and times of operations in three directions: in, out and other. */
struct trovi_bidirectional_values
{
	void clear_values()
	{
		m_count_in = 0;
		m_count_out = 0;
		m_count_other = 0;
		m_time_ns_in = 0;
		m_time_ns_out = 0;
		m_time_ns_other = 0;
	}
	void add_in(uint32_t n, uint64_t t)
	{
		m_count_in += n;
		m_time_ns_in += t;
	}
	void add_out(uint32_t n, uint64_t t)
	{
		m_count_out += n;
		m_time_ns_out += t;
	}
	void add_other(uint32_t n, uint64_t t)
	{
		m_count_other += n;
		m_time_ns_other += t;
	}
	void add_values(const trovi_bidirectional_values *other)
	{
		m_count_in += other->m_count_in;
		m_count_out += other->m_count_out;
		m_count_other += other->m_count_other;
		m_time_ns_in += other->m_time_ns_in;
		m_time_ns_out += other->m_time_ns_out;
		m_time_ns_other += other->m_time_ns_other;
	}
	uint32_t get_tot_count() const { return m_count_in + m_count_out + m_count_other; }
	/** Every value ORed: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const
	{
		return m_count_in | m_count_out | m_count_other | m_time_ns_in | m_time_ns_out |
		       m_time_ns_other;
	}

	uint32_t m_count_in = 0;
	uint32_t m_count_out = 0;
	uint32_t m_count_other = 0;
	uint64_t m_time_ns_in = 0;
	uint64_t m_time_ns_out = 0;
	uint64_t m_time_ns_other = 0;
};

inline void trovi_time_values::add_directions(const trovi_bidirectional_values *other)
{
	m_count += other->m_count_in + other->m_count_out + other->m_count_other;
	m_time_ns += other->m_time_ns_in + other->m_time_ns_out + other->m_time_ns_other;
}

inline void trovi_time_values::subtract(uint32_t n, uint64_t t)
{
	if(m_count >= n && m_time_ns >= t)
	{
		m_count -= n;
		m_time_ns -= t;
	}
	else
	{
		m_count = 0;
		m_time_ns = 0;
	}
}

/** The bytes of I/O in the three directions. */
struct trovi_bytes_values
{
	void clear_bytes()
	{
		m_bytes_in = 0;
		m_bytes_out = 0;
		m_bytes_other = 0;
	}
	void add_bytes(const trovi_bytes_values *other)
	{
		m_bytes_in += other->m_bytes_in;
		m_bytes_out += other->m_bytes_out;
		m_bytes_other += other->m_bytes_other;
	}
	/** Bytes in and out; other I/O is not traffic. */
	uint32_t get_tot_bytes() const { return m_bytes_in + m_bytes_out; }
	uint32_t bytes_bits() const { return m_bytes_in | m_bytes_out | m_bytes_other; }

	uint32_t m_bytes_in = 0;
	uint32_t m_bytes_out = 0;
	uint32_t m_bytes_other = 0;
};

/**
 * A timed counter of three directions (the plain values, or the counter
 * with estimators) with the bytes of each direction: the I/O counters.
 */
template <typename Timed> struct trovi_with_bytes : Timed, trovi_bytes_values
{
	using Timed::Timed;

	void clear_values()
	{
		Timed::clear_values();
		clear_bytes();
	}
	/** clear_values, emptying the estimators too. */
	void clear()
	{
		Timed::clear();
		clear_bytes();
	}
	// The bytes first: an estimator's call, if any, then comes last, and a
	// caller on the event path keeps nothing across it.
	void add_in(uint32_t n, uint64_t t, uint32_t bytes)
	{
		m_bytes_in += bytes;
		Timed::add_in(n, t);
	}
	void add_out(uint32_t n, uint64_t t, uint32_t bytes)
	{
		m_bytes_out += bytes;
		Timed::add_out(n, t);
	}
	void add_other(uint32_t n, uint64_t t, uint32_t bytes)
	{
		Timed::add_other(n, t);
		m_bytes_other += bytes;
	}
	/** The values of a counter without estimators. */
	void add_values(const trovi_with_bytes<trovi_bidirectional_values> *other)
	{
		trovi_bidirectional_values::add_values(other);
		add_bytes(other);
	}
	/** Every value ORed, bytes too: zero exactly when the counter holds nothing. */
	uint64_t value_bits() const { return Timed::value_bits() | bytes_bits(); }
};

/** Counts, times and bytes of I/O in the three directions. */
using trovi_time_bytes_values = trovi_with_bytes<trovi_bidirectional_values>;
