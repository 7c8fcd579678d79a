// "udp_setpeername" and "udp_send": datagrams from a script to one peer.
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_numparser.h"

#include <arpa/inet.h>
#include <lua.hpp>
#include <sys/socket.h>

int lua_cbacks::udp_setpeername(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	const std::string address = string_arg(ls, 1, "velmor.udp_setpeername needs an address");
	const uint16_t port =
	    trovi_numparser::parseu16(string_arg(ls, 2, "velmor.udp_setpeername needs a port"));
	const libtrovi::trovi_platform *platform = libtrovi::get_platform();
	// One socket per host: a second call must not leak the first.
	if(g->m_udp_socket >= 0)
	{
		platform->close(g->m_udp_socket);
		g->m_udp_socket = -1;
	}
	g->m_udp_socket = platform->socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if(g->m_udp_socket < 0)
	{
		g->m_udp_socket = -1;
		fail("udp_setpeername error: unable to create the socket");
	}
	g->m_serveraddr = {};
	g->m_serveraddr.sin_family = AF_INET;
	g->m_serveraddr.sin_port = htons(port);
	if(inet_pton(AF_INET, address.c_str(), &g->m_serveraddr.sin_addr) != 1)
	{
		fail("inet_pton error occurred");
	}
	return 0;
}

int lua_cbacks::udp_send(lua_State *ls)
{
	trovi_grivet *g = host(ls);
	const std::string text = string_arg(ls, 1, "velmor.udp_send needs a text");
	if(g->m_udp_socket < 0 || sendto(g->m_udp_socket, text.data(), text.size(), 0,
	                                 reinterpret_cast<const sockaddr *>(&g->m_serveraddr),
	                                 sizeof(g->m_serveraddr)) < 0)
	{
		fail("udp_send error: cannot send the buffer: ");
	}
	return 0;
}
