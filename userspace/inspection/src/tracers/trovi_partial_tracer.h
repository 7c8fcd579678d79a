// One open application span as span tracking keeps it (a copy of its enter
// record's id, tags and arguments, with the time and thread that wrote it),
// and the fixed pool such records come from: records move between the
// pool's free list and the inspector's list of open spans instead of being
// allocated per span.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// A byte buffer of strings, each followed by its terminator, and one extra
// terminator at the end; m_len bytes of it are used.
struct trovi_tracer_storage
{
	explicit trovi_tracer_storage(uint32_t size) : m_buf(size, 0), m_len(0) {}

	// Copies the strings one after the other into the buffer (grown when too
	// small) and points ptrs at the copies.
	void copy(const std::vector<char *> &strings, const std::vector<uint32_t> &lens,
	          uint32_t total, std::vector<char *> *ptrs, std::vector<uint32_t> *out_lens);

	std::vector<char> m_buf;
	uint32_t m_len;
};

class trovi_partial_tracer
{
public:
	static constexpr uint32_t STORAGE_SIZE = 256;

	trovi_partial_tracer();

	trovi_tracer_storage m_tags_storage;
	trovi_tracer_storage m_argnames_storage;
	trovi_tracer_storage m_argvals_storage;
	int64_t m_id;
	std::vector<char *> m_tags;
	std::vector<uint32_t> m_taglens;
	std::vector<char *> m_argnames;
	std::vector<uint32_t> m_argnamelens;
	std::vector<char *> m_argvals;
	std::vector<uint32_t> m_argvallens;
	uint32_t m_ntags;
	uint32_t m_nargs;
	uint64_t m_time;
	int64_t m_tid;
};

class trovi_partial_tracer_pool
{
public:
	static constexpr uint32_t POOL_SIZE = 128;

	explicit trovi_partial_tracer_pool(uint32_t size = POOL_SIZE);

	std::vector<std::unique_ptr<trovi_partial_tracer>> m_all;
	std::list<trovi_partial_tracer *> m_free;
};
