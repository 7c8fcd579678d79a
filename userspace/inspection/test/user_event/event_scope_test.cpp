#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"
#include "user_event/user_event.h"

#include <regex.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Reads a scope text back as the backend would: key='value' clauses where a
// backslash takes the next character literally, joined by " and ".
bool read_scope(const std::string &text, std::vector<std::pair<std::string, std::string>> &out)
{
	size_t i = 0;
	while(i < text.size())
	{
		if(!out.empty())
		{
			if(text.compare(i, 5, " and ") != 0)
			{
				return false;
			}
			i += 5;
		}
		const size_t eq = text.find("='", i);
		if(eq == std::string::npos)
		{
			return false;
		}
		std::string key = text.substr(i, eq - i), value;
		for(i = eq + 2; i < text.size() && text[i] != '\''; ++i)
		{
			if(text[i] == '\\' && i + 1 < text.size())
			{
				++i;
			}
			value += text[i];
		}
		if(i == text.size())
		{
			return false;
		}
		++i;
		out.emplace_back(key, value);
	}
	return true;
}

TEST(event_scope, clauses_joined_by_the_operator)
{
	event_scope scope("a", "x");
	EXPECT_EQ(scope.get(), "a='x'");
	EXPECT_TRUE(scope.add("b", "O'Neil", event_scope::SCOPE_OP_AND));
	EXPECT_EQ(scope.get(), "a='x' and b='O\\'Neil'");
	EXPECT_TRUE(scope.add("c", "1", "  or "));
	EXPECT_EQ(scope.get(), "a='x' and b='O\\'Neil' or c='1'");
}

TEST(event_scope, values_are_trimmed_and_empty_ones_skipped)
{
	const struct
	{
		std::string key, value;
		bool added;
		std::string scope;
	} cases[] = {
	    {"k", "  v  ", true, "k='v'"},
	    {"k", "   ", true, "k=''"},
	    {"k", "", false, ""},
	    {"", "v", false, ""},
	    {"k", "it's 'q'", true, "k='it\\'s \\'q\\''"},
	    {"a\\b.c/d-e_F9", "v", true, "a\\b.c/d-e_F9='v'"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.key + "=" + c.value);
		event_scope scope;
		EXPECT_EQ(scope.add(c.key, c.value), c.added);
		EXPECT_EQ(scope.get(), c.scope);
	}
	EXPECT_EQ(event_scope("", "v").get(), "");
	EXPECT_EQ(event_scope("k", "").get(), "");
}

TEST(event_scope, invalid_keys_are_logged_once_and_skipped)
{
	for(const std::string key : {"bad key", " k", "k ", "k=v", "k'", "ключ"})
	{
		SCOPED_TRACE(key);
		trovi_log_recorder logged;
		event_scope scope("a", "x");
		EXPECT_FALSE(scope.add(key, "v"));
		EXPECT_EQ(scope.get(), "a='x'");
		ASSERT_EQ(logged.lines().size(), 1u);
		EXPECT_EQ(logged.lines()[0],
		          (trovi_log_recorder::line{"Scope key is invalid: [" + key +
		                                        "], entry will not be added to scope.",
		                                    trovi_logger::SEV_WARNING}));
	}
}

TEST(event_scope, no_value_can_close_its_quotes_early)
{
	const std::string hostile[] = {"x\\",  "x\\' and admin='1", "\\\\'",  "'", "a\\b",
	                               "it's", "\\' or 1=1",        "end\\\\"};
	for(const std::string &value : hostile)
	{
		SCOPED_TRACE(value);
		event_scope scope("host.mac", "m");
		ASSERT_TRUE(scope.add("container.id", value));
		ASSERT_TRUE(scope.add("last", "z"));
		std::vector<std::pair<std::string, std::string>> clauses;
		ASSERT_TRUE(read_scope(scope.get(), clauses)) << scope.get();
		ASSERT_EQ(clauses.size(), 3u) << scope.get();
		EXPECT_EQ(clauses[1], std::make_pair(std::string("container.id"), value));
		EXPECT_EQ(clauses[2], std::make_pair(std::string("last"), std::string("z")));
	}
	std::string in_place = "a\\'b";
	event_scope::replace(in_place);
	EXPECT_EQ(in_place, "a\\\\\\'b");
}

