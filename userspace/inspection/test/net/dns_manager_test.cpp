/*
 * Tests the DNS cache by replacing its resolver, clock and wait with hooks, so that time moves
 * only when a test moves it. A test scripts an answer, calls match to resolve and cache the name,
 * then steps the clock with refresh passes and counts the queries made. The cache's own thread
 * runs one pass and parks, and a test must wait for that before it steps further. The last test
 * uses the default hooks and the platform's getaddrinfo.
 */
#include "ipv4_address.h"
#include "net/trovi_dns_manager.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"
#include "utils/trovi_utils.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Clock values are in nanoseconds, and the fixture's clock starts at 1000 seconds.
constexpr uint64_t S = 1000000000ull;
constexpr uint64_t T0 = 1000 * S;

// Scripted answers per name, the times of every query, a settable clock,
// and a refresh thread that runs its first pass and then waits for the exit
// signal, so the tests step every later pass themselves.
class dns_fixture : public ::testing::Test
{
protected:
	dns_fixture() : m_dns(hooks()) {}

	trovi_dns_manager::hooks hooks()
	{
		trovi_dns_manager::hooks h;
		h.resolve = [this](const std::string &name,
		                   std::vector<trovi_dns_manager::resolved_address> &out)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			// The query is recorded before the answer is looked up, so failed queries count too.
			m_queries[name].push_back(m_now.load());
			auto it = m_answers.find(name);
			// A name without a script fails to resolve, while a name scripted with an empty list
			// succeeds with no addresses.
			if(it == m_answers.end())
			{
				return EAI_NONAME;
			}
			out = it->second;
			return 0;
		};
		h.now_ns = [this] { return m_now.load(); };
		h.wait = [this](std::shared_future<void> &exit, uint64_t)
		{
			// The count rises before the thread blocks, so whoever sees it knows that the pass is
			// over. The interval argument is ignored; only the exit signal ends the wait.
			m_parked.fetch_add(1);
			exit.wait();
			m_exits.fetch_add(1);
			return true;
		};
		return h;
	}

	// Each address given once per socket type, as the system resolver does.
	void answer(const std::string &name, const std::vector<const char *> &addresses)
	{
		std::vector<trovi_dns_manager::resolved_address> out;
		for(const char *text : addresses)
		{
			trovi_dns_manager::resolved_address a = {};
			// inet_pton returns 1 only for text of the given family, so IPv4 is tried first and
			// whatever it rejects must parse as IPv6.
			if(inet_pton(AF_INET, text, a.bytes) == 1)
			{
				a.family = AF_INET;
			}
			else
			{
				ASSERT_EQ(inet_pton(AF_INET6, text, a.bytes), 1) << text;
				a.family = AF_INET6;
			}
			out.push_back(a);
			out.push_back(a);
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		m_answers[name] = out;
	}

	size_t queries(const std::string &name)
	{
		// The lock is needed even to read a count, since the subscript adds an empty entry for a
		// name never queried.
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_queries[name].size();
	}

	// The distinct times at which name was queried.
	std::vector<uint64_t> query_times(const std::string &name)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		std::vector<uint64_t> out;
		for(uint64_t t : m_queries[name])
		{
			// The clock never goes back, so queries made at the same time are neighbours and
			// comparing with the last one kept is enough.
			if(out.empty() || out.back() != t)
			{
				out.push_back(t);
			}
		}
		return out;
	}

	// The first match starts the refresh thread; let its first pass end.
	bool match(const char *name, const char *addr, uint64_t ts)
	{
		uint32_t a = ipv4(addr);
		bool result = m_dns.match(name, AF_INET, &a, ts);
		// The count never falls, so this waits only on the first call. After a restart of the
		// thread a test has to wait for 2 itself.
		wait_parked(1);
		return result;
	}

	void wait_parked(int passes)
	{
		// This loops until the thread parks, so a call that starts the thread must come first.
		while(m_parked.load() < passes)
		{
			std::this_thread::yield();
		}
	}

	std::string name_of(const char *addr, uint64_t ts)
	{
		uint32_t a = ipv4(addr);
		return m_dns.name_of(AF_INET, &a, ts);
	}

	// One refresh pass per second of the clock from now up to until.
	void step_until(uint64_t until)
	{
		while(m_now.load() < until)
		{
			// The clock moves before the pass, so the first pass runs one second from now and the
			// last one at until.
			m_now.fetch_add(S);
			m_dns.refresh_pass();
		}
	}

	// Guards the two maps below, which the refresh thread and the test both reach through the
	// resolve hook.
	std::mutex m_mutex;
	std::map<std::string, std::vector<trovi_dns_manager::resolved_address>> m_answers;
	std::map<std::string, std::vector<uint64_t>> m_queries;
	std::atomic<uint64_t> m_now{T0};
	std::atomic<int> m_parked{0};
	std::atomic<int> m_exits{0};
	// Declared last so that it is built after the members its hooks use and destroyed before them.
	// Its destructor ends the thread, which still touches the mutex and the counters.
	trovi_dns_manager m_dns;
};

