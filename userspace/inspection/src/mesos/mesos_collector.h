#pragma once

#include <map>
#include <memory>
#include <string>

class mesos_http;

/**
 * Serves the Mesos client's HTTP connections over one poll: each readable
 * connection consumes what arrived (handing complete documents to the
 * client), and each that left work at its last pass (a large answer is read
 * a slice per pass) goes on with it; failed connections are dropped, and the
 * owner sees how many are left. Shares ownership of its connections and never closes a descriptor.
 * Used from the client's thread only.
 */
class mesos_collector
{
public:
	using connection_t = std::shared_ptr<mesos_http>;

	/** loop: wait timeout_ms per pass and repeat until stopped; else one pass that never waits.
	 */
	mesos_collector(bool loop, long timeout_ms);
	~mesos_collector() = default;
	mesos_collector(const mesos_collector &) = delete;
	mesos_collector &operator=(const mesos_collector &) = delete;

	/** Connects the connection if needed (its exception leaves) and registers its socket. */
	void add(const connection_t &connection);
	bool has(const connection_t &connection) const;
	bool remove(const connection_t &connection);
	void remove_all();

	size_t subscription_count() const { return m_sockets.size(); }
	bool is_active() const { return !m_sockets.empty(); }
	bool is_healthy(size_t expected) const { return m_sockets.size() >= expected; }
	/** Why the last get_data ended: the collector was empty or failed. */
	bool is_stopped() const { return m_stopped; }
	/** The highest registered descriptor, 0 when none. */
	int get_nfds() const { return m_nfds; }

	void get_data();

private:
	using map_t = std::map<int, connection_t>;

	/** Erases the entry and returns the next one. */
	map_t::iterator remove(map_t::iterator it);
	void report(const std::string &message);
	/** One pass; false when the collector stopped. */
	bool pass();

	map_t m_sockets;
	int m_nfds = 0;
	bool m_loop;
	long m_timeout_ms;
	bool m_stopped = false;
};
