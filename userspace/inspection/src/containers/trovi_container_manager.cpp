#include "containers/trovi_container_manager.h"

#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"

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
