// The IPv4 address of a dotted quad in network byte order, as sockets and
// capture records carry it; a text that is no address fails the test.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>

inline uint32_t ipv4(const char *text)
{
	uint32_t a = 0;
	EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
	return a;
}
