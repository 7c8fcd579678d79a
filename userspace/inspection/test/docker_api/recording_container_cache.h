// A container table for the Docker-API engines' tests: records every call
// with the thread it came from, answers should_lookup from the lookup states
// it was given, and lets a test wait for records announced from a worker.
#pragma once

#include "containers/engines/container_cache_interface.h"
#include "containers/trovi_container_info.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One mutex guards the calls, lookup states and records, because a worker may deliver while the
// test thread reads. m_async lies outside it, so set it before the engine starts a lookup.
class recording_container_cache : public libtrovi::container_engine::container_cache_interface
{
public:
	struct call
	{
		std::string what; // "notify", "replace", "set_lookup_status"
		trovi_container_info info;
		std::thread::id thread;
		trovi_threadinfo *tinfo = nullptr;
	};

	void notify_new_container(const trovi_container_info &info,
	                          trovi_threadinfo *tinfo) override
	{
		{
			// The inner scope releases the lock before record takes the same mutex, which is not
			// recursive; holding it across that call would block for good.
			std::lock_guard<std::mutex> lock(m_mutex);
			m_lookups[{info.m_id, info.m_type}] = info.m_lookup_state;
			m_containers[info.m_id] =
			    std::make_shared<const trovi_container_info>(info);
		}
		// Recorded last: a waiting test then sees the stored record.
		record("notify", info, tinfo);
	}
	bool should_lookup(const std::string &id, trovi_container_type type) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Any noted state blocks a new lookup, a failed one included. The type is part of the key,
		// so the same id under another type is still looked up.
		return m_lookups.count({id, type}) == 0;
	}
	void set_lookup_status(const std::string &id, trovi_container_type type,
	                       trovi_container_info::lookup_state state) override
	{
		trovi_container_info info;
		info.m_id = id;
		info.m_type = type;
		info.m_lookup_state = state;
		record("set_lookup_status", info, nullptr);
		std::lock_guard<std::mutex> lock(m_mutex);
		m_lookups[{id, type}] = state;
	}
	std::shared_ptr<const trovi_container_info>
	get_container(const std::string &id) const override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto it = m_containers.find(id);
		return it == m_containers.end() ? nullptr : it->second;
	}
	void add_container(std::shared_ptr<const trovi_container_info> info,
	                   trovi_threadinfo *tinfo) override
	{
		// Shows up in the calls as "notify", not under a name of its own.
		notify_new_container(*info, tinfo);
	}
	void replace_container(std::shared_ptr<const trovi_container_info> info) override
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The lookup states stay as they were: a replacement says nothing about whether a
			// lookup is due.
			m_containers[info->m_id] = info;
		}
		record("replace", *info, nullptr);
	}
	bool container_exists(const std::string &id) const override
	{
		return get_container(id) != nullptr;
	}
	bool async_allowed() const override { return m_async; }

	// Stores a record as if an earlier lookup had delivered it.
	void put(const trovi_container_info &info)
	{
		// Neither recorded as a call nor entered in the lookup states, so should_lookup can still
		// return true for this container.
		std::lock_guard<std::mutex> lock(m_mutex);
		m_containers[info.m_id] = std::make_shared<const trovi_container_info>(info);
	}
	std::vector<call> calls() const
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_calls;
	}
	std::vector<call> calls_of(const std::string &what) const
	{
		std::vector<call> out;
		// Loops over a copy taken under the lock, so calls arriving meanwhile do not disturb it.
		for(const call &c : calls())
		{
			if(c.what == what)
			{
				out.push_back(c);
			}
		}
		return out;
	}
	// Blocks without a time limit until enough calls exist. The count runs from the cache's
	// creation: after one "notify", waiting for the next takes 2, not 1.
	void wait_for(const std::string &what, size_t count) const
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_cv.wait(lock,
		          [&]
		          {
			          size_t n = 0;
			          for(const call &c : m_calls)
			          {
				          n += c.what == what ? 1 : 0;
			          }
			          return n >= count;
		          });
	}

	bool m_async = true;

private:
	void record(const char *what, const trovi_container_info &info, trovi_threadinfo *tinfo)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_calls.push_back({what, info, std::this_thread::get_id(), tinfo});
		// Wakes each waiter, since they may be waiting for different kinds of call and check their
		// own condition again.
		m_cv.notify_all();
	}

	mutable std::mutex m_mutex;
	mutable std::condition_variable m_cv;
	std::vector<call> m_calls;
	std::map<std::pair<std::string, trovi_container_type>, trovi_container_info::lookup_state>
	    m_lookups;
	// Keyed by id alone, so a later record of another type takes the earlier one's place.
	std::map<std::string, std::shared_ptr<const trovi_container_info>> m_containers;
};
