// The listener's failure branches, produced through a system-call table that
// fails one call: set-up failures return 0 and close the socket, a failed or
// odd wait ends the loop through the error callback, a failed accept does not.

#include "agent_platform_scope.h"
#include "case_names.h"
#include "link_fixture.h"
#include "log_capture.h"

#include "config/type_config.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace
{
enum class failing
{
	socket,
	reuse_option,
	get_flags,
	set_flags,
	bind,
	bound_address,
	listen,
};

// What the fakes do and saw; one test at a time uses them.
struct fake_state
{
	failing which = failing::socket;
	int created = -1;
	std::vector<int> closed;
};
fake_state s_fake;

int fail_with(int err)
{
	errno = err;
	return -1;
}

int fake_socket(int domain, int type, int protocol)
{
	if(s_fake.which == failing::socket)
	{
		return fail_with(EMFILE);
	}
	s_fake.created = agent_platform_scope::libc().socket(domain, type, protocol);
	return s_fake.created;
}

int fake_setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
	if(s_fake.which == failing::reuse_option && name == SO_REUSEADDR)
	{
		return fail_with(ENOPROTOOPT);
	}
	return agent_platform_scope::libc().setsockopt(fd, level, name, value, length);
}

int fake_fcntl(int fd, int command, int argument)
{
	if((s_fake.which == failing::get_flags && command == F_GETFL) ||
	   (s_fake.which == failing::set_flags && command == F_SETFL))
	{
		return fail_with(EBADF);
	}
	return agent_platform_scope::libc().fcntl(fd, command, argument);
}

int fake_bind(int fd, const sockaddr *address, socklen_t length)
{
	if(s_fake.which == failing::bind)
	{
		return fail_with(EADDRINUSE);
	}
	return agent_platform_scope::libc().bind(fd, address, length);
}

int fake_getsockname(int fd, sockaddr *address, socklen_t *length)
{
	if(s_fake.which == failing::bound_address)
	{
		return fail_with(ENOBUFS);
	}
	return agent_platform_scope::libc().getsockname(fd, address, length);
}

int fake_listen(int fd, int backlog)
{
	if(s_fake.which == failing::listen)
	{
		return fail_with(EOPNOTSUPP);
	}
	return agent_platform_scope::libc().listen(fd, backlog);
}

int fake_close(int fd)
{
	s_fake.closed.push_back(fd);
	return agent_platform_scope::libc().close(fd);
}

std::string with_errno(const std::string &text, int err)
{
	return text + strerror(err) + " (" + std::to_string(err) + ")";
}

struct setup_case
{
	const char *name;
	failing which;
	std::string line;
};

void PrintTo(const setup_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "which", c.which, "line", c.line);
}

class listener_setup_failure : public ::testing::TestWithParam<setup_case>
{
protected:
	void SetUp() override
	{
		s_fake = fake_state();
		s_fake.which = GetParam().which;
	}
	void TearDown() override { cm_socket::stop_listening(true); }
};

const setup_case SETUP_CASES[] = {
    {"socket", failing::socket, "Unable to create socket: -1"},
    {"reuse_option", failing::reuse_option,
     with_errno("Unable to modify socket options: ", ENOPROTOOPT)},
    {"get_flags", failing::get_flags, with_errno("Unable to get flags for socket: ", EBADF)},
    {"set_flags", failing::set_flags, with_errno("Unable to set flags for socket: ", EBADF)},
    {"bind", failing::bind, with_errno("Unable to bind to address: ", EADDRINUSE)},
    {"bound_address", failing::bound_address, with_errno("Unable to bind to address: ", ENOBUFS)},
    {"listen", failing::listen, "Unable to listen on socket: -1"},
};
} // namespace

TEST_P(listener_setup_failure, returns_zero_and_leaves_nothing_open)
{
	tvagent::agent_platform table{};
	table.socket = fake_socket;
	table.setsockopt = fake_setsockopt;
	table.fcntl = fake_fcntl;
	table.bind = fake_bind;
	table.getsockname = fake_getsockname;
	table.listen = fake_listen;
	table.close = fake_close;
	link_test::accepted_sockets accepted;
	tvx_test::log_capture logs;
	{
		agent_platform_scope scope(table);
		EXPECT_EQ(cm_socket::listen(cm_socket::port_spec(),
		                            link_test::accepted_sockets::on_new,
		                            link_test::accepted_sockets::on_error, &accepted),
		          0);
	}
	EXPECT_TRUE(logs.contains(GetParam().line)) << logs.joined();
	EXPECT_FALSE(logs.contains("Listening for incoming connections"));
	if(GetParam().which == failing::socket)
	{
		EXPECT_TRUE(s_fake.closed.empty());
	}
	else
	{
		EXPECT_EQ(s_fake.closed, std::vector<int>{s_fake.created});
	}
}

INSTANTIATE_TEST_SUITE_P(listener, listener_setup_failure, ::testing::ValuesIn(SETUP_CASES),
                         tvx_test::case_name());

