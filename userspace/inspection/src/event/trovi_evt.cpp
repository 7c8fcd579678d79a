#include "event/trovi_evt.h"

#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
constexpr size_t RENDER_BUFFER_SIZE = 1024;
constexpr size_t UNBOUND_RENDER_BUFFER_SIZE = 256;

// Event types this file classifies by.
constexpr uint16_t OPEN_EXIT = 3;
constexpr uint16_t BIND_EXIT = 21;
constexpr uint16_t CONNECT_EXIT = 23;
constexpr uint16_t ACCEPT_EXIT = 27;
constexpr uint16_t ACCEPT_5_EXIT = 57;
constexpr uint16_t CREAT_EXIT = 59;
constexpr uint16_t OPENAT_EXIT = 103;
constexpr uint16_t ACCEPT_6_EXIT = 247;
constexpr uint16_t ACCEPT4_6_EXIT = 249;
constexpr uint16_t OPENAT_2_EXIT = 307;
constexpr uint16_t OPENAT2_EXIT = 327;
constexpr uint16_t OPEN_BY_HANDLE_AT_EXIT = 337;

// Flags that keep an event from a consumer of the main state only.
constexpr uint32_t SIMPLE_CONSUMER_EXCLUDED =
    ZEK_EF_UNUSED | ZEK_EF_SKIPPARSERRESET | ZEK_EF_OLD_VERSION | ZEK_EF_SIMPLE_CONSUMER_SKIP;

bool is_open_exit(uint16_t type)
{
	switch(type)
	{
	case OPEN_EXIT:
	case CREAT_EXIT:
	case OPENAT_EXIT:
	case OPENAT_2_EXIT:
	case OPENAT2_EXIT:
	case OPEN_BY_HANDLE_AT_EXIT:
		return true;
	default:
		return false;
	}
}

} // namespace

trovi_evt::trovi_evt() : trovi_evt(nullptr, UNBOUND_RENDER_BUFFER_SIZE) {}

trovi_evt::trovi_evt(trovi *inspector) : trovi_evt(inspector, RENDER_BUFFER_SIZE) {}

trovi_evt::trovi_evt(trovi *inspector, size_t paramstr_size)
    : m_inspector(inspector), m_pevt(nullptr), m_aux_evt(nullptr), m_cpuid(0), m_evtnum(0),
      m_flags(TROVI_EF_NONE), m_info(nullptr), m_paramstr_storage(paramstr_size, 0),
      m_resolved_paramstr_storage(RENDER_BUFFER_SIZE, 0), m_tinfo(nullptr), m_fdinfo(nullptr),
      m_fd_name_changed(false), m_iosize(0), m_errorcode(0), m_rendered_buf_len(0),
      m_filtered_out(false), m_event_info_table(g_infotables.m_event_info)
{
	// Handed-out parameters stay where they are while more are decoded.
	m_params.reserve(ZEK_MAX_EVENT_PARAMS);
}

trovi_evt::~trovi_evt() = default;

void trovi_evt::bind_owned(std::unique_ptr<uint8_t[]> record, int16_t cpuid, uint64_t evtnum)
{
	m_record_storage = std::move(record);
	bind(reinterpret_cast<zek_evt_hdr *>(m_record_storage.get()), cpuid, evtnum);
}

const char *trovi_evt::get_name() const
{
	return m_info->name;
}

trovi_threadinfo *trovi_evt::resolve_thread_info(bool query_os_if_not_found)
{
	if(m_tinfo_ref)
	{
		m_tinfo = m_tinfo_ref.get();
		return m_tinfo;
	}
	if(m_inspector == nullptr || m_pevt == nullptr)
	{
		return nullptr;
	}
	// Not cached: the parser has not linked this event to the thread. The
	// table's record itself, without taking a reference to it.
	return m_inspector->m_thread_manager->get_record(static_cast<int64_t>(get_tid()),
	                                                 query_os_if_not_found, false);
}

int64_t trovi_evt::get_fd_num() const
{
	return m_fdinfo != nullptr && m_tinfo != nullptr ? m_tinfo->m_lastevent_fd : NO_FD_NUM;
}

uint64_t trovi_evt::get_lastevent_ts() const
{
	return m_tinfo->m_lastevent_ts;
}

