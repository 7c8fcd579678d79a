#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/netlink.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "morv_host_root.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "proc/morv_proc_info.h"
#include "proc/morv_proc_reader.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"
#include "test_child.h"

namespace
{
std::string first_line(const std::string &path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	return line;
}

std::string real_path(const std::string &path)
{
	char buf[PATH_MAX];
	return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

morv_fdinfo *find_fd(morv_threadinfo *t, int64_t fd)
{
	morv_fdinfo *fdi = nullptr;
	HASH_FIND(hh, t->fdlist, &fd, sizeof(fd), fdi);
	return fdi;
}

uint16_t local_port(int fd)
{
	sockaddr_in sa{};
	socklen_t len = sizeof(sa);
	getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
	return ntohs(sa.sin_port);
}

uint64_t inode_of(int fd)
{
	struct stat st;
	fstat(fd, &st);
	return st.st_ino;
}

// Descriptors of every kind, opened without close-on-exec so that a child
// exec'ed from this process holds them under the same numbers.
struct fixture_fds
{
	explicit fixture_fds(const std::string &dir)
	{
		int p[2];
		EXPECT_EQ(0, pipe(p));
		pipe_r = p[0];
		pipe_w = p[1];

		sockaddr_in sa{};
		sa.sin_family = AF_INET;
		sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		listener = socket(AF_INET, SOCK_STREAM, 0);
		EXPECT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
		EXPECT_EQ(0, listen(listener, 4));
		sa.sin_port = htons(local_port(listener));
		client = socket(AF_INET, SOCK_STREAM, 0);
		EXPECT_EQ(0, connect(client, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));
		accepted = accept(listener, nullptr, nullptr);

		sockaddr_in6 sa6{};
		sa6.sin6_family = AF_INET6;
		sa6.sin6_addr = in6addr_loopback;
		listener6 = socket(AF_INET6, SOCK_STREAM, 0);
		if(listener6 >= 0 &&
		   (bind(listener6, reinterpret_cast<sockaddr *>(&sa6), sizeof(sa6)) != 0 ||
		    listen(listener6, 1) != 0))
		{
			// No IPv6 on this host.
			close(listener6);
			listener6 = -1;
		}

		sa.sin_port = 0;
		udp = socket(AF_INET, SOCK_DGRAM, 0);
		EXPECT_EQ(0, bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)));

		unix_path = dir + "/fixture.sock";
		sockaddr_un un{};
		un.sun_family = AF_UNIX;
		snprintf(un.sun_path, sizeof(un.sun_path), "%s", unix_path.c_str());
		unix_listener = socket(AF_UNIX, SOCK_STREAM, 0);
		EXPECT_EQ(0, bind(unix_listener, reinterpret_cast<sockaddr *>(&un), sizeof(un)));
		EXPECT_EQ(0, listen(unix_listener, 1));

		sockaddr_nl nl{};
		nl.nl_family = AF_NETLINK;
		netlink = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
		EXPECT_EQ(0, bind(netlink, reinterpret_cast<sockaddr *>(&nl), sizeof(nl)));

		event = eventfd(0, 0);
		sigset_t mask;
		sigemptyset(&mask);
		sigaddset(&mask, SIGUSR2);
		signal = signalfd(-1, &mask, 0);
		epoll = epoll_create1(0);
		inotify = inotify_init();
		timer = timerfd_create(CLOCK_MONOTONIC, 0);

		append = open((dir + "/append").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
		dsync = open((dir + "/dsync").c_str(), O_WRONLY | O_CREAT | O_DSYNC, 0600);
		sync = open((dir + "/sync").c_str(), O_RDWR | O_CREAT | O_SYNC, 0600);
		tmpfile = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);
		directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	}
	~fixture_fds()
	{
		for(int fd : {pipe_r, pipe_w, listener, listener6, client, accepted, udp,
		              unix_listener, netlink, event, signal, epoll, inotify, timer, append,
		              dsync, sync, tmpfile, directory})
		{
			if(fd >= 0)
			{
				close(fd);
			}
		}
	}

	int pipe_r, pipe_w, listener, listener6, client, accepted, udp, unix_listener, netlink;
	int event, signal, epoll, inotify, timer, append, dsync, sync, tmpfile, directory;
	std::string unix_path;
};

