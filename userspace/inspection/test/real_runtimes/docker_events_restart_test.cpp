// The Docker event stream across a restart of the engine, against a dockerd
// of this test's own (its own socket, data root and pid file), stopped and
// started again by the pid it was started with. Image tags make the events:
// many in a moment, each naming its tag.
#include "docker_daemon.h"
#include "docker_events/docker.h"
#include "docker_events/memdump_logger.h"
#include "runtime_sandbox.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tvx_test::runtimes;

namespace
{
struct tag_events : memdump_logger::callback
{
	std::mutex mutex;
	std::map<std::string, size_t> seen; // by tag
	void log(const std::string &, const trovi_user_event &event) override
	{
		const std::string prefix = "Event: tag; name: ";
		if(event.description().rfind(prefix, 0) == 0)
		{
			std::lock_guard<std::mutex> lock(mutex);
			seen[event.description().substr(prefix.size())]++;
		}
	}
	size_t count(const std::string &tag)
	{
		std::lock_guard<std::mutex> lock(mutex);
		const auto found = seen.find(tag);
		return found == seen.end() ? 0 : found->second;
	}
};

// What the analyzer does once per second: a step of the client, which it
// resets after the step; once a step throws, a new client from the old
// one's position at the next step.
class event_owner
{
public:
	explicit event_owner(std::string url) : m_url(std::move(url))
	{
		m_filter->add(user_event_meta_t(user_event_meta_t::PERMIT_ALL,
		                                {user_event_meta_t::PERMIT_ALL}));
	}
	void step()
	{
		try
		{
			if(!m_client)
			{
				m_client = std::make_unique<docker>(nullptr, m_url, "/v1.24/events",
				                                    "1.0", 1000, false, false,
				                                    m_filter, m_position);
				m_streams++;
			}
			m_client->collect_data();
			m_client->reset_event_count();
		}
		catch(const trovi_exception &)
		{
			if(m_client)
			{
				m_position = m_client->position();
			}
			m_client.reset();
		}
	}
	bool streaming() const { return m_client != nullptr; }
	int streams() const { return m_streams; }

private:
	std::string m_url;
	std::shared_ptr<user_event_filter_t> m_filter = std::make_shared<user_event_filter_t>();
	std::unique_ptr<docker> m_client;
	docker_stream_position m_position;
	int m_streams = 0;
};

// Tags the busybox image as tvx/r:<prefix><n> for each n of count, in one
// client run: the events come in a burst.
std::vector<std::string> tag_burst(const docker_daemon &d, const std::string &prefix, int count)
{
	std::vector<std::string> tags;
	std::vector<std::string> argv = {"curl",          "-sS", "--fail", "--unix-socket",
	                                 d.socket_path(), "-X",  "POST"};
	for(int n = 0; n < count; n++)
	{
		tags.push_back("tvx/r:" + prefix + std::to_string(n));
		argv.push_back("http://localhost/images/ctbusy:1.0/tag?repo=tvx/r&tag=" + prefix +
		               std::to_string(n));
	}
	const command_result r = runtime_sandbox::get().run(argv);
	EXPECT_EQ(r.status, 0) << r.err;
	return tags;
}

struct tag_events_registration
{
	std::shared_ptr<tag_events> events = std::make_shared<tag_events>();
	tag_events_registration() { memdump_logger::register_callback(events); }
	~tag_events_registration() { memdump_logger::register_callback(nullptr); }
};
} // namespace

// A burst over the event limit just before the engine stops, and the new
// engine's events before the new stream is served: each passed on once.
TEST(docker_events_restart, every_event_is_passed_on_once)
{
	docker_daemon d("docker-restart");
	if(!d.ready())
	{
		GTEST_SKIP() << d.error();
	}
	tag_events_registration registration;
	tag_events &events = *registration.events;
	event_owner owner("file://" + d.socket_path());
	for(int i = 0; i < 20 && !owner.streaming(); i++)
	{
		owner.step();
	}
	ASSERT_TRUE(owner.streaming());

	std::vector<std::string> tags = tag_burst(d, "old", docker::EVENT_LIMIT + 30);
	// The engine writes each event as it happens; the stream is read only
	// once the engine has stopped, so that the burst is there at its end.
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	ASSERT_TRUE(d.restart()) << d.error();
	for(const std::string &tag : tag_burst(d, "new", 30))
	{
		tags.push_back(tag);
	}
	const auto all_seen = [&]
	{
		for(const std::string &tag : tags)
		{
			if(events.count(tag) == 0)
			{
				return false;
			}
		}
		return true;
	};
	for(int step = 0; step < 100 && !(all_seen() && owner.streams() >= 2); step++)
	{
		owner.step();
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	// A few more steps: nothing comes twice.
	for(int step = 0; step < 5; step++)
	{
		owner.step();
	}
	EXPECT_GE(owner.streams(), 2);
	size_t once = 0;
	for(const std::string &tag : tags)
	{
		EXPECT_EQ(events.count(tag), 1u) << tag;
		once += events.count(tag) == 1 ? 1 : 0;
	}
	EXPECT_EQ(once, tags.size());
}
