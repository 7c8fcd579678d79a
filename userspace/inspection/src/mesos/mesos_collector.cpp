#include "mesos/mesos_collector.h"

#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_http.h"
#include "platform/trovi_platform.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
constexpr const char *SOURCE = "mesos-collector-get-data";
}

mesos_collector::mesos_collector(bool loop, long timeout_ms)
    : m_loop(loop), m_timeout_ms(timeout_ms)
{
}

void mesos_collector::add(const connection_t &connection)
{
	const int fd = connection->get_socket(m_timeout_ms);
	m_sockets[fd] = connection;
	if(fd > m_nfds)
	{
		m_nfds = fd;
	}
}

bool mesos_collector::has(const connection_t &connection) const
{
	for(const auto &entry : m_sockets)
	{
		if(entry.second == connection)
		{
			return true;
		}
	}
	return false;
}

bool mesos_collector::remove(const connection_t &connection)
{
	for(auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
	{
		if(it->second == connection)
		{
			remove(it);
			return true;
		}
	}
	return false;
}

mesos_collector::map_t::iterator mesos_collector::remove(map_t::iterator it)
{
	it = m_sockets.erase(it);
	m_nfds = m_sockets.empty() ? 0 : m_sockets.rbegin()->first;
	return it;
}

void mesos_collector::remove_all()
{
	m_sockets.clear();
	m_nfds = 0;
}

void mesos_collector::report(const std::string &message)
{
	g_logger.log(message, trovi_logger::SEV_ERROR);
	g_json_error_log.log("", message, libtrovi::get_platform()->realtime_ns(), SOURCE);
}

void mesos_collector::get_data()
{
	m_stopped = false;
	while(pass() && m_loop)
	{
	}
}

bool mesos_collector::pass()
{
	try
	{
		if(m_sockets.empty())
		{
			report("Mesos collector is empty. Stopping.");
			m_stopped = true;
			return false;
		}
		g_logger.log("Mesos collector number of sockets: " +
		                 std::to_string(m_sockets.size()),
		             trovi_logger::SEV_DEBUG);
		std::vector<pollfd> fds;
		fds.reserve(m_sockets.size());
		// A response still being read is work at hand: nothing to wait for.
		bool pending = false;
		for(const auto &entry : m_sockets)
		{
			fds.push_back({entry.first, POLLIN | POLLPRI, 0});
			pending = pending || (entry.second && entry.second->has_pending());
		}
		const int ready = libtrovi::get_platform()->poll(
		    fds.data(), fds.size(),
		    m_loop && !pending ? static_cast<int>(m_timeout_ms) : 0);
		if(ready < 0)
		{
			report(std::string("Mesos collector select error, removing all sockets (") +
			       strerror(errno) + ")");
			remove_all();
			return true;
		}
		size_t i = 0;
		for(auto it = m_sockets.begin(); it != m_sockets.end(); i++)
		{
			const short revents = fds[i].revents;
			const connection_t connection = it->second;
			// Only an EAGAIN of this entry's own read may keep it.
			errno = 0;
			// Work a connection left for the next pass goes on, readable or not.
			if(connection &&
			   ((revents & (POLLIN | POLLHUP)) != 0 || connection->has_pending()))
			{
				if(!connection->on_data() && errno != EAGAIN)
				{
					const std::string &id = connection->get_framework_id();
					report(
					    id.empty()
					        ? std::string(
					              "Mesos collector data handling error, "
					              "removing Mesos state socket.")
					        : "Mesos collector data handling error, removing "
					          "Marathon socket for framework [" +
					              id + "]");
					it = remove(it);
					continue;
				}
			}
			if((revents & (POLLERR | POLLNVAL | POLLPRI)) == 0 || errno == EAGAIN)
			{
				++it;
				continue;
			}
			const std::string message =
			    std::string("Mesos collector select errfd: ") + strerror(errno);
			report(message);
			std::string id;
			if(connection)
			{
				connection->on_error(message, true);
				id = connection->get_framework_id();
			}
			report(
			    id.empty()
			        ? std::string(
			              "Mesos collector socket error, removing Mesos state socket.")
			        : "Mesos collector socket error, removing Marathon socket for "
			          "framework [" +
			              id + "]");
			it = remove(it);
		}
	}
	catch(const std::exception &e)
	{
		report(std::string("Mesos collector error: ") + e.what());
		remove_all();
		m_stopped = true;
		return false;
	}
	return true;
}
