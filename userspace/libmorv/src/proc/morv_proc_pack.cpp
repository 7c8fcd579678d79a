/*
 * Flattens the linked table records into one contiguous buffer and walks that buffer back, record
 * by record. Packing makes two passes over the table, one to measure and one to write; both must
 * pick the same records and descriptors, because the buffer is allocated from the first pass's
 * sum. Reading goes through a reader that decodes one process and aims a separate cursor at its
 * descriptors, which the caller may then step through or skip.
 */
#include "proc/morv_proc_pack.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_proc_pack_format.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"

size_t morv_proc_pack_size(const morv_threadinfo *t)
{
	// The 0 returned here doubles as the skip signal for the packing loops; a kept record cannot
	// measure 0, since its fixed head is counted.
	if(t->filtered_out != 0)
	{
		return 0;
	}
	uint16_t text_len[MORV_PACKED_TEXTS];
	size_t n = morv_packed_head_size(t, text_len);
	uint16_t name_len = 0;
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		n += morv_packed_fd_written(fdi) ? morv_packed_fd_size(fdi, &name_len) : 0;
	}
	return n;
}

uint8_t *morv_proc_pack_record(uint8_t *out, const morv_threadinfo *t, size_t bytes)
{
	// Counted in a pass of its own because the head, which is written first, carries the number.
	uint32_t nfds = 0;
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		nfds += morv_packed_fd_written(fdi) ? 1 : 0;
	}
	uint16_t text_len[MORV_PACKED_TEXTS];
	morv_packed_head_size(t, text_len);
	out = morv_pack_head(out, t, text_len, bytes, nfds);
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		if(morv_packed_fd_written(fdi))
		{
			uint16_t name_len = 0;
			morv_packed_fd_size(fdi, &name_len);
			out = morv_pack_fd(out, fdi, name_len);
		}
	}
	return out;
}

int morv_proc_pack_table(morv_scan_state *handle)
{
	const morv_proc_pack *old = handle->m_proc_pack;
	size_t size = old != nullptr ? old->m_size : 0;
	uint32_t count = old != nullptr ? old->m_count : 0;
	for(const morv_threadinfo *t = handle->m_proctable; t != nullptr;
	    t = static_cast<const morv_threadinfo *>(t->hh.next))
	{
		const size_t n = morv_proc_pack_size(t);
		size += n;
		count += n != 0 ? 1 : 0;
	}
	auto *pack = static_cast<morv_proc_pack *>(malloc(sizeof(morv_proc_pack)));
	// malloc(0) may return null, which the check below would take for a failure, so an empty table
	// still asks for one byte.
	auto *data = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
	if(pack == nullptr || data == nullptr)
	{
		free(pack);
		free(data);
		morv_lasterrf(handle, "process table allocation error (pack)");
		return MORV_FAILURE;
	}
	uint8_t *out = data;
	if(old != nullptr)
	{
		memcpy(out, old->m_data, old->m_size);
		out += old->m_size;
	}
	for(const morv_threadinfo *t = handle->m_proctable; t != nullptr;
	    t = static_cast<const morv_threadinfo *>(t->hh.next))
	{
		const size_t n = morv_proc_pack_size(t);
		if(n != 0)
		{
			out = morv_proc_pack_record(out, t, n);
		}
	}
	pack->m_data = data;
	pack->m_size = size;
	pack->m_count = count;
	// Frees the records, the arena and the old pack, then keeps the new one.
	morv_proc_free_table(handle);
	handle->m_proc_pack = pack;
	return MORV_SUCCESS;
}

void morv_proc_pack_free(morv_scan_state *handle)
{
	if(handle->m_proc_pack != nullptr)
	{
		free(handle->m_proc_pack->m_data);
		free(handle->m_proc_pack);
		handle->m_proc_pack = nullptr;
	}
}

void morv_proc_pack_fds::rewind()
{
	m_pos = m_first;
	m_left = m_count;
}

bool morv_proc_pack_fds::next(morv_fdinfo *scratch)
{
	if(m_left == 0)
	{
		return false;
	}
	m_left--;
	m_pos = morv_unpack_fd(m_pos, scratch);
	return true;
}

morv_proc_pack_reader::morv_proc_pack_reader(const morv_proc_pack *pack)
    : m_pos(pack != nullptr ? pack->m_data : nullptr),
      m_end(pack != nullptr ? pack->m_data + pack->m_size : nullptr)
{
}

bool morv_proc_pack_reader::next(morv_threadinfo *scratch, morv_proc_pack_fds *fds)
{
	if(m_pos == m_end)
	{
		return false;
	}
	uint64_t bytes = 0;
	fds->m_first = morv_unpack_head(m_pos, scratch, &bytes, &fds->m_count);
	fds->rewind();
	// The stored total covers head, texts and descriptors, so this step is right whether or not
	// the caller reads *fds. With 300 bytes of head and texts and 200 of descriptors, m_pos moves
	// by 500.
	m_pos += bytes;
	return true;
}
