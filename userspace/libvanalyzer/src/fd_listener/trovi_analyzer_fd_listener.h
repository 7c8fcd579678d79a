// The analyzer's hearing of every descriptor operation the parser performs:
// file and device I/O statistics of the host and of each process, the
// file-open callbacks of the activity audit and the audit tap, IPv4
// connection records and socket roles, partial transactions, statsd
// datagrams of local processes, and forwarding to the baseliner. Capture
// thread only; no lock.
#pragma once

#include "parser/trovi_fd_listener.h"
#include "records/analyzer_file_stat_map.h"
#include "security/file_open_hooks.h"

#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>

class thread_analyzer_info;
class trovi;
class fd_listener_context;
class trovi_baseliner;
class trovi_connection;
class trovi_connection_manager;
struct morv_ipv4_tuple;

class trovi_analyzer_fd_listener : public trovi_fd_listener, public file_open_hooks
{
public:
	trovi_analyzer_fd_listener(trovi *inspector, fd_listener_context *analyzer,
	                           trovi_baseliner *baseliner);

	/** Must be set before the first socket callback. */
	void set_ipv4_connection_manager(trovi_connection_manager *manager)
	{
		m_ipv4_connections = manager;
	}

	void on_read(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo, char *data,
	             uint32_t len, uint32_t captured_len) override;
	void on_write(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo, char *data,
	              uint32_t len, uint32_t captured_len) override;
	void on_sendfile(trovi_evt *evt, int64_t fdin, uint32_t len) override;
	void on_connect(trovi_evt *evt, uint8_t *packed_data) override;
	void on_accept(trovi_evt *evt, int64_t newfd, uint8_t *packed_data,
	               trovi_fdinfo_t *new_fdinfo) override;
	void on_file_open(trovi_evt *evt, const std::string &fullpath, uint32_t flags) override;
	void on_error(trovi_evt *evt) override;
	void on_erase_fd(erase_fd_params *params) override;
	/**
	 * Whether on_erase_fd has anything to do with the record (or a copy of
	 * it): an active transaction to close, or an IPv4 connection it holds.
	 */
	static bool erase_changes(const trovi_fdinfo_t &fdinfo);
	void on_socket_shutdown(trovi_evt *evt) override;
	void on_execve(trovi_evt *evt) override;
	void on_clone(trovi_evt *evt, trovi_threadinfo *newtinfo) override;
	void on_bind(trovi_evt *evt) override;
	bool on_resolve_container(trovi_container_manager *manager, trovi_threadinfo *tinfo,
	                          bool query_os_if_not_found) override;
	void on_socket_status_changed(trovi_evt *evt) override;

	/**
	 * Whether a statsd datagram of the socket went to 127.0.0.1: the local
	 * listener; a socket bound to another local address still sends there.
	 */
	static bool is_sent_to_loopback(const morv_ipv4_tuple &tuple);

	/** Host-wide statistics of the interval; the flush emits and clears them. */
	analyzer_top_file_stat_map m_files_stat;
	analyzer_top_device_stat_map m_devs_stat;

	/** Called for every successful file open; those with write intent call
	 *  m_on_file_open_write_callbacks first. */
	std::list<file_open_callback> m_on_file_open_callbacks;

private:
	enum class stat_kind
	{
		io,
		open,
		error,
	};

	void on_io(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo, char *data,
	           uint32_t len, uint32_t captured_len, bool incoming);
	void on_file_io(trovi_evt *evt, trovi_fdinfo_t *fdinfo, uint32_t len, bool incoming);
	void on_socket_io(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo,
	                  char *data, uint32_t len, uint32_t captured_len, bool incoming);

	void account_io(thread_analyzer_info *thread, const std::string &name, uint32_t dev,
	                uint32_t bytes, uint64_t time_ns, int direction);
	void account_file_open(thread_analyzer_info *thread, const std::string &name, uint32_t dev);
	void account_error(thread_analyzer_info *thread, const std::string &name, uint32_t dev);
	template <stat_kind kind>
	static void add(analyzer_file_stat &stat, uint32_t bytes, uint64_t time_ns, int direction);
	template <stat_kind kind>
	void account(thread_analyzer_info *thread, const std::string &name, uint32_t dev,
	             uint32_t bytes, uint64_t time_ns, int direction);
	template <stat_kind kind>
	void account_process(thread_analyzer_info *thread, const std::string &name, uint32_t dev,
	                     uint32_t bytes, uint64_t time_ns, int direction);

	/** Whether the record's client or server side is this thread's process and descriptor. */
	static bool is_side_of(const trovi_connection &connection,
	                       const thread_analyzer_info *thread, int64_t fd);
	/**
	 * The record of a socket whose lookup found none (null), a closed one or
	 * one of other sockets: made or taken over, with the socket's role kept
	 * consistent with it.
	 */
	trovi_connection *adopt_ipv4_connection(trovi_connection *connection,
	                                        trovi_fdinfo_t *fdinfo, trovi_evt *evt,
	                                        thread_analyzer_info *thread, int64_t tid,
	                                        int64_t fd, bool incoming);
	/** Gives a socket without a role one. */
	void patch_network_role(thread_analyzer_info *thread, trovi_fdinfo_t *fdinfo,
	                        bool incoming);
	void add_client_ipv4_connection(trovi_evt *evt);
	/** on_erase_fd of a record whose erase may change something. */
	void erase_record(erase_fd_params *params);
	void handle_statsd_write(trovi_evt *evt, trovi_fdinfo_t *fdinfo, const char *data,
	                         uint32_t len);
	/**
	 * Closes the socket's active transaction with a close at ts. The
	 * connection it looked up for that (null when there is none), or no
	 * value when the transaction is idle or the socket not IPv4.
	 */
	std::optional<trovi_connection *> close_transaction(thread_analyzer_info *thread,
	                                                    trovi_fdinfo_t *fdinfo, uint64_t ts,
	                                                    int32_t cpuid);
	bool is_blacklisted(uint16_t port) const;

	trovi *m_inspector;
	fd_listener_context *m_analyzer;
	trovi_baseliner *m_baseliner;
	trovi_connection_manager *m_ipv4_connections = nullptr;
};
