// How the tester reports a host that does not resolve and a connect that
// times out, with the resolver replaced so no real name service is asked.

#include "linkprobe_link.h"
#include "linkprobe_settings.h"

#include "collector/cm_socket.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace
{
struct failure_case
{
	const char *name;
	std::function<void(const std::string &)> fail;
	bool through_proxy;
	const char *err;
};

// Test listings show the case's name, not its bytes.
void PrintTo(const failure_case &c, std::ostream *os)
{
	*os << c.name;
}

class failing_resolver : public ::testing::TestWithParam<failure_case>
{
protected:
	void TearDown() override { cm_socket::set_resolver(nullptr); }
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
    {"host_not_found", [](const std::string &h) { throw Poco::Net::HostNotFoundException(h); },
     false, "Connection failed: could not resolve host collector.invalid\n"},
    {"no_answer_from_resolver",
     [](const std::string &h) { throw Poco::Net::DNSException("Temporary DNS error", h); }, false,
     "Connection failed: could not resolve host collector.invalid\n"},
    {"connect_time_out", [](const std::string &) { throw Poco::TimeoutException(); }, false,
     "Timeout while connecting to host\n"},
    {"proxy_not_found", [](const std::string &h) { throw Poco::Net::HostNotFoundException(h); },
     true, "Error while establishing proxy tunnel: proxy.invalid (Host not found)\n"},
    {"proxy_time_out", [](const std::string &) { throw Poco::TimeoutException(); }, true,
     "Timeout while establishing proxy tunnel\n"},
    {"proxy_odd_failure", [](const std::string &) { throw std::logic_error("odd"); }, true,
     "Error while establishing proxy tunnel: odd\n"},
};
} // namespace

TEST_P(failing_resolver, is_reported_and_fails_the_connection)
{
	const failure_case &c = GetParam();
	cm_socket::set_resolver(
	    [&c](const std::string &host, uint16_t) -> Poco::Net::SocketAddress
	    {
		    c.fail(host);
		    return Poco::Net::SocketAddress();
	    });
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
