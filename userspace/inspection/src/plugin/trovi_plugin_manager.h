// The plug-ins registered with one inspector: at most one per name, and the
// event-sourcing ones indexed by plug-in id, so that a plug-in event, which
// carries only the id, leads to its plug-in and its event source.
// Used on the thread that owns the inspector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class trovi_plugin;

class trovi_plugin_manager
{
public:
	trovi_plugin_manager();
	virtual ~trovi_plugin_manager();

	// Throws trovi_exception, changing nothing, when a plug-in of the same
	// name is registered. A later sourcing plug-in of a known id wins the id.
	void add(std::shared_ptr<trovi_plugin> plugin);

	const std::vector<std::shared_ptr<trovi_plugin>> &plugins() const { return m_plugins; }
	const std::vector<std::string> &sources() const { return m_event_sources; }
	// Position of the id's event source in sources(); false when unknown.
	bool source_idx_by_plugin_id(uint32_t plugin_id, uint32_t &source_idx) const;
	// The sourcing plug-in of the id, or null.
	std::shared_ptr<trovi_plugin> plugin_by_id(uint32_t plugin_id) const;

private:
	std::vector<std::shared_ptr<trovi_plugin>> m_plugins;
	std::vector<std::string> m_event_sources;
	std::unordered_map<uint32_t, uint32_t> m_plugin_index;
	std::unordered_map<uint32_t, uint32_t> m_source_index;
};