class live_proc : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(morv_get_host_root()[0] != '\0')
		{
			GTEST_SKIP() << "reads this machine's /proc; a host root is set";
		}
		morv_scan_state_init(&m_state, m_lasterr);
		chmod(m_tree.root().c_str(), 0755);
	}
	void TearDown() override
	{
		m_child.stop();
		morv_scan_state_free(&m_state);
	}

	// Starts "sleep 30" in dir with a known environment; returns when the
	// new program's arguments are in place. The exec's close-on-exec pipe
	// closes before the kernel lays them out, and on a loaded machine a read
	// of /proc in between finds the command line and environment empty.
	void start_child(const std::string &dir)
	{
		tvx_test::program_setup setup;
		setup.environment = std::vector<std::string>{"MORV_FIXTURE=1", "B=two"};
		setup.work_dir = dir;
		setup.path = "/bin/sleep";
		m_child = tvx_test::test_child::start_program({"sleep", "30"}, setup);
		ASSERT_TRUE(m_child.running())
		    << "exec failed: " << strerror(m_child.start_error());
		m_pid = m_child.pid();
		const std::string cmdline = "/proc/" + std::to_string(m_pid) + "/cmdline";
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		const auto args_in_place = [&cmdline]
		{
			std::ifstream in(cmdline);
			return in.get() != std::ifstream::traits_type::eof();
		};
		while(!args_in_place() && std::chrono::steady_clock::now() < end)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	char m_lasterr[MORV_LASTERR_LEN];
	char m_error[MORV_LASTERR_LEN] = "";
	morv_scan_state m_state;
	morv_temp_tree m_tree;
	tvx_test::test_child m_child;
	pid_t m_pid = -1;
};