namespace
{
// The accept loop's waits and accepts: the first wait gives the scripted
// result, later ones are real (nothing arrives) so the loop idles.
struct loop_state
{
	int poll_result = 0;
	int poll_errno = 0;
	short revents = 0;
	int accept_errno = 0;
	std::atomic<int> polls{0};
	std::atomic<int> accepts{0};
};
loop_state s_loop;

int scripted_poll(pollfd *fds, nfds_t count, int timeout_ms)
{
	if(s_loop.polls++ > 0)
	{
		return agent_platform_scope::libc().poll(fds, count, timeout_ms);
	}
	if(s_loop.poll_result < 0)
	{
		return fail_with(s_loop.poll_errno);
	}
	fds[0].revents = s_loop.revents;
	return s_loop.poll_result;
}

int failing_accept(int, sockaddr *, socklen_t *)
{
	++s_loop.accepts;
	return fail_with(s_loop.accept_errno);
}

struct loop_case
{
	const char *name;
	int poll_result;
	int poll_errno;
	short revents;
	int accept_errno;
	std::string line;           // logged, empty for none
	bool ends_with_error;       // the loop ends by itself and reports through the callback
	cm_socket::error_type kind; // what the callback is told
	int value;
};

// Test listings show the case's name.
void PrintTo(const loop_case &c, std::ostream *os)
{
	*os << c.name;
}

struct reported
{
	std::atomic<int> calls{0};
	cm_socket::error_type kind = cm_socket::error_type::ERR_POLL_FAILED;
	int value = 0;
};

void on_error(cm_socket::error_type kind, int value, void *data)
{
	auto *r = static_cast<reported *>(data);
	r->kind = kind;
	r->value = value;
	++r->calls;
}

void on_new(cm_socket *sock, void *)
{
	delete sock;
}

class listener_loop_failure : public ::testing::TestWithParam<loop_case>
{
protected:
	void SetUp() override
	{
		c_listen_timeout_ms.set(20);
		const loop_case &c = GetParam();
		s_loop.poll_result = c.poll_result;
		s_loop.poll_errno = c.poll_errno;
		s_loop.revents = c.revents;
		s_loop.accept_errno = c.accept_errno;
		s_loop.polls = 0;
		s_loop.accepts = 0;
	}
	void TearDown() override
	{
		cm_socket::stop_listening(true);
		c_listen_timeout_ms.set(c_listen_timeout_ms.get_default());
	}
};

const loop_case LOOP_CASES[] = {
    {"failed_wait", -1, EBADF, 0, 0, with_errno("Error listening for new connections: ", EBADF),
     true, cm_socket::error_type::ERR_POLL_FAILED, EBADF},
    {"interrupted_wait", -1, EINTR, 0, 0,
     with_errno("Error listening for new connections: ", EINTR), true,
     cm_socket::error_type::ERR_POLL_FAILED, EINTR},
    {"error_event", 1, 0, POLLERR, 0,
     "Unexpected event while listening for incoming connections: " + std::to_string(POLLERR), true,
     cm_socket::error_type::ERR_UNEXPECTED_EVENT, POLLERR},
    {"readable_and_hung_up", 1, 0, POLLIN | POLLHUP, 0,
     "Unexpected event while listening for incoming connections: " +
         std::to_string(POLLIN | POLLHUP),
     true, cm_socket::error_type::ERR_UNEXPECTED_EVENT, POLLIN | POLLHUP},
    {"failed_accept", 1, 0, POLLIN, EMFILE,
     "Error while accepting incoming connection: " + std::to_string(EMFILE), false,
     cm_socket::error_type::ERR_POLL_FAILED, 0},
    {"accept_would_block", 1, 0, POLLIN, EAGAIN, "", false, cm_socket::error_type::ERR_POLL_FAILED,
     0},
};
} // namespace

TEST_P(listener_loop_failure, ends_the_loop_only_for_a_failed_or_odd_wait)
{
	const loop_case &c = GetParam();
	tvagent::agent_platform table{};
	table.poll = scripted_poll;
	table.accept = failing_accept;
	agent_platform_scope scope(table);
	tvx_test::log_capture logs;
	reported errors;
	ASSERT_NE(cm_socket::listen(cm_socket::port_spec(), on_new, on_error, &errors), 0);
	// Long enough for the scripted wait and a few idle ones after it.
	for(int i = 0; i < 500 && (s_loop.polls < 3 && errors.calls == 0); ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	cm_socket::stop_listening(true);
	EXPECT_TRUE(logs.contains("Stopped listening for incoming connections"));
	if(c.line.empty())
	{
		EXPECT_FALSE(logs.contains("Error while accepting incoming connection"))
		    << logs.joined();
	}
	else
	{
		EXPECT_TRUE(logs.contains(c.line)) << logs.joined();
	}
	if(c.ends_with_error)
	{
		EXPECT_EQ(errors.calls, 1);
		EXPECT_EQ(errors.kind, c.kind);
		EXPECT_EQ(errors.value, c.value);
		EXPECT_EQ(s_loop.polls, 1) << "the loop ended at the failure";
		EXPECT_EQ(s_loop.accepts, 0);
	}
	else
	{
		EXPECT_EQ(errors.calls, 0);
		EXPECT_EQ(s_loop.accepts, 1);
		EXPECT_GE(s_loop.polls, 2) << "the loop went on waiting";
	}
}

INSTANTIATE_TEST_SUITE_P(listener, listener_loop_failure, ::testing::ValuesIn(LOOP_CASES),
                         tvx_test::case_name());
