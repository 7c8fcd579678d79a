// Turns a slow lookup (a container runtime query, a /proc scan) into one the
// capture thread can issue without blocking: one worker thread per source
// performs the lookups, each after an optional delay, and hands the value to
// the callback of the latest caller or keeps it for a later poll with the
// same key. Requests older than the time-to-live are dropped.
//
// A derived class supplies run_impl(): on the worker, without the lock, it
// takes due keys with dequeue_next_key() and hands each result to
// store_value(). A derived class whose run_impl uses state of its own calls
// stop() in its destructor, before that state goes.
//
// Due times and ages are read from the trovi platform's monotonic clock.
#pragma once

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace libtrovi
{
template <typename key_type, typename value_type> class async_key_value_source
{
public:
	using callback_handler = std::function<void(const key_type &, const value_type &)>;

	// max_wait_ms: how long lookup_delayed may block for the value (0: never).
	// ttl_ms: how old a request may grow before the worker drops it.
	async_key_value_source(uint64_t max_wait_ms, uint64_t ttl_ms)
	    : m_max_wait_ms(max_wait_ms), m_ttl_ms(ttl_ms)
	{
	}

	virtual ~async_key_value_source()
	{
		try
		{
			stop();
		}
		catch(...)
		{
			g_logger.format(trovi_logger::SEV_ERROR, "%s: Exception in destructor",
			                "~async_key_value_source");
		}
	}

	async_key_value_source(const async_key_value_source &) = delete;
	async_key_value_source &operator=(const async_key_value_source &) = delete;

	// True when the value was ready: it is copied into value and the request
	// is gone. Otherwise value is untouched and the result comes through
	// callback (the one given last wins; an empty one asks for polling) or
	// through a later call. A pending key is neither queued again nor aged
	// afresh.
	bool lookup_delayed(const key_type &key, value_type &value, std::chrono::milliseconds delay,
	                    const callback_handler &callback = callback_handler())
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		if(!m_running && !m_thread.joinable())
		{
			m_running = true;
			m_thread = std::thread([this] { run(); });
		}

		auto it = m_requests.find(key);
		if(it == m_requests.end())
		{
			auto request = std::make_shared<lookup_request>();
			request->m_start_ns = now_ns();
			auto inserted = m_requests.emplace(key, request);
			if(!inserted.second)
			{
				g_logger.log(
				    "async_key_value_source: Failed to insert an empty item "
				    "into the container cache.",
				    trovi_logger::SEV_ERROR);
				return false;
			}
			it = inserted.first;
			if(m_queued_keys.insert(key).second)
			{
				const int64_t delay_ns =
				    std::chrono::duration_cast<std::chrono::nanoseconds>(delay)
				        .count();
				m_queue.push(queue_item(now_ns() + delay_ns, key));
				m_worker_cv.notify_one();
			}
		}
		else if(it->second->m_available)
		{
			return collect(it, value);
		}

		std::shared_ptr<lookup_request> request = it->second;
		if(m_max_wait_ms != 0)
		{
			// The request is held here, so pruning it while waiting is harmless.
			request->m_cv.wait_for(lock, std::chrono::milliseconds(m_max_wait_ms));
			it = m_requests.find(key);
			if(it == m_requests.end())
			{
				return false;
			}
			if(it->second->m_available)
			{
				return collect(it, value);
			}
			request = it->second;
		}
		request->m_callback = callback;
		return false;
	}

	bool lookup(const key_type &key, value_type &value,
	            const callback_handler &callback = callback_handler())
	{
		return lookup_delayed(key, value, std::chrono::milliseconds(0), callback);
	}

	// Stops and joins the worker. A stopped source serves no further lookups.
	void stop()
	{
		bool join = false;
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			if(m_running)
			{
				m_terminate = true;
				m_worker_cv.notify_one();
				join = true;
			}
		}
		if(join)
		{
			m_thread.join();
			std::lock_guard<std::mutex> lock(m_mutex);
			m_thread = std::thread();
			m_running = false;
		}
	}

