// The proxy and the emitter against a stand-in aggregator started as a
// child with two pipes, fed over loopback UDP and through its input.
#include "feature_switch.h"
#include "log_capture.h"
#include "platform/agent_platform.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_config.h"
#include "statsd/statsite_proxy.h"
#include "statsd_test_support.h"
#include "test_child.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tavrix.pb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

namespace
{
using statsd_test::setting_scope;

// A loopback UDP port nobody holds right now.
uint16_t free_udp_port()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	socklen_t length = sizeof(address);
	getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
	close(fd);
	return ntohs(address.sin_port);
}

// Waits until someone (the stand-in) holds the loopback UDP port.
bool port_taken(uint16_t port)
{
	for(int attempt = 0; attempt < 400; ++attempt)
	{
		int fd = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_port = htons(port);
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		const bool taken =
		    bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 &&
		    errno == EADDRINUSE;
		close(fd);
		if(taken)
		{
			return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	return false;
}

void send_udp(uint16_t port, const std::string &text)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&address),
	       sizeof(address));
	close(fd);
}

// The stand-in with its input and output as C streams.
class statsite_child
{
public:
	explicit statsite_child(const std::string &ini)
	{
		int in[2];
		int out[2];
		if(pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
		{
			throw std::runtime_error("pipe");
		}
		tvx_test::program_setup setup;
		setup.descriptors = {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}};
		m_child =
		    tvx_test::test_child::start_program({STATSITE_STANDIN_PATH, "-f", ini}, setup);
		close(in[0]);
		close(out[1]);
		m_input = fdopen(in[1], "w");
		m_output = fdopen(out[0], "r");
		if(!m_child.running())
		{
			close_input();
			fclose(m_output);
			throw std::runtime_error(std::string("spawn: ") +
			                         strerror(m_child.start_error()));
		}
	}

	~statsite_child()
	{
		close_input();
		m_child.stop();
		fclose(m_output);
	}

	std::pair<FILE *, FILE *> streams() const { return {m_input, m_output}; }

	void close_input()
	{
		if(m_input != nullptr)
		{
			fclose(m_input);
			m_input = nullptr;
		}
	}

	// Waits for the child to end on its own; its exit status.
	int wait() { return m_child.wait(); }

private:
	tvx_test::test_child m_child;
	FILE *m_input = nullptr;
	FILE *m_output = nullptr;
};

// Reads flushes until want says enough, up to a generous bound.
statsd_metrics_by_container
read_until(statsite_proxy &proxy,
           const std::function<bool(const statsd_metrics_by_container &)> &want)
{
	statsd_metrics_by_container seen;
	for(int attempt = 0; attempt < 400 && !want(seen); ++attempt)
	{
		for(auto &entry : proxy.read_metrics(nullptr))
		{
			auto &into = seen[entry.first];
			for(auto &metric : std::get<0>(entry.second))
			{
				std::get<0>(into).push_back(metric);
			}
			std::get<1>(into) += std::get<1>(entry.second);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return seen;
}

const statsd_metric *find(const statsd_metrics_by_container &metrics, const std::string &container,
                          const std::string &name)
{
	auto it = metrics.find(container);
	if(it == metrics.end())
	{
		return nullptr;
	}
	for(const statsd_metric &metric : std::get<0>(it->second))
	{
		if(metric.name() == name)
		{
			return &metric;
		}
	}
	return nullptr;
}

class statsite_end_to_end : public ::testing::Test
{
protected:
	statsite_end_to_end()
	{
		const std::string ini = m_dir.path() + "/statsite.ini";
		libvanalyzer::statsite_config::instance().write_statsite_configuration(ini, "info",
		                                                                       {50, 95});
		m_child = std::make_unique<statsite_child>(ini);
	}

	tvx_test::log_capture m_log;
	tvx_test::feature_switch m_statsd{STATSD, true};
	tvx_test::feature_switch m_security{SECURE, false};
	uint16_t m_port = free_udp_port();
	setting_scope<uint16_t> m_udp{"statsd.udp_port", m_port};
	tvx_test::temp_dir m_dir{"statsite_e2e"};
	std::unique_ptr<statsite_child> m_child;
};
} // namespace

TEST_F(statsite_end_to_end, udp_and_container_lines_come_back_aggregated)
{
	auto proxy = std::make_shared<statsite_proxy>(m_child->streams());
	ASSERT_TRUE(port_taken(m_port));
	send_udp(m_port, "udp.hits:3|c\nudp.hits:4|c");
	const std::string lines = "web.lat:5|ms\nweb.lat:7|ms\n";
	proxy->send_container_metric("c:1", lines.data(), lines.size());

	statsd_metrics_by_container seen = read_until(
	    *proxy, [](const statsd_metrics_by_container &m)
	    { return find(m, "", "udp.hits") != nullptr && find(m, "c:1", "web.lat") != nullptr; });
	const statsd_metric *hits = find(seen, "", "udp.hits");
	ASSERT_NE(hits, nullptr);
	EXPECT_EQ(hits->type(), statsd_metric::COUNT);
	EXPECT_EQ(hits->value(), 7);
	const statsd_metric *timer = find(seen, "c:1", "web.lat");
	ASSERT_NE(timer, nullptr);
	EXPECT_EQ(timer->sum(), 12);
	EXPECT_EQ(timer->count(), 2);
	EXPECT_EQ(timer->percentile(50), 5);
	EXPECT_EQ(timer->percentile(95), 7);
	const statsd_metric *copy = find(seen, "", "web.lat");
	ASSERT_NE(copy, nullptr);
	EXPECT_TRUE(copy->is_duplicate_host_metric());

	// Closing its input ends the stand-in after a last flush.
	m_child->close_input();
	const int status = m_child->wait();
	EXPECT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(statsite_end_to_end, emitter_writes_the_current_flush)
{
	auto proxy = std::make_shared<statsite_proxy>(m_child->streams());
	auto emitter = libvanalyzer::statsd_emitter_factory::create(proxy, nullptr);
	const std::string line = "g:1|g\n";
	proxy->send_container_metric("c1", line.data(), line.size());

	// The emitter reads at flush time; the stand-in flushes once a second.
	tavrixproto::host host;
	tavrixproto::statsd_info info;
	tavrixproto::container container;
	for(int attempt = 0; attempt < 400 && info.statsd_metrics_size() == 0; ++attempt)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		const uint64_t now_ns = tvagent::get_agent_platform()->realtime_ns();
		emitter->fetch_metrics(now_ns);
		emitter->emit("c1", "web", &container, libvanalyzer::statsd_emitter::get_limit());
		emitter->emit(&host, &info);
		emitter->clear();
	}
	ASSERT_EQ(info.statsd_metrics_size(), 1);
	EXPECT_EQ(info.statsd_metrics(0).name(), "g");
	EXPECT_TRUE(info.statsd_metrics(0).duplicate());
	EXPECT_EQ(host.resource_counters().statsd_sent(), 1u);
	EXPECT_EQ(host.resource_counters().statsd_total(), 1u);
	ASSERT_EQ(container.protos().statsd().statsd_metrics_size(), 1);
	EXPECT_EQ(container.resource_counters().statsd_sent(), 1u);
}
