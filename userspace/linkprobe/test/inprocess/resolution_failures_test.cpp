// How the tester reports a host that does not resolve and a connect that
// times out, with the system-call table failing the way a resolver or a
// network would, so no real name service is asked.

#include "case_names.h"
#include "linkprobe_link.h"
#include "linkprobe_settings.h"

#include "agent_platform_scope.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <iostream>
#include <memory>
#include <stdexcept>

namespace
{
enum class fault
{
	no_such_name,  // the resolver knows no such host
	no_answer,     // the resolver gives no answer at all
	never_answers, // the name resolves, the connect never completes
	odd,           // the resolver fails in a way nobody planned for
};

struct failure_case
{
	const char *name;
	fault how;
	bool through_proxy;
	const char *err;
};

// Test listings show the case's name, not its bytes.
void PrintTo(const failure_case &c, std::ostream *os)
{
	*os << c.name;
}

fault s_fault = fault::no_such_name;

int scripted_getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                         addrinfo **result)
{
	switch(s_fault)
	{
	case fault::no_such_name:
		return EAI_NONAME;
	case fault::no_answer:
		return EAI_AGAIN;
	case fault::odd:
		throw std::logic_error("odd");
	case fault::never_answers:
		break;
	}
	return tvx_test::resolve_to_loopback(node, service, hints, result);
}

class failing_resolver : public ::testing::TestWithParam<failure_case>
{
protected:
	void SetUp() override
	{
		s_fault = GetParam().how;
		tvagent::agent_platform table{};
		table.getaddrinfo = scripted_getaddrinfo;
		table.freeaddrinfo = tvx_test::release_nothing;
		table.connect = tvx_test::connect_in_progress;
		table.poll = tvx_test::poll_nothing_happens;
		m_scope = std::make_unique<agent_platform_scope>(table);
	}
	void TearDown() override { m_scope.reset(); }

	std::unique_ptr<agent_platform_scope> m_scope;
};

linkprobe_settings settings_for(bool through_proxy)
{
	linkprobe_settings s;
	s.collector_host = "collector.invalid";
	s.collector_port = 6443;
	s.collector_ssl = false;
	if(through_proxy)
	{
		s.proxy_host = "proxy.invalid";
		s.proxy_port = 3128;
	}
	return s;
}

const failure_case CASES[] = {
    {"host_not_found", fault::no_such_name, false,
     "Connection failed: could not resolve host collector.invalid\n"},
    {"no_answer_from_resolver", fault::no_answer, false,
     "Connection failed: could not resolve host collector.invalid\n"},
    {"connect_time_out", fault::never_answers, false, "Timeout while connecting to host\n"},
    {"proxy_not_found", fault::no_such_name, true,
     "Error while establishing proxy tunnel: proxy.invalid (Host not found)\n"},
    {"proxy_time_out", fault::never_answers, true, "Timeout while establishing proxy tunnel\n"},
    {"proxy_odd_failure", fault::odd, true, "Error while establishing proxy tunnel: odd\n"},
};
} // namespace

TEST_P(failing_resolver, is_reported_and_fails_the_connection)
{
	const failure_case &c = GetParam();
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const int status = linkprobe::connect_and_handshake(settings_for(c.through_proxy));
	const std::string out = testing::internal::GetCapturedStdout();
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(status, linkprobe::EXIT_FAILED);
	EXPECT_EQ(err, c.err);
	EXPECT_EQ(out, "Connection failed!\n");
}

INSTANTIATE_TEST_SUITE_P(linkprobe, failing_resolver, ::testing::ValuesIn(CASES),
                         tvx_test::case_name());
