#include "containers/trovi_container_manager.h"

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_payload.h"
#include "events/morv_event.h"
#include "platform/trovi_platform.h"
#include "savefile/morv_savefile_format.h"
#include "trovi_exception.h"

#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"
#include <string>
#include <vector>

trovi_container_manager::trovi_container_manager(trovi *inspector, bool static_container,
                                                 const std::string &static_id,
                                                 const std::string &static_name,
                                                 const std::string &static_image)
    : m_inspector(inspector), m_static_container(static_container), m_static_id(static_id),
      m_static_name(static_name), m_static_image(static_image)
{
}

void trovi_container_manager::add_container(std::shared_ptr<const trovi_container_info> info)
{
	std::lock_guard<std::mutex> guard(m_lock);
	m_containers[info->m_id] = std::move(info);
}

std::shared_ptr<const trovi_container_info>
trovi_container_manager::get_container(const std::string &id) const
{
	std::lock_guard<std::mutex> guard(m_lock);
	auto it = m_containers.find(id);
	return it == m_containers.end() ? nullptr : it->second;
}

trovi_container_manager::map_t trovi_container_manager::get_containers() const
{
	std::lock_guard<std::mutex> guard(m_lock);
	return m_containers;
}

bool trovi_container_manager::remove_container(const std::string &id)
{
	std::shared_ptr<const trovi_container_info> removed;
	std::vector<remove_callback> callbacks;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		auto it = m_containers.find(id);
		if(it == m_containers.end())
		{
			return false;
		}
		removed = it->second;
		m_containers.erase(it);
		callbacks = m_remove_callbacks;
	}
	// Subscribers may look the table up again.
	for(const auto &callback : callbacks)
	{
		callback(*removed);
	}
	return true;
}

void trovi_container_manager::subscribe_on_remove_container(remove_callback callback)
{
	std::lock_guard<std::mutex> guard(m_lock);
	m_remove_callbacks.push_back(std::move(callback));
}

namespace
{
// The container event whose one parameter is the record's JSON payload.
constexpr uint16_t CONTAINER_JSON_EVENT = 324;
} // namespace

void trovi_container_manager::dump_containers(morv_dumper *dumper)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("no capture is open");
	}
	const uint64_t ts = m_inspector->m_last_event_ts != 0
	                        ? m_inspector->m_last_event_ts
	                        : libtrovi::get_platform()->realtime_ns();
	for(const auto &entry : get_containers())
	{
		const std::string payload = write_container_payload(*entry.second);
		std::vector<uint8_t> record(payload.size() + 64);
		size_t encoded = 0;
		char error[MORV_ERROR_BUF_LEN] = "";
		if(morv_event_encode_params(record.data(), record.size(), &encoded, error,
		                            CONTAINER_JSON_EVENT, 1,
		                            payload.c_str()) != MORV_SUCCESS)
		{
			throw trovi_exception(error);
		}
		zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(record.data());
		morv_event_set_ts(hdr, ts);
		morv_event_set_tid(hdr, static_cast<uint64_t>(-1));
		if(morv_dump(handle, dumper, hdr, 0, MORV_DUMP_FLAG_LARGE_PAYLOAD) != MORV_SUCCESS)
		{
			throw trovi_exception(morv_getlasterr(handle));
		}
	}
}

bool trovi_container_manager::resolve_container(trovi_threadinfo *tinfo,
                                                bool query_os_for_missing_info)
{
	tinfo->m_container_id.clear();
	trovi_fd_listener *listener = m_inspector->m_parser->m_fd_listener;
	if(listener != nullptr &&
	   listener->on_resolve_container(this, tinfo, query_os_for_missing_info))
	{
		return !tinfo->m_container_id.empty();
	}
	return false;
}
