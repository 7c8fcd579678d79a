#include "collector/cm_read_deadline.h"

#include "collector/cm_socket.h"

#include "platform/agent_platform.h"

namespace
{
constexpr uint64_t NS_PER_MS = 1000000;
}

cm_read_deadline::cm_read_deadline(int fd, std::chrono::milliseconds budget)
    : m_fd(fd), m_budget(budget)
{
}

cm_read_deadline::~cm_read_deadline()
{
	if(m_started && m_fd >= 0)
	{
		cm_socket::set_io_timeout(m_fd, m_budget);
	}
}

bool cm_read_deadline::got_bytes()
{
	const uint64_t now = tvagent::get_agent_platform()->monotonic_ns();
	if(!m_started)
	{
		m_started = true;
		m_deadline_ns = now + static_cast<uint64_t>(m_budget.count()) * NS_PER_MS;
	}
	if(now >= m_deadline_ns)
	{
		return false;
	}
	// At least a millisecond: a zero time-out would lift the bound.
	const uint64_t left_ms = (m_deadline_ns - now + NS_PER_MS - 1) / NS_PER_MS;
	if(m_fd >= 0)
	{
		cm_socket::set_io_timeout(m_fd, std::chrono::milliseconds(left_ms));
	}
	return true;
}