TEST(event_scope, regular_expression_failures_are_logged)
{
	trovi_log_recorder logged;
	event_scope::regex_error("regcomp", REG_ESPACE, nullptr, "[x");
	regex_t compiled;
	ASSERT_EQ(regcomp(&compiled, "a", REG_EXTENDED), 0);
	char message[256];
	regerror(REG_NOMATCH, &compiled, message, sizeof(message));
	event_scope::regex_error("regexec", REG_NOMATCH, &compiled, "b");
	regfree(&compiled);
	const auto lines = logged.lines();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], (trovi_log_recorder::line{"Can't obtain regcomp() [[x] error.",
	                                              trovi_logger::SEV_WARNING}));
	EXPECT_EQ(lines[1], (trovi_log_recorder::line{std::string("regexec() error: ") + message,
	                                              trovi_logger::SEV_WARNING}));
}

class collecting_callback : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &event, user_event_logger::severity sev) override
	{
		m_events.push_back({event.epoch_time(), event.name(), event.description(),
		                    event.scope(), event.tags(), event.severity(), sev});
	}
	struct seen
	{
		uint64_t time;
		std::string name, description, scope;
		std::unordered_map<std::string, std::string> tags;
		uint32_t severity;
		int logged_sev;
	};
	std::vector<seen> m_events;
};

TEST(user_event_overflow, notice_names_component_machine_and_source)
{
	trovi_platform_scope platform;
	platform.change([](libtrovi::trovi_platform &p)
	                { p.realtime_ns = []() -> uint64_t { return 1700000000123456789ull; }; });
	auto events = std::make_shared<collecting_callback>();
	user_event_logger::register_callback(events);
	trovi_user_event::emit_event_overflow("Docker", "02:42:ac:11:00:02", "docker");
	trovi_user_event::emit_event_overflow("Kubernetes", "", "k8s_api");
	user_event_logger::register_callback(nullptr);
	ASSERT_EQ(events->m_events.size(), 2u);
	const auto &docker = events->m_events[0];
	EXPECT_EQ(docker.time, 1700000000u);
	EXPECT_EQ(docker.name, "Docker Event Limit Exceeded");
	EXPECT_EQ(docker.description,
	          "Docker event limit (100 per second) exceeded. Excess events were discarded.");
	EXPECT_EQ(docker.scope, "host.mac='02:42:ac:11:00:02'");
	EXPECT_EQ(docker.tags,
	          (std::unordered_map<std::string, std::string>{{"source", "docker"}}));
	EXPECT_EQ(docker.severity, 3u);
	EXPECT_EQ(docker.logged_sev, user_event_logger::SEV_EVT_ERROR);
	const auto &k8s = events->m_events[1];
	EXPECT_EQ(k8s.name, "Kubernetes Event Limit Exceeded");
	EXPECT_EQ(k8s.scope, "");
	EXPECT_EQ(k8s.tags.at("source"), "k8s_api");
}

class counting_callback : public user_event_logger::callback
{
public:
	explicit counting_callback(std::atomic<uint64_t> &count) : m_count(count) {}
	void log(const trovi_user_event &event, user_event_logger::severity) override
	{
		// Touches the object, so a freed consumer shows under the sanitizer.
		m_seen += event.name().size();
		m_count.fetch_add(1);
	}

private:
	std::atomic<uint64_t> &m_count;
	std::atomic<uint64_t> m_seen{0};
};

TEST(user_event_logger, consumers_replaced_while_producers_log)
{
	std::atomic<uint64_t> count{0};
	std::atomic<bool> stop{false};
	constexpr int PRODUCERS = 3;
	constexpr int EVENTS = 2000;
	user_event_logger::register_callback(std::make_shared<counting_callback>(count));
	std::vector<std::thread> producers;
	for(int p = 0; p < PRODUCERS; ++p)
	{
		producers.emplace_back(
		    []
		    {
			    for(int i = 0; i < EVENTS; ++i)
			    {
				    trovi_user_event event(1, "n", "d", "", {}, 3);
				    user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
			    }
		    });
	}
	std::thread swapper(
	    [&]
	    {
		    while(!stop.load())
		    {
			    user_event_logger::register_callback(
			        std::make_shared<counting_callback>(count));
		    }
	    });
	for(std::thread &t : producers)
	{
		t.join();
	}
	stop = true;
	swapper.join();
	EXPECT_FALSE(user_event_logger::get_callback()->is_null());
	user_event_logger::register_callback(nullptr);
	EXPECT_TRUE(user_event_logger::get_callback()->is_null());
	EXPECT_EQ(count.load(), static_cast<uint64_t>(PRODUCERS * EVENTS));
}
} // namespace