void trovi_evt::decode_through(uint32_t id)
{
	if((m_flags & TROVI_EF_PARAMS_LOADED) == 0)
	{
		m_flags |= TROVI_EF_PARAMS_LOADED;
		m_params.clear();
		m_param_limit = 0;
		const uint16_t type = get_type();
		if(type >= ZEK_EVENT_MAX)
		{
			return;
		}
		const zek_event_info &info = g_event_info[type];
		const uint32_t count = header_field<uint32_t>(offsetof(zek_evt_hdr, nparams));
		m_param_wide = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
		m_param_end = header_field<uint32_t>(offsetof(zek_evt_hdr, len));
		// The bytes start after the record's own length array, even when the
		// table lists fewer parameters.
		m_param_at = ZEK_EVT_HDR_LEN + uint64_t{count} * (m_param_wide ? 4 : 2);
		if(m_param_at <= m_param_end)
		{
			m_param_limit = count < info.nparams ? count : info.nparams;
		}
	}
	const uint32_t limit = id < m_param_limit ? id + 1 : m_param_limit;
	auto i = static_cast<uint32_t>(m_params.size());
	if(i >= limit)
	{
		return;
	}
	const auto *base = reinterpret_cast<const char *>(m_pevt);
	const bool wide = m_param_wide;
	uint64_t at = m_param_at;
	for(; i < limit; ++i)
	{
		const uint32_t len = param_length(base, wide, i);
		// A parameter that would reach past the record ends the decoding.
		if(len > m_param_end - at)
		{
			m_param_limit = i;
			break;
		}
		// Filled in place: a pushed temporary would go through the stack.
		trovi_evt_param &param = m_params.emplace_back();
		param.m_val = base + at;
		param.m_len = len;
		at += len;
	}
	m_param_at = at;
}

uint32_t trovi_evt::get_num_params()
{
	ensure_params();
	return static_cast<uint32_t>(m_params.size());
}

const trovi_evt_param *trovi_evt::get_param(uint32_t id)
{
	find_param(id);
	return &m_params.at(id);
}

const char *trovi_evt::get_param_name(uint32_t id) const
{
	return m_info->params[id].name;
}

const zek_param_info *trovi_evt::get_param_info(uint32_t id) const
{
	return &m_info->params[id];
}

const trovi_evt_param *trovi_evt::get_param_value_raw(const char *name)
{
	ensure_params();
	for(size_t j = 0; j < m_params.size(); ++j)
	{
		if(strcmp(name, m_info->params[j].name) == 0)
		{
			return &m_params[j];
		}
	}
	return nullptr;
}

uint16_t trovi_evt::generic_syscall_id()
{
	const trovi_evt_param *param = get_param(0);
	uint16_t id = 0;
	memcpy(&id, param->m_val, std::min<size_t>(sizeof(id), param->m_len));
	return id;
}

void trovi_evt::get_generic_category(category *cat)
{
	const uint16_t id = generic_syscall_id();
	if(id < ZEK_SYSCALL_MAX)
	{
		cat->m_category = g_infotables.m_syscall_info_table[id].category;
		cat->m_subcategory = SC_NONE;
	}
}

bool trovi_evt::is_file_open_error() const
{
	return m_fdinfo == nullptr && is_open_exit(get_type());
}

bool trovi_evt::is_file_error() const
{
	if(m_fdinfo == nullptr)
	{
		return is_file_open_error();
	}
	return m_fdinfo->m_type == MORV_FD_FILE || m_fdinfo->m_type == MORV_FD_FILE_V2;
}

bool trovi_evt::is_network_error() const
{
	if(m_fdinfo != nullptr)
	{
		return m_fdinfo->m_type == MORV_FD_IPV4 || m_fdinfo->m_type == MORV_FD_IPV6;
	}
	switch(get_type())
	{
	case BIND_EXIT:
	case CONNECT_EXIT:
	case ACCEPT_EXIT:
	case ACCEPT_5_EXIT:
	case ACCEPT_6_EXIT:
	case ACCEPT4_6_EXIT:
		return true;
	default:
		return false;
	}
}

bool trovi_evt::simple_consumer_consider()
{
	uint32_t flags = m_info->flags;
	if(is_generic(get_type()))
	{
		const uint16_t id = generic_syscall_id();
		if(id >= ZEK_SYSCALL_MAX)
		{
			return false;
		}
		flags = g_infotables.m_syscall_info_table[id].flags;
	}
	return (flags & SIMPLE_CONSUMER_EXCLUDED) == 0;
}

uint32_t trovi_evt::get_dump_flags(bool *should_drop) const
{
	*should_drop = false;
	uint32_t dflags = (m_flags & TROVI_EF_IS_TRACER) != 0 ? DF_TRACER : DF_NONE;
	if((m_info->flags & ZEK_EF_LARGE_PAYLOAD) != 0)
	{
		dflags |= DF_LARGE;
	}
	if(!m_filtered_out)
	{
		return dflags;
	}
	const bool fatfile = m_inspector != nullptr && m_inspector->m_fatfile_dump_mode;
	if(fatfile && (m_info->flags & ZEK_EF_MODIFIES_STATE) != 0)
	{
		return dflags | DF_STATE_ONLY;
	}
	*should_drop = (m_info->category & ZEK_EC_INTERNAL) == 0;
	return dflags;
}