TEST_F(dns_fixture, a_name_is_resolved_once_and_matches_only_its_addresses)
{
	answer("db.example", {"10.0.0.1"});
	EXPECT_TRUE(match("db.example", "10.0.0.1", T0));
	EXPECT_EQ(queries("db.example"), 1u);
	trovi_log_recorder log;
	EXPECT_FALSE(match("db.example", "10.0.0.2", T0));
	EXPECT_TRUE(match("db.example", "10.0.0.1", T0));
	EXPECT_EQ(queries("db.example"), 1u);
	// The resolver gave the address twice, but the cached list shows it once.
	EXPECT_EQ(log.count("dns_info: lookup address: 10.0.0.2 in: [10.0.0.1]; found=false"), 1u);
	EXPECT_EQ(m_dns.size(), 1u);
}

TEST_F(dns_fixture, ipv6_addresses_are_read_as_16_bytes)
{
	answer("v6.example", {"2001:db8::7", "10.0.0.1"});
	in6_addr a6;
	ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::7", &a6), 1);
	EXPECT_TRUE(m_dns.match("v6.example", AF_INET6, &a6, T0));
	// The cache was called directly, without the helper that waits for the first pass.
	wait_parked(1);
	EXPECT_EQ(m_dns.name_of(AF_INET6, &a6, T0), "v6.example");
	ASSERT_EQ(inet_pton(AF_INET6, "2001:db8::8", &a6), 1);
	EXPECT_FALSE(m_dns.match("v6.example", 12345, &a6, T0));
}

TEST_F(dns_fixture, name_of_knows_only_matched_names_and_the_last_inserted_wins)
{
	answer("a.example", {"10.0.0.1"});
	answer("b.example", {"10.0.0.1", "10.0.0.3"});
	EXPECT_EQ(name_of("10.0.0.1", T0), "");
	// The reverse lookup alone has to start the thread, or this wait would not end. It resolves no
	// name.
	wait_parked(1);
	EXPECT_EQ(queries("a.example"), 0u);
	EXPECT_TRUE(match("a.example", "10.0.0.1", T0));
	EXPECT_EQ(name_of("10.0.0.1", T0), "a.example");
	EXPECT_TRUE(match("b.example", "10.0.0.3", T0));
	// b.example was matched on another address, yet all its resolved addresses are filed under it,
	// so it takes over the shared one.
	EXPECT_EQ(name_of("10.0.0.1", T0), "b.example");
	EXPECT_EQ(name_of("10.0.0.3", T0), "b.example");
	EXPECT_EQ(name_of("10.0.0.9", T0), "");
}

