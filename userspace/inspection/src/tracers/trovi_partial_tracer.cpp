/*
 * Copies string lists into buffers that each span record owns, so a record outlives the parser's
 * buffer, and creates the pool with its records all free at the start.
 */
#include "tracers/trovi_partial_tracer.h"

#include <cstring>

void trovi_tracer_storage::copy(const std::vector<char *> &strings,
                                const std::vector<uint32_t> &lens, uint32_t total,
                                std::vector<char *> *ptrs, std::vector<uint32_t> *out_lens)
{
	const size_t need = static_cast<size_t>(total) + strings.size() + 1;
	// Growing may move the buffer, so it comes before any pointer is handed out; tags mysql and
	// query need 10 + 2 + 1 = 13 bytes.
	if(m_buf.size() < need)
	{
		m_buf.resize(need);
	}
	ptrs->clear();
	out_lens->clear();
	char *p = m_buf.data();
	for(size_t i = 0; i < strings.size(); ++i)
	{
		memcpy(p, strings[i], lens[i]);
		p[lens[i]] = '\0';
		ptrs->push_back(p);
		out_lens->push_back(lens[i]);
		p += lens[i] + 1;
	}
	*p++ = '\0';
	m_len = static_cast<uint32_t>(p - m_buf.data());
}

trovi_partial_tracer::trovi_partial_tracer()
    : m_tags_storage(STORAGE_SIZE), m_argnames_storage(STORAGE_SIZE),
      m_argvals_storage(STORAGE_SIZE), m_id(0), m_ntags(0), m_nargs(0), m_time(0), m_tid(0)
{
}

trovi_partial_tracer_pool::trovi_partial_tracer_pool(uint32_t size)
{
	for(uint32_t i = 0; i < size; ++i)
	{
		m_all.emplace_back(new trovi_partial_tracer());
		m_free.push_back(m_all.back().get());
	}
}
