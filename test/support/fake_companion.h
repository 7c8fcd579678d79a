// A scripted companion served below a temporary root (fake_corvell on
// unix_grpc_server at "run/corvell.sock"), and the user events logged while a
// test runs, for the tests of the streams that read from the companion.
#pragma once

#include "fake_corvell.h"
#include "unix_grpc_server.h"
#include "user_event/user_event.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tvx_test
{

/**
 * The user events handed to user_event_logger while it lives; the streams
 * log them from their own threads. The consumer is process-wide: one at a time.
 */
class user_event_record
{
public:
	struct event
	{
		std::string name;
		std::string description;
		std::string scope;
		std::unordered_map<std::string, std::string> tags;
		uint32_t severity;
	};

	user_event_record() { user_event_logger::register_callback(m_sink); }
	~user_event_record() { user_event_logger::register_callback(nullptr); }
	user_event_record(const user_event_record &) = delete;
	user_event_record &operator=(const user_event_record &) = delete;

	std::vector<event> events() const { return m_sink->events(); }

private:
	class sink : public user_event_logger::callback
	{
	public:
		void log(const trovi_user_event &e, user_event_logger::severity sev) override
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_events.push_back({e.name(), e.description(), e.scope(), e.tags(),
			                    static_cast<uint32_t>(sev)});
		}
		std::vector<event> events()
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_events;
		}

	private:
		std::mutex m_mutex;
		std::vector<event> m_events;
	};

	std::shared_ptr<sink> m_sink = std::make_shared<sink>();
};

/** The companion a test scripts through m_fake; its clients find it below m_server.root(). */
class fake_companion
{
protected:
	fake_companion() : m_server({&m_fake}, "run/corvell.sock") {}

	/**
	 * Refreshes the client with times 3 ms apart from ts on until done holds;
	 * gives up after a generous bound so that a fault fails instead of hanging.
	 */
	template <typename client_t>
	static bool pump(client_t &client, uint64_t &ts, const std::function<bool()> &done)
	{
		for(int i = 0; i < 10000 && !done(); i++)
		{
			ts += 3000000ULL;
			client.refresh(ts);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return done();
	}

	fake_corvell m_fake;
	unix_grpc_server m_server;
};

} // namespace tvx_test
