// How the tester reports a host that does not resolve and a connect that
// times out, with the system-call table failing the way a resolver or a
// network would, so no real name service is asked.

#include "linkprobe_link.h"
#include "linkprobe_settings.h"

#include "platform/agent_platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <iostream>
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

int scripted_getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **result)
{
	static sockaddr_in s_address = []
	{
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return a;
	}();
	static addrinfo s_info = []
	{
		addrinfo i{};
		i.ai_family = AF_INET;
		i.ai_socktype = SOCK_STREAM;
		i.ai_addrlen = sizeof(s_address);
		i.ai_addr = reinterpret_cast<sockaddr *>(&s_address);
		return i;
	}();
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
	*result = &s_info;
	return 0;
}

void release_nothing(addrinfo *) {}

int connect_in_progress(int, const sockaddr *, socklen_t)
{
	errno = EINPROGRESS;
	return -1;
}

int nothing_happens(pollfd *, nfds_t, int)
{
	return 0;
}

class failing_resolver : public ::testing::TestWithParam<failure_case>
{
protected:
	void SetUp() override
	{
		s_fault = GetParam().how;
		tvagent::agent_platform table{};
		table.getaddrinfo = scripted_getaddrinfo;
		table.freeaddrinfo = release_nothing;
		table.connect = connect_in_progress;
		table.poll = nothing_happens;
		tvagent::set_agent_platform(&table);
	}
	void TearDown() override { tvagent::set_agent_platform(nullptr); }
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
                         [](const ::testing::TestParamInfo<failure_case> &info)
                         { return info.param.name; });