protected:
	// Runs on the worker whenever a queued key is due.
	virtual void run_impl() = 0;

	// Takes the earliest key whose due time has passed.
	bool dequeue_next_key(key_type &key)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if(m_queue.empty() || !(m_queue.top().first < now_ns()))
		{
			return false;
		}
		key = m_queue.top().second;
		m_queue.pop();
		m_queued_keys.erase(key);
		return true;
	}

	// Queues key again, due after delay, its age counted from then: a lookup
	// that may pass is tried once more for the same request. False when
	// there is no request any more.
	bool retry_later(const key_type &key, std::chrono::milliseconds delay)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto it = m_requests.find(key);
		if(it == m_requests.end())
		{
			return false;
		}
		const int64_t due =
		    now_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
		it->second->m_start_ns = due;
		if(m_queued_keys.insert(key).second)
		{
			m_queue.push(queue_item(due, key));
			m_worker_cv.notify_one();
		}
		return true;
	}

	// Completes the request of key: runs its callback (lock held) or keeps
	// the value for collection. False when there is no request any more
	// (dropped as too old, or never asked for); the value is then discarded.
	bool store_value(const key_type &key, const value_type &value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		auto it = m_requests.find(key);
		if(it == m_requests.end())
		{
			g_logger.log(
			    "async_key_value_source: Container not found when committing to "
			    "container cache. Either the container no longer exists or the "
			    "container lookup took longer than the timeout.",
			    trovi_logger::SEV_WARNING);
			return false;
		}
		if(it->second->m_callback)
		{
			it->second->m_callback(key, value);
			m_requests.erase(it);
			return true;
		}
		it->second->m_value = value;
		it->second->m_available = true;
		it->second->m_cv.notify_one();
		return true;
	}

private:
	struct lookup_request
	{
		bool m_available = false;
		value_type m_value{};
		std::condition_variable m_cv;
		callback_handler m_callback;
		int64_t m_start_ns = 0;
	};

	// (due time in monotonic ns, key); the smallest pair is served first.
	using queue_item = std::pair<int64_t, key_type>;
	using request_map = std::map<key_type, std::shared_ptr<lookup_request>>;

	static int64_t now_ns() { return static_cast<int64_t>(get_platform()->monotonic_ns()); }

	bool collect(typename request_map::iterator it, value_type &value)
	{
		value = it->second->m_value;
		m_requests.erase(it);
		return true;
	}

	void run()
	{
		while(true)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			while(!m_terminate)
			{
				if(m_queue.empty())
				{
					m_worker_cv.wait(lock);
					continue;
				}
				const int64_t wait_ns = m_queue.top().first - now_ns();
				if(wait_ns <= 0)
				{
					break;
				}
				m_worker_cv.wait_for(lock, std::chrono::nanoseconds(wait_ns));
			}
			prune_stale_requests();
			if(m_terminate)
			{
				return;
			}
			lock.unlock();
			// A failed lookup must not end the worker: the other keys still
			// need serving.
			try
			{
				run_impl();
			}
			catch(const std::exception &e)
			{
				g_logger.format(trovi_logger::SEV_ERROR,
				                "async_key_value_source: lookup failed: %s",
				                e.what());
			}
			catch(...)
			{
				g_logger.log("async_key_value_source: lookup failed",
				             trovi_logger::SEV_ERROR);
			}
		}
	}

	// Mutex held.
	void prune_stale_requests()
	{
		if(m_terminate)
		{
			return;
		}
		const int64_t now = now_ns();
		std::vector<key_type> stale;
		for(const auto &entry : m_requests)
		{
			if(m_terminate)
			{
				return;
			}
			const int64_t age_ms = (now - entry.second->m_start_ns) / 1000000;
			if(age_ms > 0 && static_cast<uint64_t>(age_ms) > m_ttl_ms)
			{
				stale.push_back(entry.first);
			}
		}
		for(const key_type &key : stale)
		{
			if(m_terminate)
			{
				return;
			}
			m_requests.erase(key);
		}
	}

	const uint64_t m_max_wait_ms;
	const uint64_t m_ttl_ms;
	std::thread m_thread;
	bool m_running = false;
	bool m_terminate = false;
	std::mutex m_mutex;
	std::condition_variable m_worker_cv;
	request_map m_requests;
	std::priority_queue<queue_item, std::vector<queue_item>, std::greater<queue_item>> m_queue;
	std::set<key_type> m_queued_keys;
};
} // namespace libtrovi