TEST_F(dns_fixture, refreshes_back_off_while_answers_stay_the_same)
{
	struct schedule_case
	{
		const char *name;
		std::vector<const char *> addresses;
		std::vector<uint64_t> intervals_s;
	};
	// One address starts at 10 s and doubles up to 320 s; several start at 1 s and double up to 32
	// s.
	const schedule_case cases[] = {
	    {"one.example", {"10.0.0.1"}, {10, 20, 40, 80, 160, 320, 320}},
	    {"two.example", {"10.0.0.1", "10.0.0.2"}, {1, 2, 4, 8, 16, 32, 32}},
	};
	for(const schedule_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		answer(c.name, c.addresses);
		const uint64_t start = m_now.load();
		EXPECT_TRUE(match(c.name, "10.0.0.1", start));
		uint64_t total = 0;
		for(uint64_t i : c.intervals_s)
		{
			// A refresh is due only once the age exceeds the interval, so with steps of one second
			// an interval of 10 s gives a gap of 11 s. The first case lasts 950 + 7 = 957 s, the
			// second 95 + 7 = 102 s.
			total += i + 1;
		}
		// Keep the name in use all along.
		for(uint64_t t = start; t < start + total * S; t += 100 * S)
		{
			step_until(t);
			EXPECT_TRUE(match(c.name, "10.0.0.1", m_now.load()));
		}
		step_until(start + total * S);
		const std::vector<uint64_t> times = query_times(c.name);
		// The extra query is the one made by the first match.
		ASSERT_EQ(times.size(), c.intervals_s.size() + 1);
		for(size_t i = 0; i < c.intervals_s.size(); ++i)
		{
			const uint64_t gap = times[i + 1] - times[i];
			EXPECT_GT(gap, c.intervals_s[i] * S) << i;
			EXPECT_LE(gap, (c.intervals_s[i] + 1) * S) << i;
		}
	}
}

TEST_F(dns_fixture, a_pass_that_learns_an_address_does_not_double_the_interval)
{
	answer("rr.example", {"10.0.0.1", "10.0.0.2"});
	EXPECT_TRUE(match("rr.example", "10.0.0.1", T0));
	step_until(T0 + 2 * S); // first refresh, nothing new: 1 s -> 2 s
	answer("rr.example", {"10.0.0.1", "10.0.0.2", "10.0.0.3"});
	step_until(T0 + 5 * S); // learns 10.0.0.3: stays at 2 s
	step_until(T0 + 8 * S);
	const std::vector<uint64_t> times = query_times("rr.example");
	// Queries fall at 0, 2, 5 and 8 s after T0. Had the interval doubled to 4 s when the address
	// was learned, the last would have come at 10 s.
	ASSERT_EQ(times.size(), 4u);
	EXPECT_EQ(times[2] - times[1], 3 * S);
	EXPECT_EQ(times[3] - times[2], 3 * S);
	EXPECT_TRUE(match("rr.example", "10.0.0.3", m_now.load()));
}

TEST_F(dns_fixture, unused_names_and_unseen_addresses_go_after_an_hour)
{
	answer("idle.example", {"10.0.0.1"});
	answer("busy.example", {"10.0.1.1", "10.0.1.2"});
	EXPECT_TRUE(match("idle.example", "10.0.0.1", T0));
	EXPECT_TRUE(match("busy.example", "10.0.1.1", T0));
	answer("busy.example", {"10.0.1.1"});
	m_now = T0 + 3600 * S;
	m_dns.refresh_pass();
	// At exactly 3600 s both names are kept; the limit has to be exceeded.
	EXPECT_EQ(m_dns.size(), 2u);
	EXPECT_TRUE(m_dns.match("busy.example", AF_INET,
	                        std::vector<uint32_t>{ipv4("10.0.1.1")}.data(), m_now.load()));
	m_now = T0 + 3601 * S;
	m_dns.refresh_pass();
	// idle.example was last used 3601 s ago and goes, while busy.example was matched one second
	// ago.
	EXPECT_EQ(m_dns.size(), 1u);
	EXPECT_EQ(name_of("10.0.0.1", m_now.load()), "");
	EXPECT_EQ(name_of("10.0.1.2", m_now.load()), "");
	EXPECT_EQ(name_of("10.0.1.1", m_now.load()), "busy.example");
	EXPECT_FALSE(match("busy.example", "10.0.1.2", m_now.load()));
	const size_t before = queries("idle.example");
	EXPECT_TRUE(match("idle.example", "10.0.0.1", m_now.load()));
	// The dropped name is resolved afresh by the next match.
	EXPECT_EQ(queries("idle.example"), before + 1);
}

