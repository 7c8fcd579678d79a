// The peers the other cases start: a peer counts as up only when it is the
// process listening on its port, and a peer that cannot take its port is
// started again on another one.

#include "e2e_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A loopback listener of the test process itself, kept from its children,
// standing for another program that took the port.
struct foreign_listener
{
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	uint16_t port = 0;

	foreign_listener()
	{
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
		   listen(fd, 4) == 0)
		{
			socklen_t len = sizeof(addr);
			getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
			port = ntohs(addr.sin_port);
		}
	}
	~foreign_listener() { ::close(fd); }
};
} // namespace

TEST(peer_ports, a_port_that_answers_for_another_process_is_not_the_peers)
{
	foreign_listener other;
	ASSERT_NE(other.port, 0);
	ASSERT_TRUE(tvx_test::port_accepts(other.port));
	ASSERT_NE(tvx_test::loopback_listener_inode(other.port), 0u);
	const std::string dir = tvx_test::make_temp_dir("tvx-peer-ports");
	tvx_test::peer_process idle({"sleep", "30"}, dir + "/sleep.log");
	EXPECT_FALSE(idle.wait_for_port(other.port, std::chrono::milliseconds(300)));
	EXPECT_TRUE(tvx_test::process_holds_socket(getpid(),
	                                           tvx_test::loopback_listener_inode(other.port)));
	tvx_test::remove_tree(dir);
}

TEST(peer_ports, a_peer_that_cannot_take_its_port_starts_again_on_another)
{
	const std::string dir = tvx_test::make_temp_dir("tvx-peer-ports");
	std::vector<uint16_t> tried;
	uint16_t port = 0;
	{
		// The first start loses its port to another program: it ends at once.
		auto process = tvx_test::start_on_free_port(
		    "tinyproxy",
		    [&](uint16_t candidate)
		    {
			    tried.push_back(candidate);
			    const std::string conf =
			        dir + "/p" + std::to_string(candidate) + ".conf";
			    tvx_test::write_file(conf, "Port " + std::to_string(candidate) +
			                                   "\nListen 127.0.0.1\nAllow 127.0.0.1\n");
			    if(tried.size() == 1)
			    {
				    return std::make_pair(std::vector<std::string>{"false"},
				                          conf + ".log");
			    }
			    return std::make_pair(
			        std::vector<std::string>{"tinyproxy", "-d", "-c", conf},
			        conf + ".log");
		    },
		    &port);
		ASSERT_EQ(tried.size(), 2u);
		EXPECT_EQ(port, tried.back());
		EXPECT_TRUE(tvx_test::port_accepts(port));
	}
	EXPECT_FALSE(tvx_test::port_accepts(port)) << "the peer was stopped";
	tvx_test::remove_tree(dir);
}
