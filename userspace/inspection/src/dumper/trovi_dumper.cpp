#include "dumper/trovi_dumper.h"

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "savefile/morv_dumper.h"
#include "threads/trovi_thread_manager.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"

namespace
{
constexpr int COMPRESSION_NONE = 0;
constexpr int COMPRESSION_GZIP = 1;
} // namespace

trovi_dumper::trovi_dumper(trovi *inspector) : m_inspector(inspector) {}

trovi_dumper::trovi_dumper(trovi *inspector, uint8_t *buf, uint64_t size)
    : m_inspector(inspector), m_buffer(buf), m_buffer_size(size)
{
}

trovi_dumper::~trovi_dumper()
{
	close();
}

void trovi_dumper::open(const std::string &filename, bool compress, bool threads_from_inspector)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("can't start event dump, inspector not opened yet");
	}
	close();
	if(m_buffer != nullptr)
	{
		m_dumper = morv_memory_dump_open(handle, m_buffer, m_buffer_size);
	}
	else
	{
		m_dumper = morv_dump_open(handle, filename.c_str(),
		                          compress ? COMPRESSION_GZIP : COMPRESSION_NONE,
		                          threads_from_inspector);
	}
	if(m_dumper == nullptr)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}
	write_state(threads_from_inspector);
}

void trovi_dumper::fdopen(int fd, bool compress, bool threads_from_inspector)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("can't start event dump, inspector not opened yet");
	}
	close();
	m_dumper = morv_dump_open_fd(handle, fd, compress ? COMPRESSION_GZIP : COMPRESSION_NONE,
	                             threads_from_inspector);
	if(m_dumper == nullptr)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}
	write_state(threads_from_inspector);
}

void trovi_dumper::write_state(bool threads_from_inspector)
{
	m_event_count = 0;
	if(threads_from_inspector)
	{
		m_inspector->m_thread_manager->dump_threads_to_file(m_dumper);
	}
	m_inspector->m_container_manager.dump_containers(m_dumper);
	m_inspector->m_usergroup_manager->dump_users_groups(m_dumper);
}

void trovi_dumper::close()
{
	if(m_dumper != nullptr)
	{
		morv_dump_close(m_dumper);
		m_dumper = nullptr;
	}
}

void trovi_dumper::dump(trovi_evt *evt)
{
	if(m_dumper == nullptr)
	{
		throw trovi_exception("dumper not opened yet");
	}
	const zek_evt_hdr *record = evt->m_aux_evt != nullptr ? evt->m_aux_evt : evt->m_pevt;
	morv_t *handle = m_inspector->m_capture;
	if(morv_dump(handle, m_dumper, record, static_cast<uint16_t>(evt->m_cpuid), 0) !=
	   MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}
	m_event_count++;
}

uint64_t trovi_dumper::written_bytes()
{
	if(m_dumper == nullptr)
	{
		return 0;
	}
	const int64_t offset = morv_dump_get_offset(m_dumper);
	if(offset == -1)
	{
		throw trovi_exception("error getting offset");
	}
	return static_cast<uint64_t>(offset);
}

uint64_t trovi_dumper::next_write_position()
{
	if(m_dumper == nullptr)
	{
		return 0;
	}
	const int64_t offset = morv_dump_ftell(m_dumper);
	if(offset == -1)
	{
		throw trovi_exception("error getting offset");
	}
	return static_cast<uint64_t>(offset);
}

int32_t trovi_dumper::flush()
{
	if(m_dumper == nullptr)
	{
		throw trovi_exception("dumper not opened yet");
	}
	return morv_dump_flush(m_dumper);
}