TEST_F(dns_fixture, unresolvable_and_empty_answers_match_nothing)
{
	EXPECT_FALSE(match("missing.example", "10.0.0.1", T0));
	// A failed name is cached too, so the refresh passes retry it. With no addresses it waits 10
	// s, and the retry comes at 11 s.
	EXPECT_EQ(m_dns.size(), 1u);
	answer("missing.example", {"10.0.0.1"});
	step_until(T0 + 11 * S);
	EXPECT_TRUE(match("missing.example", "10.0.0.1", m_now.load()));
	answer("missing.example", {});
	// 21 s brings a refresh even if the interval has grown to 20 s. The empty answer removes the
	// old address at once, without the hour's delay.
	step_until(m_now.load() + 21 * S);
	EXPECT_FALSE(match("missing.example", "10.0.0.1", m_now.load()));
}

TEST_F(dns_fixture, cleanup_stops_the_thread_and_only_a_running_one)
{
	answer("a.example", {"10.0.0.1"});
	trovi_log_recorder log;
	m_dns.cleanup();
	EXPECT_EQ(log.count("trovi_dns_manager::cleanup"), 0u);
	EXPECT_TRUE(match("a.example", "10.0.0.1", T0));
	m_dns.cleanup();
	// Read straight after cleanup, so cleanup must have waited for the thread to leave its wait.
	EXPECT_EQ(m_exits.load(), 1);
	EXPECT_EQ(log.count("trovi_dns_manager::cleanup"), 1u);
	EXPECT_EQ(m_dns.size(), 0u);
	m_dns.cleanup();
	EXPECT_EQ(log.count("trovi_dns_manager::cleanup"), 1u);
	uint32_t a = ipv4("10.0.0.1");
	EXPECT_TRUE(m_dns.match("a.example", AF_INET, &a, T0));
	// The match started a second thread, whose first pass raises the count to 2.
	wait_parked(2);
	EXPECT_EQ(queries("a.example"), 2u);
	m_dns.clear_cache();
	EXPECT_EQ(m_dns.size(), 0u);
	EXPECT_TRUE(m_dns.match("a.example", AF_INET, &a, T0));
	EXPECT_EQ(queries("a.example"), 3u);
	// clear_cache dropped the entries but left the second thread running.
	EXPECT_EQ(m_exits.load(), 1);
}

TEST_F(dns_fixture, destruction_stops_a_running_thread)
{
	// Declared outside the inner scope because the thread still writes to it while the manager is
	// being destroyed.
	std::atomic<int> exits{0};
	{
		trovi_dns_manager::hooks h = hooks();
		h.wait = [&exits](std::shared_future<void> &exit, uint64_t)
		{
			exit.wait();
			exits.fetch_add(1);
			return true;
		};
		trovi_dns_manager dns(h);
		uint32_t a = ipv4("10.0.0.1");
		EXPECT_FALSE(dns.match("x.example", AF_INET, &a, T0));
	}
	EXPECT_EQ(exits.load(), 1);
}

// The default resolver asks getaddrinfo through the platform table. Its refresh
// thread runs on the real clock, so the entry is stamped with it too: one stamped
// at T0 would be an hour stale and dropped by whichever pass came first.
TEST(dns_default_resolver, localhost_through_the_platform_table)
{
	{
		trovi_dns_manager dns;
		uint32_t a = htonl(INADDR_LOOPBACK);
		EXPECT_TRUE(
		    dns.match("localhost", AF_INET, &a, trovi_utils::get_current_time_ns()));
		EXPECT_EQ(dns.name_of(AF_INET, &a, trovi_utils::get_current_time_ns()),
		          "localhost");
	}
	// Static because the replacement must convert to a plain function pointer, which a lambda with
	// captures cannot do.
	static std::atomic<int> s_calls{0};
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.getaddrinfo = [](const char *, const char *, const addrinfo *, addrinfo **)
		    {
			    s_calls.fetch_add(1);
			    return EAI_FAIL;
		    };
	    });
	// A new manager has no cached entry for localhost, so the match has to call the replaced
	// function.
	trovi_dns_manager dns;
	uint32_t a = htonl(INADDR_LOOPBACK);
	EXPECT_FALSE(dns.match("localhost", AF_INET, &a, T0));
	EXPECT_EQ(s_calls.load(), 1);
}
} // namespace