TEST_F(live_proc, a_child_with_known_state_is_read_back)
{
	fixture_fds fds(m_tree.root());
	start_child(m_tree.root());

	morv_threadinfo *t = nullptr;
	ASSERT_EQ(MORV_SUCCESS,
	          morv_proc_read_thread(&m_state, "/proc", static_cast<uint64_t>(m_pid), &t,
	                                m_error, true))
	    << m_error;
	ASSERT_NE(nullptr, t);

	EXPECT_EQ(static_cast<uint64_t>(m_pid), t->tid);
	EXPECT_EQ(static_cast<uint64_t>(m_pid), t->pid);
	EXPECT_EQ(static_cast<uint64_t>(getpid()), t->ptid);
	EXPECT_STREQ("sleep", t->comm);
	EXPECT_STREQ("sleep", t->exe);
	EXPECT_EQ(real_path("/bin/sleep"), t->exepath);
	EXPECT_EQ(std::string("30\0", 3), std::string(t->args, t->args_len));
	EXPECT_EQ(std::string("MORV_FIXTURE=1\0B=two\0", 21), std::string(t->env, t->env_len));
	EXPECT_EQ(real_path(m_tree.root()), t->cwd);
	EXPECT_STREQ("/", t->root);
	EXPECT_EQ(geteuid(), t->uid);
	EXPECT_EQ(getegid(), t->gid);
	EXPECT_EQ(0u, t->flags);
	EXPECT_EQ(m_pid, t->vpid);
	EXPECT_EQ(static_cast<uint64_t>(getsid(0)), t->sid);
	struct rlimit lim;
	getrlimit(RLIMIT_NOFILE, &lim);
	EXPECT_EQ(static_cast<int64_t>(lim.rlim_cur), t->fdlimit);
	std::string loginuid = first_line("/proc/self/loginuid");
	EXPECT_EQ(loginuid.empty() ? 4294967295u : std::stoul(loginuid), t->loginuid);
	EXPECT_NE(0u, t->clone_ts);

	// Pipes, sockets and the other kinds, under the parent's numbers.
	morv_fdinfo *pipe_r = find_fd(t, fds.pipe_r);
	ASSERT_NE(nullptr, pipe_r);
	EXPECT_EQ(MORV_FD_PIPE, pipe_r->type);
	EXPECT_EQ(inode_of(fds.pipe_r), pipe_r->ino);
	EXPECT_EQ("pipe:[" + std::to_string(inode_of(fds.pipe_r)) + "]", pipe_r->info.fname);
	ASSERT_NE(nullptr, find_fd(t, fds.pipe_w));
	EXPECT_EQ(pipe_r->ino, find_fd(t, fds.pipe_w)->ino);

	uint32_t lo = htonl(INADDR_LOOPBACK);
	morv_fdinfo *listener = find_fd(t, fds.listener);
	ASSERT_NE(nullptr, listener);
	EXPECT_EQ(MORV_FD_IPV4_SERVER, listener->type);
	EXPECT_EQ(lo, listener->info.ipv4serverinfo.ip);
	EXPECT_EQ(local_port(fds.listener), listener->info.ipv4serverinfo.port);
	EXPECT_EQ(MORV_L4_TCP, listener->info.ipv4serverinfo.l4proto);
	EXPECT_EQ(inode_of(fds.listener), listener->ino);

	morv_fdinfo *client = find_fd(t, fds.client);
	ASSERT_NE(nullptr, client);
	EXPECT_EQ(MORV_FD_IPV4, client->type);
	EXPECT_EQ(lo, client->info.ipv4info.sip);
	EXPECT_EQ(local_port(fds.client), client->info.ipv4info.sport);
	EXPECT_EQ(lo, client->info.ipv4info.dip);
	EXPECT_EQ(local_port(fds.listener), client->info.ipv4info.dport);
	morv_fdinfo *accepted = find_fd(t, fds.accepted);
	ASSERT_NE(nullptr, accepted);
	EXPECT_EQ(MORV_FD_IPV4, accepted->type);
	EXPECT_EQ(local_port(fds.listener), accepted->info.ipv4info.sport);
	EXPECT_EQ(local_port(fds.client), accepted->info.ipv4info.dport);

	if(fds.listener6 >= 0)
	{
		morv_fdinfo *listener6 = find_fd(t, fds.listener6);
		ASSERT_NE(nullptr, listener6);
		EXPECT_EQ(MORV_FD_IPV6_SERVER, listener6->type);
		EXPECT_EQ(0, memcmp(&in6addr_loopback, listener6->info.ipv6serverinfo.ip, 16));
		sockaddr_in6 bound{};
		socklen_t len = sizeof(bound);
		getsockname(fds.listener6, reinterpret_cast<sockaddr *>(&bound), &len);
		EXPECT_EQ(ntohs(bound.sin6_port), listener6->info.ipv6serverinfo.port);
		EXPECT_EQ(MORV_L4_TCP, listener6->info.ipv6serverinfo.l4proto);
	}

	morv_fdinfo *udp = find_fd(t, fds.udp);
	ASSERT_NE(nullptr, udp);
	EXPECT_EQ(MORV_FD_IPV4_SERVER, udp->type);
	EXPECT_EQ(local_port(fds.udp), udp->info.ipv4serverinfo.port);
	EXPECT_EQ(MORV_L4_UDP, udp->info.ipv4serverinfo.l4proto);

	morv_fdinfo *unix_sock = find_fd(t, fds.unix_listener);
	ASSERT_NE(nullptr, unix_sock);
	EXPECT_EQ(MORV_FD_UNIX, unix_sock->type);
	EXPECT_EQ(fds.unix_path, unix_sock->info.unix_socket_info.fname);
	EXPECT_NE(0u, unix_sock->info.unix_socket_info.source);

	morv_fdinfo *netlink = find_fd(t, fds.netlink);
	ASSERT_NE(nullptr, netlink);
	EXPECT_EQ(MORV_FD_UNIX, netlink->type);
	EXPECT_STREQ("", netlink->info.unix_socket_info.fname);
	EXPECT_EQ(0u, netlink->info.unix_socket_info.source);

	const std::pair<int, morv_fd_type> kinds[] = {
	    {fds.event, MORV_FD_EVENT},     {fds.signal, MORV_FD_SIGNALFD},
	    {fds.epoll, MORV_FD_EVENTPOLL}, {fds.inotify, MORV_FD_INOTIFY},
	    {fds.timer, MORV_FD_TIMERFD},   {fds.directory, MORV_FD_DIRECTORY},
	};
	for(const auto &kind : kinds)
	{
		morv_fdinfo *fdi = find_fd(t, kind.first);
		ASSERT_NE(nullptr, fdi) << kind.second;
		EXPECT_EQ(kind.second, fdi->type);
	}
	EXPECT_EQ(real_path(m_tree.root()), find_fd(t, fds.directory)->info.fname);

	struct file_case
	{
		int fd;
		const char *name;
		uint32_t flags;
	};
	const file_case files[] = {
	    {fds.append, "/append", MORV_O_WRONLY | MORV_O_APPEND},
	    {fds.dsync, "/dsync", MORV_O_WRONLY | MORV_O_DSYNC},
	    {fds.sync, "/sync", MORV_O_RDWR | MORV_O_SYNC | MORV_O_DSYNC},
	};
	for(const file_case &f : files)
	{
		morv_fdinfo *fdi = find_fd(t, f.fd);
		ASSERT_NE(nullptr, fdi) << f.name;
		EXPECT_EQ(MORV_FD_FILE_V2, fdi->type);
		EXPECT_EQ(real_path(m_tree.root()) + f.name, fdi->info.regularinfo.fname);
		EXPECT_EQ(f.flags, fdi->info.regularinfo.open_flags) << f.name;
		EXPECT_NE(0u, fdi->info.regularinfo.mount_id);
	}
	if(fds.tmpfile >= 0)
	{
		morv_fdinfo *fdi = find_fd(t, fds.tmpfile);
		ASSERT_NE(nullptr, fdi);
		EXPECT_EQ(MORV_O_RDWR | MORV_O_TMPFILE | MORV_O_DIRECTORY,
		          fdi->info.regularinfo.open_flags);
	}
	morv_proc_free(&m_state, t);
}

