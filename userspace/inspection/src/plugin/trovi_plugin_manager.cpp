#include "plugin/trovi_plugin_manager.h"

#include "plugin/trovi_plugin.h"
#include "trovi_exception.h"

trovi_plugin_manager::trovi_plugin_manager() : m_plugin_index(10), m_source_index(10) {}

trovi_plugin_manager::~trovi_plugin_manager()
{
	m_source_index.clear();
	m_plugin_index.clear();
	m_event_sources.clear();
	m_plugins.clear();
}

void trovi_plugin_manager::add(std::shared_ptr<trovi_plugin> plugin)
{
	for(const auto &known : m_plugins)
	{
		if(known->name() == plugin->name())
		{
			throw trovi_exception("found another plugin with name " + plugin->name() +
			                      ". Aborting.");
		}
	}
	m_plugins.push_back(plugin);
	if((plugin->caps() & CAP_SOURCING) != 0)
	{
		m_event_sources.push_back(plugin->event_source());
		m_plugin_index[plugin->id()] = static_cast<uint32_t>(m_plugins.size() - 1);
		m_source_index[plugin->id()] = static_cast<uint32_t>(m_event_sources.size() - 1);
	}
}

bool trovi_plugin_manager::source_idx_by_plugin_id(uint32_t plugin_id, uint32_t &source_idx) const
{
	const auto it = m_source_index.find(plugin_id);
	if(it == m_source_index.end())
	{
		return false;
	}
	source_idx = it->second;
	return true;
}

std::shared_ptr<trovi_plugin> trovi_plugin_manager::plugin_by_id(uint32_t plugin_id) const
{
	const auto it = m_plugin_index.find(plugin_id);
	return it == m_plugin_index.end() ? nullptr : m_plugins[it->second];
}
