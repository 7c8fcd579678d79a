// A scripted companion served below a temporary root (fake_corvell on
// unix_grpc_server at "run/corvell.sock"), for the tests of the streams that
// read from the companion.
#pragma once

#include "fake_corvell.h"
#include "unix_grpc_server.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace tvx_test
{

/** The companion a test scripts through m_fake; its clients find it below m_server.root(). */
class fake_companion
{
protected:
	fake_companion() : m_server({&m_fake}, "run/corvell.sock") {}

	/**
	 * Refreshes the client with times 3 ms apart from ts on until done holds;
	 * gives up after a generous bound so that a fault fails instead of hanging.
	 */
	template <typename client_t>
	static bool pump(client_t &client, uint64_t &ts, const std::function<bool()> &done)
	{
		for(int i = 0; i < 10000 && !done(); i++)
		{
			ts += 3000000ULL;
			client.refresh(ts);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return done();
	}

	fake_corvell m_fake;
	unix_grpc_server m_server;
};

} // namespace tvx_test