TEST_F(live_proc, a_scan_of_this_machine_holds_this_process_and_its_threads)
{
	std::mutex mutex;
	std::condition_variable cv;
	bool done = false;
	pid_t thread_tid = 0;
	std::thread worker(
	    [&]
	    {
		    std::unique_lock<std::mutex> lock(mutex);
		    thread_tid = static_cast<pid_t>(syscall(SYS_gettid));
		    cv.notify_all();
		    cv.wait(lock, [&] { return done; });
	    });
	{
		std::unique_lock<std::mutex> lock(mutex);
		cv.wait(lock, [&] { return thread_tid != 0; });
	}
	std::string marker = m_tree.write("marker", "x");
	int marker_fd = open(marker.c_str(), O_RDONLY);

	int res = morv_proc_scan_proc_table(&m_state);
	{
		std::lock_guard<std::mutex> lock(mutex);
		done = true;
	}
	cv.notify_all();
	worker.join();
	ASSERT_EQ(MORV_SUCCESS, res) << m_lasterr;

	EXPECT_NE(0, m_state.m_cgroup_version);
	morv_threadinfo *self = morv_proc_find(&m_state, static_cast<uint64_t>(getpid()));
	ASSERT_NE(nullptr, self);
	EXPECT_EQ(first_line("/proc/self/comm"), self->comm);
	morv_fdinfo *fdi = find_fd(self, marker_fd);
	ASSERT_NE(nullptr, fdi);
	EXPECT_EQ(real_path(marker), fdi->info.regularinfo.fname);
	EXPECT_EQ(MORV_O_RDONLY, fdi->info.regularinfo.open_flags);
	morv_threadinfo *thread = morv_proc_find(&m_state, static_cast<uint64_t>(thread_tid));
	ASSERT_NE(nullptr, thread);
	EXPECT_EQ(static_cast<uint64_t>(getpid()), thread->pid);
	EXPECT_EQ(MORV_THREAD_CLONE_FLAGS, thread->flags);
	EXPECT_EQ(nullptr, thread->fdlist);
	close(marker_fd);

	// A second scan into a full table meets its own entries again.
	EXPECT_EQ(MORV_FAILURE, morv_proc_scan_proc_table(&m_state));
	EXPECT_EQ(0, strncmp(m_lasterr, "duplicate process ", 18)) << m_lasterr;
	EXPECT_EQ(MORV_SUCCESS, morv_refresh_proc_table(&m_state)) << m_lasterr;
	EXPECT_NE(nullptr, morv_proc_find(&m_state, static_cast<uint64_t>(getpid())));
}

TEST_F(live_proc, single_threads_are_looked_up_on_demand)
{
	morv_threadinfo *self = morv_proc_get(&m_state, getpid(), false);
	ASSERT_NE(nullptr, self) << m_lasterr;
	EXPECT_EQ(static_cast<uint64_t>(getpid()), self->pid);
	EXPECT_EQ(nullptr, m_state.m_proctable);
	std::string comm = self->comm;
	morv_proc_free(&m_state, self);

	EXPECT_EQ(nullptr, morv_proc_get(&m_state, INT32_MAX, false));
	EXPECT_EQ(
	    0, strncmp(m_lasterr, "cannot add proc tid = 2147483647, dirname = /proc, error=", 57))
	    << m_lasterr;

	pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
	EXPECT_TRUE(morv_is_thread_alive(&m_state, getpid(), tid, comm.c_str()));
	EXPECT_FALSE(morv_is_thread_alive(&m_state, getpid(), tid, "no-such-command"));
	EXPECT_FALSE(morv_is_thread_alive(&m_state, getpid(), INT32_MAX, comm.c_str()));

	m_state.m_capture = true;
	EXPECT_EQ(nullptr, morv_proc_get(&m_state, getpid(), false));
	EXPECT_FALSE(morv_is_thread_alive(&m_state, getpid(), tid, comm.c_str()));
}

TEST_F(live_proc, the_global_pid_comes_from_the_driver_or_proc)
{
	int64_t pid = 0;
	EXPECT_EQ(MORV_FAILURE, morv_getpid_global(&m_state, &pid));
	EXPECT_STREQ("Cannot get pid (not in live mode)", m_lasterr);
	m_state.m_live = true;
	m_state.m_bpf = true;
	ASSERT_EQ(MORV_SUCCESS, morv_getpid_global(&m_state, &pid)) << m_lasterr;
	EXPECT_EQ(getpid(), pid);
	m_state.m_bpf = false;
	morv_platform_scope platform;
	platform.change(
	    [](morv_platform &p)
	    {
		    p.ioctl = [](int, unsigned long request, unsigned long) -> int
		    { return request == 0x7300 + 13 ? 4242 : -1; };
	    });
	ASSERT_EQ(MORV_SUCCESS, morv_getpid_global(&m_state, &pid)) << m_lasterr;
	EXPECT_EQ(4242, pid);
}
} // namespace
