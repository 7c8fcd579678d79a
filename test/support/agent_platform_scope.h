// Replaces entries of the agent layers' system-call table for the life of
// the object: the table in force at construction comes back at the end, so
// scopes nest. Beside it, fakes several tests share; a fake is a plain
// function, so what it must know lives in statics of the test.
#pragma once

#include "platform/agent_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>

class agent_platform_scope
{
public:
	agent_platform_scope() : m_saved(*tvagent::get_agent_platform()) {}
	// Installs table; its empty entries are libc's.
	explicit agent_platform_scope(const tvagent::agent_platform &table) : agent_platform_scope()
	{
		tvagent::set_agent_platform(&table);
	}
	~agent_platform_scope() { tvagent::set_agent_platform(&m_saved); }
	agent_platform_scope(const agent_platform_scope &) = delete;
	agent_platform_scope &operator=(const agent_platform_scope &) = delete;

	// The libc table, for fakes that forward what they do not change.
	static const tvagent::agent_platform &libc() { return *tvagent::libc_agent_platform(); }

private:
	tvagent::agent_platform m_saved;
};

namespace tvx_test
{
// getaddrinfo that answers every name with 127.0.0.1; no resolver is asked.
// Its answer is static: pair it with release_nothing.
inline int resolve_to_loopback(const char *, const char *, const addrinfo *, addrinfo **result)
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
	*result = &s_info;
	return 0;
}

inline void release_nothing(addrinfo *) {}

// getaddrinfo that knows no name at all.
inline int resolve_nothing(const char *, const char *, const addrinfo *, addrinfo **)
{
	return EAI_NONAME;
}

// A connect that stays in progress, and a wait that never sees it finish.
inline int connect_in_progress(int, const sockaddr *, socklen_t)
{
	errno = EINPROGRESS;
	return -1;
}

inline int poll_nothing_happens(pollfd *, nfds_t, int)
{
	return 0;
}
} // namespace tvx_test
