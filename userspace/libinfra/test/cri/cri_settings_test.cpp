#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "cri/cri_settings.h"
#include "morv_platform_scope.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{
// A host root in a temporary directory, with Unix sockets bound below it.
class host_tree
{
public:
	host_tree() : m_dir("cri") { m_scope.set_host_root(m_dir.path()); }
	~host_tree()
	{
		for(int fd : m_sockets)
		{
			::close(fd);
		}
	}
	std::string path(const std::string &host_path) const { return m_dir.path() + host_path; }
	void bind_socket(const std::string &host_path)
	{
		const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
		ASSERT_GE(fd, 0);
		m_sockets.push_back(fd);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		const std::string full = path(host_path);
		ASSERT_LT(full.size(), sizeof(address.sun_path));
		full.copy(address.sun_path, full.size());
		ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)))
		    << full;
	}
	void mkdir(const std::string &host_path) { ::mkdir(path(host_path).c_str(), 0700); }

	// Initialises the cri group from a YAML file, then runs its post-init step.
	void load(const std::string &yaml) const
	{
		const std::string file = m_dir.path() + "/agent.yaml";
		tvx_test::write_file(file, yaml);
		yaml_configuration config({file});
		configuration_manager *manager = configuration_manager::instance();
		for(const char *key :
		    {"cri.async", "cri.delay_ms", "cri.timeout_ms", "cri.extra_queries",
		     "cri.known_socket_paths", "cri.socket_path", "cri.timeout_s",
		     "cri.initial_backoff_ms"})
		{
			manager->get_mutable_configuration_unit(key)->init(config);
		}
		manager->get_mutable_configuration_unit("cri.socket_path")->post_init();
	}

private:
	tvx_test::temp_dir m_dir;
	morv_platform_scope m_scope;
	std::vector<int> m_sockets;
};
} // namespace

TEST(cri_settings, nothing_configured)
{
	host_tree host;
	host.load("other: 1\n");
	EXPECT_TRUE(c_cri_known_socket_paths.get_value().empty());
	EXPECT_EQ("", c_cri_socket_path->get_value());
	EXPECT_TRUE(c_cri_async.get_value());
	EXPECT_EQ(0u, c_cri_delay_ms.get_value());
	EXPECT_EQ(1000, c_cri_timeout_ms.get_value());
	EXPECT_TRUE(c_cri_extra_queries.get_value());
	EXPECT_EQ(15, c_cri_timeout_s->get_value());
	EXPECT_EQ(100, c_cri_initial_backoff_ms->get_value());
}

TEST(cri_settings, first_known_socket_is_taken)
{
	host_tree host;
	host.mkdir("/run");
	tvx_test::write_file(host.path("/run/a.sock"), "not a socket");
	host.bind_socket("/run/b.sock");
	host.bind_socket("/run/c.sock");
	host.load("cri:\n  known_socket_paths: [/run/a.sock, /run/b.sock, /run/c.sock]\n");
	EXPECT_EQ("/run/b.sock", c_cri_socket_path->get_value())
	    << "listed as it is, without the root";
}

TEST(cri_settings, no_known_socket_leaves_the_path_empty)
{
	host_tree host;
	tvx_test::write_file(host.path("/a.sock"), "");
	host.load("cri:\n  known_socket_paths: [/a.sock, /missing.sock]\n");
	EXPECT_EQ("", c_cri_socket_path->get_value());
}

TEST(cri_settings, configured_path_is_kept_only_when_a_socket)
{
	struct
	{
		const char *name;
		const char *configured;
		const char *expected;
	} cases[] = {
	    {"socket", "/run/s.sock", "/run/s.sock"},
	    {"link to a socket", "/run/link.sock", "/run/link.sock"},
	    {"regular file", "/run/file", ""},
	    {"directory", "/run", ""},
	    {"missing", "/run/none.sock", ""},
	    {"socket outside the host root", "", ""},
	};
	for(const auto &c : cases)
	{
		host_tree host;
		host.mkdir("/run");
		host.bind_socket("/run/s.sock");
		ASSERT_EQ(0, ::symlink(host.path("/run/s.sock").c_str(),
		                       host.path("/run/link.sock").c_str()));
		tvx_test::write_file(host.path("/run/file"), "x");
		std::string configured = c.configured;
		if(configured.empty())
		{
			// The same socket named by its full path: the root goes in front again.
			configured = host.path("/run/s.sock");
		}
		host.load("cri:\n  socket_path: " + configured +
		          "\n  known_socket_paths: [/run/s.sock]\n");
		EXPECT_EQ(c.expected, c_cri_socket_path->get_value()) << c.name;
	}
}

TEST(cri_settings, action_limits_bounded_by_their_defaults)
{
	struct
	{
		const char *yaml;
		int64_t timeout_s;
		int64_t backoff_ms;
	} cases[] = {
	    {"kill_timeout_s: 10\n", 10, 100},
	    {"kill_timeout_s: 60\n", 15, 100},
	    {"kill_timeout_s: 0\n", 1, 100},
	    {"cri:\n  timeout_s: 7\n", 7, 100},
	    {"cri:\n  initial_backoff_ms: 500\n", 15, 100},
	    {"kill_initial_backoff_ms: 50\n", 15, 50},
	    {"cri:\n  initial_backoff_ms: 0\n", 15, 1},
	};
	for(const auto &c : cases)
	{
		host_tree host;
		host.load(c.yaml);
		EXPECT_EQ(c.timeout_s, c_cri_timeout_s->get_value()) << c.yaml;
		EXPECT_EQ(c.backoff_ms, c_cri_initial_backoff_ms->get_value()) << c.yaml;
	}
}
