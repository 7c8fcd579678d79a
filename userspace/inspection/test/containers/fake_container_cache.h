// A container table for engine tests: records what the engines store and
// announce, and answers should_lookup from the ids it was told it knows.
#pragma once

#include "containers/engines/container_cache_interface.h"
#include "containers/trovi_container_info.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The tables are public so that a test can seed or read them without going through the methods.
// Writing to m_containers by hand leaves m_added empty, which tells a record the engine stored
// from one that was already there.
class fake_container_cache : public libtrovi::container_engine::container_cache_interface
{
public:
	void notify_new_container(const trovi_container_info &info,
	                          trovi_threadinfo *tinfo) override
	{
		m_notified.emplace_back(info.m_id, tinfo);
	}
	bool should_lookup(const std::string &id, trovi_container_type type) override
	{
		// Only the presence of the key counts: a recorded failure stops a further lookup just as a
		// success does, while the same id under another type may still be looked up.
		return m_lookups.count({id, type}) == 0;
	}
	void set_lookup_status(const std::string &id, trovi_container_type type,
	                       trovi_container_info::lookup_state state) override
	{
		m_lookups[{id, type}] = state;
	}
	std::shared_ptr<const trovi_container_info>
	get_container(const std::string &id) const override
	{
		auto it = m_containers.find(id);
		return it == m_containers.end() ? nullptr : it->second;
	}
	void add_container(std::shared_ptr<const trovi_container_info> info,
	                   trovi_threadinfo *tinfo) override
	{
		// This line and the next read through info, so they must stand before it is moved from.
		set_lookup_status(info->m_id, info->m_type, info->m_lookup_state);
		m_added.emplace_back(info->m_id, tinfo);
		m_containers[info->m_id] = std::move(info);
	}
	void replace_container(std::shared_ptr<const trovi_container_info> info) override
	{
		m_containers[info->m_id] = std::move(info);
	}
	bool container_exists(const std::string &id) const override
	{
		// An id with no more than a recorded lookup status exists too, under whichever type,
		// though get_container still gives null for it.
		if(m_containers.count(id) != 0)
		{
			return true;
		}
		for(const auto &lookup : m_lookups)
		{
			if(lookup.first.first == id)
			{
				return true;
			}
		}
		return false;
	}
	bool async_allowed() const override { return false; }

	std::map<std::pair<std::string, trovi_container_type>, trovi_container_info::lookup_state>
	    m_lookups;
	std::map<std::string, std::shared_ptr<const trovi_container_info>> m_containers;
	std::vector<std::pair<std::string, trovi_threadinfo *>> m_added;
	std::vector<std::pair<std::string, trovi_threadinfo *>> m_notified;
};
