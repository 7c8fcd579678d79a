#include "json_error_log/json_error_log.h"
#include "test_files.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"
#include "user_event/user_event.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t S = 1000000000ULL;
// 2020-01-01T00:00:00Z
constexpr uint64_t T0 = 1577836800ULL * S;
uint64_t s_wall_ns = T0;

struct seen_event
{
	uint64_t time;
	std::string name, description, scope;
	std::unordered_map<std::string, std::string> tags;
	uint32_t severity;
	int logged_sev;
};

class collecting_callback : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &e, user_event_logger::severity sev) override
	{
		m_events.push_back({e.epoch_time(), e.name(), e.description(), e.scope(), e.tags(),
		                    e.severity(), sev});
	}
	std::vector<seen_event> m_events;
};

class json_error_log_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		s_wall_ns = T0;
		m_platform.change([](libtrovi::trovi_platform &p)
		                  { p.realtime_ns = [] { return s_wall_ns; }; });
		user_event_logger::register_callback(m_events);
		m_log.m_machine_id = "mac-02:42:ac:11:00:02";
	}
	void TearDown() override { user_event_logger::register_callback(nullptr); }

	size_t events_from(const std::string &uri) const
	{
		size_t n = 0;
		for(const seen_event &e : m_events->m_events)
		{
			n += e.tags.at("uri") == uri ? 1 : 0;
		}
		return n;
	}

	trovi_platform_scope m_platform;
	std::shared_ptr<collecting_callback> m_events = std::make_shared<collecting_callback>();
	json_error_log m_log;
	tvx_test::temp_dir m_dir{"json_error_log_test"};
};

TEST_F(json_error_log_test, record_appended_to_a_private_file)
{
	const std::string path = m_dir.path() + "/errors.log";
	m_log.set_json_parse_errors_file(path);
	m_log.log("{\"a\":", "Missing '}'", T0 + 5 * S + S / 2,
	          "http://user:secret@mesos:5050/state");
	const std::string stars(31, '*');
	const std::string record = stars + "\nURI: http://***:***@mesos:5050/state\n" +
	                           "Time (UTC): 2020-01-01T00:00:05Z\nError: Missing '}'\n" +
	                           "Json: {\"a\":\n" + stars + "\n";
	EXPECT_EQ(tvx_test::read_file(path), record);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	m_log.log("[", "x", T0, "http://h/");
	const std::string both = tvx_test::read_file(path);
	EXPECT_EQ(both.substr(0, record.size()), record);
	EXPECT_NE(both.find("URI: http://h/\nTime (UTC): 2020-01-01T00:00:00Z\nError: x\nJson: [\n",
	                    record.size()),
	          std::string::npos);
}

TEST_F(json_error_log_test, the_event_describes_the_error)
{
	trovi_log_recorder logged;
	const std::string document(250, 'j');
	m_log.log(document, "Syntax error", T0 + 7 * S + 1, "http://u:p@marathon:8080/v2/apps");
	ASSERT_EQ(m_events->m_events.size(), 1u);
	const seen_event &e = m_events->m_events[0];
	EXPECT_EQ(e.time, T0 / S + 7);
	EXPECT_EQ(e.name, "json_parse_error");
	EXPECT_EQ(e.description, "Syntax error");
	EXPECT_EQ(e.scope, "host.mac='mac-02:42:ac:11:00:02'");
	EXPECT_EQ(e.tags, (std::unordered_map<std::string, std::string>{
	                      {"source", "json_parser"},
	                      {"uri", "http://***:***@marathon:8080/v2/apps"},
	                      {"json_prefix", std::string(100, 'j')}}));
	EXPECT_EQ(e.severity, 3u);
	EXPECT_EQ(e.logged_sev, user_event_logger::SEV_EVT_ERROR);
	EXPECT_EQ(logged.count("Logging user event: timestamp: "), 1u);
	EXPECT_EQ(logged.count("Scope is empty"), 0u);
}

TEST_F(json_error_log_test, without_a_machine_id_the_scope_is_empty)
{
	trovi_log_recorder logged;
	m_log.m_machine_id.clear();
	m_log.log("{", "e", T0, "http://h/");
	ASSERT_EQ(m_events->m_events.size(), 1u);
	EXPECT_EQ(m_events->m_events[0].scope, "");
	EXPECT_EQ(logged.count("Scope is empty--at least one key/value pair should be present"),
	          1u);
	for(const auto &line : logged.lines())
	{
		if(line.first.find("Scope is empty") != std::string::npos)
		{
			EXPECT_EQ(line.second, trovi_logger::SEV_WARNING);
		}
	}
}

TEST_F(json_error_log_test, each_source_has_its_own_budget)
{
	for(int i = 0; i < 11; ++i)
	{
		m_log.log("{", "e", T0 + i * S / 20, "http://a/");
	}
	m_log.log("{", "e", T0 + S / 2, "http://b/");
	EXPECT_EQ(events_from("http://a/"), 10u);
	EXPECT_EQ(events_from("http://b/"), 1u);
	// At the default rate one more token takes about 300 s.
	m_log.log("{", "e", T0 + 200 * S, "http://a/");
	EXPECT_EQ(events_from("http://a/"), 10u);
	m_log.log("{", "e", T0 + 302 * S, "http://a/");
	EXPECT_EQ(events_from("http://a/"), 11u);
}

TEST_F(json_error_log_test, documents_older_than_the_bucket_do_not_refill_it)
{
	for(int i = 0; i < 11; ++i)
	{
		m_log.log("{", "e", T0 - 3600 * S + i * S / 20, "http://old/");
	}
	EXPECT_EQ(events_from("http://old/"), 10u);
}

TEST_F(json_error_log_test, rate_changes_apply_to_new_sources)
{
	m_log.log("{", "e", T0, "http://a/");
	m_log.set_events_rate(1, 1);
	for(int i = 0; i < 3; ++i)
	{
		m_log.log("{", "e", T0, "http://a/");
		m_log.log("{", "e", T0, "http://b/");
	}
	EXPECT_EQ(events_from("http://a/"), 4u);
	EXPECT_EQ(events_from("http://b/"), 1u);
	EXPECT_EQ(m_log.get_bucket("http://c/").get_last_seen(), T0);
	EXPECT_DOUBLE_EQ(m_log.get_bucket("http://c/").get_tokens(), 1);
}

TEST_F(json_error_log_test, no_file_or_an_unwritable_one_still_sends_the_event)
{
	int opens = 0;
	static int *s_opens;
	s_opens = &opens;
	m_platform.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.open = [](const char *, int, mode_t)
		    {
			    ++*s_opens;
			    errno = EACCES;
			    return -1;
		    };
	    });
	m_log.log("{", "e", T0, "http://a/");
	EXPECT_EQ(opens, 0);
	m_log.set_json_parse_errors_file(m_dir.path() + "/errors.log");
	m_log.log("{", "e", T0, "http://a/");
	EXPECT_EQ(opens, 1);
	EXPECT_EQ(events_from("http://a/"), 2u);
}
} // namespace
