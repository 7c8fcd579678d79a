#pragma once
// Replaces entries of the agent layers' system-call table for one test and
// restores libc afterwards. Fakes are plain functions: what they need to know
// lives in statics of the test file.

#include "platform/agent_platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace link_test
{

class platform_scope
{
public:
	explicit platform_scope(const tvagent::agent_platform &table)
	{
		tvagent::set_agent_platform(&table);
	}
	~platform_scope() { tvagent::set_agent_platform(nullptr); }
	platform_scope(const platform_scope &) = delete;
	platform_scope &operator=(const platform_scope &) = delete;
};

inline const tvagent::agent_platform &libc()
{
	return *tvagent::libc_agent_platform();
}

// getaddrinfo that answers every name with 127.0.0.1 (no resolver is asked).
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

// The release that goes with resolve_to_loopback (its answer is static).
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

} // namespace link_test
