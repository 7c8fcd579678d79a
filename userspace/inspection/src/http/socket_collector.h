#pragma once

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

/**
 * Polls the streaming handlers of one owner family (handler type T) from
 * the owner's own loop: each readable handler consumes its data, and
 * handlers whose connection ended or failed are dropped (the owner decides
 * whether to make a new one). poll() is used, so descriptors of any number
 * work. T provides get_socket(long), is_enabled(), on_data(),
 * get_socket_error() and get_id().
 */
template <typename T> class socket_collector
{
public:
	using socket_map = std::map<int, std::shared_ptr<T>>;

	/** Registers handler under the socket its get_socket returns (which advances its
	 * connection). */
	void add(std::shared_ptr<T> handler)
	{
		if(!handler)
		{
			g_logger.log("Socket collector: attempt to add null handler.",
			             trovi_logger::SEV_ERROR);
			return;
		}
		const int fd = handler->get_socket(m_timeout_ms);
		if(fd < 0)
		{
			g_logger.log("Socket collector: handler [" + handler->get_id() +
			                 "] has no socket yet, not added.",
			             trovi_logger::SEV_ERROR);
			return;
		}
		g_logger.log("Socket collector: handler [" + handler->get_id() +
		                 "] added socket (" + std::to_string(fd) + ")",
		             trovi_logger::SEV_TRACE);
		m_sockets[fd] = std::move(handler);
	}

	/** Erases the entry at it (nothing at the end) and moves it to the next one. */
	void remove(typename socket_map::iterator &it)
	{
		if(it != m_sockets.end())
		{
			it = m_sockets.erase(it);
		}
	}

	void remove_all() { m_sockets.clear(); }

	/** The entry holding this very handler, or end. */
	typename socket_map::iterator find(const std::shared_ptr<T> &handler)
	{
		for(auto it = m_sockets.begin(); it != m_sockets.end(); ++it)
		{
			if(it->second == handler)
			{
				return it;
			}
		}
		return m_sockets.end();
	}

	/** One poll (with set_loop, polls until nothing is left to do); never throws. */
	void get_data()
	{
		m_stopped = false;
		try
		{
			do
			{
				poll_once();
			} while(m_loop && !m_stopped);
		}
		catch(const std::exception &e)
		{
			g_logger.log(std::string("Socket collector error: ") + e.what(),
			             trovi_logger::SEV_ERROR);
			remove_all();
			m_stopped = true;
		}
	}

	void trace_sockets(const std::vector<pollfd> &fds) const
	{
		if(g_logger.get_severity() < trovi_logger::SEV_TRACE)
		{
			return;
		}
		for(const auto &entry : m_sockets)
		{
			const std::string n = std::to_string(entry.first);
			const std::string &id = entry.second->get_id();
			if(!entry.second->is_enabled())
			{
				g_logger.log("Socket collector: socket " + n + " handler (" + id +
				                 ") is not enabled.",
				             trovi_logger::SEV_TRACE);
				continue;
			}
			g_logger.log("Socket collector: examining socket " + n + " (" + id + ")",
			             trovi_logger::SEV_TRACE);
			if((events_of(fds, entry.first) & READABLE) != 0)
			{
				g_logger.log("Socket collector: activity on socket " + n + " (" +
				                 id + ")",
				             trovi_logger::SEV_TRACE);
			}
		}
	}

	const socket_map &get_sockets() const { return m_sockets; }
	socket_map &get_sockets() { return m_sockets; }
	bool is_stopped() const { return m_stopped; }
	void set_loop(bool loop) { m_loop = loop; }
	void set_timeout(long timeout_ms) { m_timeout_ms = timeout_ms; }
	long get_timeout() const { return m_timeout_ms; }
	/** Kept for the owner, which sets it once it registered its first handler. */
	bool is_registered() const { return m_owner_registered; }
	void set_registered(bool registered = true) { m_owner_registered = registered; }

private:
	static constexpr short READABLE = POLLIN | POLLHUP;
	static constexpr short EXCEPTIONAL = POLLPRI | POLLERR;

	static short events_of(const std::vector<pollfd> &fds, int fd)
	{
		for(const auto &p : fds)
		{
			if(p.fd == fd)
			{
				return p.revents;
			}
		}
		return 0;
	}

	void poll_once()
	{
		const int timeout = m_loop ? static_cast<int>(m_timeout_ms) : 0;
		if(m_sockets.empty())
		{
			g_logger.log("Socket collector is empty.", trovi_logger::SEV_DEBUG);
			m_stopped = true;
			return;
		}
		std::vector<pollfd> fds;
		fds.reserve(m_sockets.size());
		for(const auto &entry : m_sockets)
		{
			if(entry.second->is_enabled())
			{
				fds.push_back(pollfd{entry.first, POLLIN | POLLPRI, 0});
			}
		}
		const bool trace = g_logger.get_severity() >= trovi_logger::SEV_TRACE;
		if(trace)
		{
			g_logger.log(
			    "Socket collector: total sockets=" + std::to_string(m_sockets.size()) +
			        ", select-enabled sockets= " + std::to_string(fds.size()),
			    trovi_logger::SEV_TRACE);
		}
		const int ready =
		    fds.empty() ? 0
		                : libtrovi::get_platform()->poll(fds.data(), fds.size(), timeout);
		if(ready < 0)
		{
			throw trovi_exception(std::string("Socket collector: select error (") +
			                      strerror(errno) + ")");
		}
		// A descriptor closed behind the collector's back goes silently.
		size_t signaled = 0;
		for(auto &p : fds)
		{
			if((p.revents & POLLNVAL) != 0)
			{
				m_sockets.erase(p.fd);
				p.revents = 0;
			}
			else if((p.revents & READABLE) != 0)
			{
				signaled++;
			}
		}
		if(trace)
		{
			g_logger.log(
			    "Socket collector: total sockets=" + std::to_string(m_sockets.size()) +
			        ", signaled sockets= " + std::to_string(signaled),
			    trovi_logger::SEV_TRACE);
		}
		bool active = false;
		for(const auto &p : fds)
		{
			active = active || p.revents != 0;
		}
		if(!active)
		{
			if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
			{
				g_logger.log(
				    "Socket collector: " + std::to_string(m_sockets.size()) +
				        " sockets total, no activity.",
				    trovi_logger::SEV_DEBUG);
			}
			return;
		}
		trace_sockets(fds);
		for(auto it = m_sockets.begin(); it != m_sockets.end();)
		{
			const short revents = events_of(fds, it->first);
			const std::string id = it->second->get_id();
			if((revents & READABLE) != 0 && it->second->is_enabled())
			{
				const int result = it->second->on_data();
				if(result != 0 && result != EAGAIN && result != EINPROGRESS)
				{
					if(result == -1)
					{
						g_logger.log("Socket collector: connection close "
						             "detected while handling "
						             "data, removing handler [" +
						                 id + "]",
						             trovi_logger::SEV_DEBUG);
					}
					else
					{
						g_logger.log(
						    "Socket collector: data handling error " +
						        std::to_string(result) + ", (" +
						        strerror(errno) + "), removing handler [" +
						        id + "]",
						    trovi_logger::SEV_ERROR);
					}
					remove(it);
					continue;
				}
			}
			if((revents & EXCEPTIONAL) != 0)
			{
				const int error = it->second->get_socket_error();
				if(error != 0)
				{
					g_logger.log("Socket collector: socket error " +
					                 std::to_string(error) + ", (" +
					                 strerror(error) + "), removing handler [" +
					                 id + "]",
					             trovi_logger::SEV_ERROR);
				}
				else
				{
					g_logger.log(
					    "Socket collector: handler [" + id +
					        "] unknown socket error, closing connection.",
					    trovi_logger::SEV_ERROR);
				}
				remove(it);
				continue;
			}
			++it;
		}
	}

	socket_map m_sockets;
	bool m_loop = false;
	long m_timeout_ms = 1000;
	bool m_stopped = false;
	bool m_owner_registered = false;
};
