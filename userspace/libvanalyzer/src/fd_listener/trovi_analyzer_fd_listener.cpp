#include "fd_listener/trovi_analyzer_fd_listener.h"

#include "config/configuration_manager.h"
#include "connections/trovi_connection.h"
#include "connections/trovi_connection_manager.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdtable.h"
#include "fd_listener/fd_listener_context.h"
#include "inspector/trovi.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "protocols/protocol_manager.h"
#include "records/analyzer_thread.h"
#include "security/baseliner.h"
#include "settings/env_hash_config.h"
#include "settings/port_list_config.h"
#include "statsd/statsite_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <memory>

namespace
{
constexpr uint32_t c_write_intent = 0xe; // write-only, read-write, create, append
constexpr uint8_t c_udp = 3;
constexpr uint16_t c_recv_x = 33, c_recvfrom_x = 35, c_recvmsg_x = 53;

bool is_file(const trovi_fdinfo_t *fdinfo)
{
	return fdinfo->m_type == MORV_FD_FILE || fdinfo->m_type == MORV_FD_FILE_V2;
}

thread_analyzer_info *analyzer_thread(trovi_evt *evt)
{
	return static_cast<thread_analyzer_info *>(evt->get_thread_info());
}

uint8_t connection_flags(const trovi_fdinfo_t *fdinfo)
{
	if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_CONNECTION_FAILED) != 0)
	{
		return trovi_connection::AF_FAILED;
	}
	if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_CONNECTION_PENDING) != 0)
	{
		return trovi_connection::AF_PENDING;
	}
	return 0;
}

/** The event's category without its wait, scheduler and internal bits. */
uint32_t io_category(const trovi_evt *evt)
{
	return evt->m_info->category & (ZEK_EC_WAIT - 1);
}

// Sockets whose server port is listed are neither counted nor tracked.
port_list_config c_blacklisted_ports("list of ports that we do not report on", "blacklisted_ports");

bool use_statsd_forwarder()
{
	static const bool use = []
	{
		const auto *unit =
		    configuration_manager::instance()->get_config<bool>("statsd.use_forwarder");
		return unit != nullptr && unit->get_value();
	}();
	return use;
}
} // namespace

trovi_analyzer_fd_listener::trovi_analyzer_fd_listener(trovi *inspector,
                                                       fd_listener_context *analyzer,
                                                       trovi_baseliner *baseliner)
    : m_files_stat(10), m_devs_stat(10), m_inspector(inspector), m_analyzer(analyzer),
      m_baseliner(baseliner)
{
}

template <trovi_analyzer_fd_listener::stat_kind kind>
void trovi_analyzer_fd_listener::add(analyzer_file_stat &stat, uint32_t bytes, uint64_t time_ns,
                                     int direction)
{
	switch(kind)
	{
	case stat_kind::io:
		stat.m_time_ns += time_ns;
		stat.m_bytes += bytes;
		if(direction == 0)
		{
			stat.m_bytes_in += bytes;
		}
		else if(direction == 1)
		{
			stat.m_bytes_out += bytes;
		}
		break;
	case stat_kind::open:
		++stat.m_open_count;
		break;
	case stat_kind::error:
		++stat.m_errors;
		break;
	}
}

// The host's figures come first and alone on most hosts: the lists by
// process, when any is reported, take a call of their own.
template <trovi_analyzer_fd_listener::stat_kind kind>
void trovi_analyzer_fd_listener::account(thread_analyzer_info *thread, const std::string &name,
                                         uint32_t dev, uint32_t bytes, uint64_t time_ns,
                                         int direction)
{
	// The agent does not account its own file activity. In a capture file
	// that pid is some other machine's process.
	if(thread != nullptr && thread->m_pid == m_inspector->m_self_pid &&
	   !m_inspector->is_capture())
	{
		return;
	}
	add<kind>(m_files_stat.entry(name), bytes, time_ns, direction);
	if(dev != 0 && m_analyzer->host_device_reporting())
	{
		add<kind>(m_devs_stat.entry(dev), bytes, time_ns, direction);
	}
	if(thread != nullptr && (m_analyzer->detailed_fileio_reporting() ||
	                         (dev != 0 && m_analyzer->process_device_reporting())))
	{
		account_process<kind>(thread, name, dev, bytes, time_ns, direction);
	}
}

// The process's analyzer record is made on first use: a process that only
// does file I/O gets none unless one of its lists is reported. Its maps take
// no table of recent entries: one for each process would outweigh them.
template <trovi_analyzer_fd_listener::stat_kind kind>
[[gnu::noinline]] void trovi_analyzer_fd_listener::account_process(thread_analyzer_info *thread,
                                                                   const std::string &name,
                                                                   uint32_t dev, uint32_t bytes,
                                                                   uint64_t time_ns, int direction)
{
	main_thread_analyzer_info *process = thread->main_thread_ainfo();
	if(m_analyzer->detailed_fileio_reporting())
	{
		add<kind>(process->m_file_stats_by_name[name], bytes, time_ns, direction);
	}
	if(dev != 0 && m_analyzer->process_device_reporting())
	{
		add<kind>(process->m_file_stats_by_device[dev], bytes, time_ns, direction);
	}
}

inline void trovi_analyzer_fd_listener::account_io(thread_analyzer_info *thread,
                                                   const std::string &name, uint32_t dev,
                                                   uint32_t bytes, uint64_t time_ns, int direction)
{
	account<stat_kind::io>(thread, name, dev, bytes, time_ns, direction);
}

// Inline in both callers: every read and write comes through here. It keeps
// nothing across a call, so that it needs no frame: a file's I/O, most of
// them, jumps straight to its accounting.
inline void trovi_analyzer_fd_listener::on_io(trovi_evt *evt, int64_t tid, int64_t fd,
                                              trovi_fdinfo_t *fdinfo, char *data, uint32_t len,
                                              uint32_t captured_len, bool incoming)
{
	evt->set_iosize(len);
	if(fdinfo == nullptr)
	{
		return;
	}
	if(is_file(fdinfo))
	{
		on_file_io(evt, fdinfo, len, incoming);
	}
	else if(fdinfo->m_type == MORV_FD_IPV4)
	{
		on_socket_io(evt, tid, fd, fdinfo, data, len, captured_len, incoming);
	}
}

[[gnu::noinline]] void trovi_analyzer_fd_listener::on_file_io(trovi_evt *evt,
                                                              trovi_fdinfo_t *fdinfo, uint32_t len,
                                                              bool incoming)
{
	thread_analyzer_info *thread = analyzer_thread(evt);
	account_io(thread, fdinfo->tostring(), fdinfo->m_dev, len,
	           thread == nullptr ? 0 : thread->m_latency, incoming ? 0 : 1);
}

void trovi_analyzer_fd_listener::on_read(trovi_evt *evt, int64_t tid, int64_t fd,
                                         trovi_fdinfo_t *fdinfo, char *data, uint32_t len,
                                         uint32_t captured_len)
{
	on_io(evt, tid, fd, fdinfo, data, len, captured_len, true);
}

void trovi_analyzer_fd_listener::on_write(trovi_evt *evt, int64_t tid, int64_t fd,
                                          trovi_fdinfo_t *fdinfo, char *data, uint32_t len,
                                          uint32_t captured_len)
{
	on_io(evt, tid, fd, fdinfo, data, len, captured_len, false);
}

void trovi_analyzer_fd_listener::on_sendfile(trovi_evt *evt, int64_t fdin, uint32_t len)
{
	trovi_threadinfo *thread = evt->get_thread_info();
	if(thread == nullptr)
	{
		return;
	}
	on_write(evt, static_cast<int64_t>(evt->get_tid()), thread->m_lastevent_fd, evt->m_fdinfo,
	         nullptr, len, 0);
	if(fdin < 0)
	{
		return;
	}
	trovi_fdinfo_t *input = thread->get_fd(fdin);
	if(input != nullptr)
	{
		on_read(evt, static_cast<int64_t>(evt->get_tid()), fdin, input, nullptr, len, 0);
	}
}

void trovi_analyzer_fd_listener::on_file_open(trovi_evt *evt, const std::string &fullpath,
                                              uint32_t flags)
{
	thread_analyzer_info *thread = analyzer_thread(evt);
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr || evt->m_errorcode != 0)
	{
		account_error(thread, fullpath, 0);
	}
	else if(is_file(fdinfo))
	{
		const bool write_intent = (flags & c_write_intent) != 0;
		const uint64_t ts = evt->get_ts();
		if(write_intent)
		{
			for(auto &callback : m_on_file_open_write_callbacks)
			{
				callback(true, thread, ts, fullpath, flags);
			}
		}
		for(auto &callback : m_on_file_open_callbacks)
		{
			callback(write_intent, thread, ts, fullpath, flags);
		}
		account_file_open(thread, fullpath, fdinfo->m_dev);
	}
	m_baseliner->on_file_open(evt, fullpath, flags);
}

void trovi_analyzer_fd_listener::on_error(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr)
	{
		return;
	}
	thread_analyzer_info *thread = analyzer_thread(evt);
	if(is_file(fdinfo))
	{
		account_error(thread, fdinfo->tostring(), fdinfo->m_dev);
	}
	else if(fdinfo->m_usrstate != nullptr)
	{
		// A failed read while the server was answering, or a failed write while
		// the client was waiting for the answer, ends the exchange.
		const auto direction = fdinfo->m_usrstate->m_direction;
		const uint32_t category = io_category(evt);
		if((fdinfo->is_role_server() && direction == trovi_partial_transaction::DIR_OUT &&
		    category == ZEK_EC_IO_READ) ||
		   (fdinfo->is_role_client() && direction == trovi_partial_transaction::DIR_IN &&
		    category == ZEK_EC_IO_WRITE))
		{
			close_transaction(thread, fdinfo, evt->get_ts(), -1);
		}
	}
	if(m_inspector->get_parser()->m_track_connection_status)
	{
		on_socket_status_changed(evt);
	}
}

void trovi_analyzer_fd_listener::on_execve(trovi_evt *evt)
{
	thread_analyzer_info *thread = analyzer_thread(evt);
	m_baseliner->on_new_proc(evt, thread);
	env_hash_config *env = m_analyzer->get_env_hash_config();
	if(env->m_track_environment && thread != nullptr)
	{
		thread->main_thread_ainfo()->hash_environment(
		    thread, env->get_environment_blacklist(), true);
	}
}

void trovi_analyzer_fd_listener::on_clone(trovi_evt *evt, trovi_threadinfo *newtinfo)
{
	m_baseliner->on_new_proc(evt, newtinfo);
}

void trovi_analyzer_fd_listener::on_bind(trovi_evt *evt)
{
	m_baseliner->on_bind(evt);
}

bool trovi_analyzer_fd_listener::on_resolve_container(trovi_container_manager *manager,
                                                      trovi_threadinfo *tinfo,
                                                      bool query_os_if_not_found)
{
	return m_analyzer->resolve_custom_container(manager, tinfo, query_os_if_not_found);
}

void trovi_analyzer_fd_listener::account_file_open(thread_analyzer_info *thread,
                                                   const std::string &name, uint32_t dev)
{
	account<stat_kind::open>(thread, name, dev, 0, 0, -1);
}

void trovi_analyzer_fd_listener::account_error(thread_analyzer_info *thread,
                                               const std::string &name, uint32_t dev)
{
	account<stat_kind::error>(thread, name, dev, 0, 0, -1);
}

// The socket side.

bool trovi_analyzer_fd_listener::is_blacklisted(uint16_t port) const
{
	return c_blacklisted_ports.get_value().test(port);
}

void trovi_analyzer_fd_listener::on_socket_io(trovi_evt *evt, int64_t tid, int64_t fd,
                                              trovi_fdinfo_t *fdinfo, char *data, uint32_t len,
                                              uint32_t captured_len, bool incoming)
{
	if(is_blacklisted(fdinfo->m_sockinfo.m_ipv4info.dport))
	{
		return;
	}
	thread_analyzer_info *thread = analyzer_thread(evt);
	trovi_connection *connection =
	    m_ipv4_connections->find_connection(fdinfo->m_sockinfo.m_ipv4info, evt->get_ts());
	// Most I/O finds the socket's own open record: no call to take it.
	if(connection != nullptr &&
	   (connection->m_analysis_flags & trovi_connection::AF_CLOSED) == 0 &&
	   is_side_of(*connection, thread, fd))
	{
		connection->set_state(evt->m_errorcode);
	}
	else
	{
		connection =
		    adopt_ipv4_connection(connection, fdinfo, evt, thread, tid, fd, incoming);
	}
	if(connection == nullptr)
	{
		return;
	}
	if(!incoming)
	{
		handle_statsd_write(evt, fdinfo, data, captured_len);
	}
	if(fdinfo->is_role_server())
	{
		incoming ? connection->m_metrics.m_server.add_in(1, len)
		         : connection->m_metrics.m_server.add_out(1, len);
	}
	else if(fdinfo->is_role_client())
	{
		incoming ? connection->m_metrics.m_client.add_in(1, len)
		         : connection->m_metrics.m_client.add_out(1, len);
		if(thread != nullptr)
		{
			thread->m_analysis_flags |= thread_analyzer_info::TAF_NET_CLIENT;
		}
	}
	auto direction =
	    incoming ? trovi_partial_transaction::DIR_IN : trovi_partial_transaction::DIR_OUT;
	const uint16_t type = evt->get_type();
	// A receive that returns no data is the peer closing; a read of nothing is not.
	if(incoming && captured_len == 0 &&
	   (type == c_recv_x || type == c_recvfrom_x || type == c_recvmsg_x))
	{
		direction = trovi_partial_transaction::DIR_CLOSE;
	}
	protocol_manager::protocol_event_received(evt, fd, fdinfo, data, len, captured_len,
	                                          connection, direction, m_analyzer);
}

bool trovi_analyzer_fd_listener::is_side_of(const trovi_connection &connection,
                                            const thread_analyzer_info *thread, int64_t fd)
{
	const int64_t pid = thread == nullptr ? 0 : thread->m_pid;
	return (connection.m_client_pid == pid && connection.m_client_fd == fd) ||
	       (connection.m_server_pid == pid && connection.m_server_fd == fd);
}

trovi_connection *trovi_analyzer_fd_listener::adopt_ipv4_connection(
    trovi_connection *connection, trovi_fdinfo_t *fdinfo, trovi_evt *evt,
    thread_analyzer_info *thread, int64_t tid, int64_t fd, bool incoming)
{
	const uint64_t ts = evt->get_ts();
	if(connection == nullptr)
	{
		if(fdinfo->is_role_none())
		{
			patch_network_role(thread, fdinfo, incoming);
		}
	}
	else if((connection->m_analysis_flags & trovi_connection::AF_CLOSED) != 0)
	{
		connection->reset();
		connection->m_analysis_flags = trovi_connection::AF_REUSED;
		if(fdinfo->is_role_none())
		{
			patch_network_role(thread, fdinfo, incoming);
		}
	}
	else
	{
		if(connection->is_server_only())
		{
			if(fdinfo->is_role_none())
			{
				fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
			}
		}
		else if(connection->is_client_only())
		{
			if(fdinfo->is_role_none())
			{
				fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
			}
		}
		else
		{
			// Both sides belong to other sockets (or neither is known): this
			// socket takes over its own side.
			if(fdinfo->is_role_server())
			{
				connection->reset_server();
			}
			else if(fdinfo->is_role_client())
			{
				connection->reset_client();
			}
			else
			{
				connection->reset();
			}
			connection->m_analysis_flags = trovi_connection::AF_REUSED;
			if(fdinfo->is_role_none())
			{
				patch_network_role(thread, fdinfo, incoming);
			}
		}
	}
	if(thread == nullptr)
	{
		return nullptr;
	}
	// The lookup turned the tuple to the table's orientation: a record it
	// found is the one the table would find again.
	const morv_ipv4_tuple &tuple = fdinfo->m_sockinfo.m_ipv4info;
	const bool client = fdinfo->is_role_client();
	return connection == nullptr
	           ? m_ipv4_connections->add_connection(tuple, &thread->m_comm, thread->m_pid, tid,
	                                                fd, client, ts, 0, 0)
	           : m_ipv4_connections->add_side(*connection, tuple, &thread->m_comm,
	                                          thread->m_pid, tid, fd, client, ts, 0, 0);
}

void trovi_analyzer_fd_listener::patch_network_role(thread_analyzer_info *thread,
                                                    trovi_fdinfo_t *fdinfo, bool incoming)
{
	if(thread == nullptr)
	{
		return;
	}
	const morv_ipv4_tuple &tuple = fdinfo->m_sockinfo.m_ipv4info;
	const trovi_network_interfaces *interfaces = m_inspector->get_ifaddr_list();
	const bool source_local =
	    interfaces != nullptr && interfaces->is_ipv4addr_in_local_machine(tuple.sip, thread);
	const bool destination_local =
	    interfaces != nullptr && interfaces->is_ipv4addr_in_local_machine(tuple.dip, thread);
	if(destination_local && !source_local)
	{
		fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	}
	else if(source_local && !destination_local)
	{
		fdinfo->m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	}
	else
	{
		fdinfo->set_net_role_by_guessing(m_inspector, thread, fdinfo, incoming);
	}
}

void trovi_analyzer_fd_listener::on_connect(trovi_evt *evt, uint8_t *packed_data)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	const uint8_t family = packed_data == nullptr ? 0 : packed_data[0];
	if(fdinfo != nullptr && (family == AF_INET || family == AF_INET6))
	{
		uint16_t port = 0;
		if(fdinfo->m_type == MORV_FD_IPV4)
		{
			port = fdinfo->m_sockinfo.m_ipv4info.dport;
		}
		else if(fdinfo->m_type == MORV_FD_IPV6)
		{
			port = fdinfo->m_sockinfo.m_ipv6info.dport;
		}
		const bool udp = fdinfo->m_type == MORV_FD_IPV4 &&
		                 fdinfo->m_sockinfo.m_ipv4info.l4proto == c_udp;
		if(!is_blacklisted(port) && !udp)
		{
			if(fdinfo->m_usrstate == nullptr)
			{
				fdinfo->m_usrstate = std::make_unique<trovi_partial_transaction>();
			}
			if(family == AF_INET)
			{
				add_client_ipv4_connection(evt);
			}
		}
	}
	else if(fdinfo != nullptr && family == AF_UNIX)
	{
		trovi_parser::set_unix_info(fdinfo, packed_data);
	}
	m_baseliner->on_connect(evt);
}

void trovi_analyzer_fd_listener::add_client_ipv4_connection(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	thread_analyzer_info *thread = analyzer_thread(evt);
	if(thread == nullptr)
	{
		return;
	}
	m_ipv4_connections->add_connection(fdinfo->m_sockinfo.m_ipv4info, &thread->m_comm,
	                                   thread->m_pid, static_cast<int64_t>(evt->get_tid()),
	                                   thread->m_lastevent_fd, true, evt->get_ts(),
	                                   connection_flags(fdinfo), evt->m_errorcode);
	thread->m_analysis_flags |= thread_analyzer_info::TAF_NET_CLIENT;
}

void trovi_analyzer_fd_listener::on_accept(trovi_evt *evt, int64_t newfd, uint8_t *,
                                           trovi_fdinfo_t *new_fdinfo)
{
	thread_analyzer_info *thread = analyzer_thread(evt);
	if(new_fdinfo != nullptr && new_fdinfo->m_type == MORV_FD_IPV4 &&
	   !is_blacklisted(new_fdinfo->m_sockinfo.m_ipv4info.dport) && thread != nullptr)
	{
		m_ipv4_connections->add_connection(
		    new_fdinfo->m_sockinfo.m_ipv4info, &thread->m_comm, thread->m_pid,
		    static_cast<int64_t>(evt->get_tid()), newfd, false, evt->get_ts(), 0, 0);
	}
	if(new_fdinfo != nullptr && new_fdinfo->m_type != MORV_FD_UNIX &&
	   new_fdinfo->m_type != MORV_FD_UNSET && new_fdinfo->m_usrstate == nullptr)
	{
		new_fdinfo->m_usrstate = std::make_unique<trovi_partial_transaction>();
	}
	m_baseliner->on_accept(evt, new_fdinfo);
}

void trovi_analyzer_fd_listener::on_socket_status_changed(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr || fdinfo->m_type != MORV_FD_IPV4 || evt->m_errorcode == EAGAIN)
	{
		return;
	}
	const uint64_t ts = evt->get_ts();
	trovi_connection *connection =
	    m_ipv4_connections->find_connection(fdinfo->m_sockinfo.m_ipv4info, ts);
	if(connection != nullptr)
	{
		connection->set_state(-evt->m_errorcode);
	}
	thread_analyzer_info *thread = analyzer_thread(evt);
	if(thread == nullptr)
	{
		return;
	}
	const morv_ipv4_tuple &tuple = fdinfo->m_sockinfo.m_ipv4info;
	const auto tid = static_cast<int64_t>(evt->get_tid());
	if(connection == nullptr)
	{
		m_ipv4_connections->add_connection(tuple, &thread->m_comm, thread->m_pid, tid,
		                                   thread->m_lastevent_fd, true, ts,
		                                   connection_flags(fdinfo), evt->m_errorcode);
	}
	else
	{
		m_ipv4_connections->add_side(*connection, tuple, &thread->m_comm, thread->m_pid,
		                             tid, thread->m_lastevent_fd, true, ts,
		                             connection_flags(fdinfo), evt->m_errorcode);
	}
}

std::optional<trovi_connection *>
trovi_analyzer_fd_listener::close_transaction(thread_analyzer_info *thread, trovi_fdinfo_t *fdinfo,
                                              uint64_t ts, int32_t cpuid)
{
	trovi_partial_transaction *transaction = fdinfo->m_usrstate.get();
	if(!transaction->m_is_active || fdinfo->m_type != MORV_FD_IPV4)
	{
		return std::nullopt;
	}
	trovi_connection *connection =
	    m_ipv4_connections->find_connection(fdinfo->m_sockinfo.m_ipv4info, ts);
	if(connection != nullptr)
	{
		transaction->update(m_analyzer, thread, fdinfo, connection, ts, ts, cpuid,
		                    trovi_partial_transaction::DIR_CLOSE, nullptr, 0, 0);
	}
	return connection;
}

void trovi_analyzer_fd_listener::on_socket_shutdown(trovi_evt *evt)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr || fdinfo->m_usrstate == nullptr || !fdinfo->m_usrstate->m_is_active)
	{
		return;
	}
	const uint64_t ts = evt->get_ts();
	trovi_connection *connection =
	    fdinfo->m_type == MORV_FD_IPV4
	        ? m_ipv4_connections->find_connection(fdinfo->m_sockinfo.m_ipv4info, ts)
	        : nullptr;
	fdinfo->m_usrstate->update(m_analyzer, analyzer_thread(evt), fdinfo, connection, ts, ts,
	                           evt->m_cpuid, trovi_partial_transaction::DIR_CLOSE, nullptr, 0,
	                           0);
	fdinfo->m_usrstate->mark_inactive();
}

bool trovi_analyzer_fd_listener::erase_changes(const trovi_fdinfo_t &fdinfo)
{
	return (fdinfo.m_usrstate != nullptr && fdinfo.m_usrstate->m_is_active) ||
	       (fdinfo.m_type == MORV_FD_IPV4 && !fdinfo.is_role_none());
}

void trovi_analyzer_fd_listener::on_erase_fd(erase_fd_params *params)
{
	// Without an active transaction to close or a record to release the
	// erase changes nothing, whatever the parent holds: most closes, told
	// without a frame.
	const trovi_fdinfo_t *fdinfo = params->m_fdinfo;
	if(fdinfo != nullptr && erase_changes(*fdinfo))
	{
		erase_record(params);
	}
}

[[gnu::noinline]] void trovi_analyzer_fd_listener::erase_record(erase_fd_params *params)
{
	trovi_fdinfo_t *fdinfo = params->m_fdinfo;
	const bool holds_record = fdinfo->m_type == MORV_FD_IPV4 && !fdinfo->is_role_none();
	const bool inet = fdinfo->m_type == MORV_FD_IPV4 || fdinfo->m_type == MORV_FD_IPV6;
	if((fdinfo->m_flags & trovi_fdinfo_t::FLAGS_IS_CLONED) != 0 && inet &&
	   params->m_tinfo != nullptr && params->m_fd >= 0)
	{
		// The socket may live on in the parent that passed it down. Only
		// read there: a lookup for a change would first hand the parent's
		// other children copies of the record they share with it.
		trovi_threadinfo *parent = params->m_tinfo->get_parent_thread();
		const trovi_fdtable *table = parent == nullptr ? nullptr : parent->get_fd_table();
		const trovi_fdinfo_t *in_parent =
		    table == nullptr ? nullptr : table->records().lookup(params->m_fd);
		if(in_parent != nullptr && in_parent->m_type == fdinfo->m_type &&
		   in_parent->same_name(*fdinfo))
		{
			return;
		}
	}
	// The close looks the tuple up in both directions and turns it to the
	// table's; its answer is the record the release would find.
	std::optional<trovi_connection *> connection;
	if(fdinfo->m_usrstate != nullptr)
	{
		connection = close_transaction(static_cast<thread_analyzer_info *>(params->m_tinfo),
		                               fdinfo, params->m_ts, -1);
		fdinfo->m_usrstate->mark_inactive();
	}
	if(!holds_record)
	{
		return;
	}
	if(!connection.has_value())
	{
		m_ipv4_connections->remove_connection(fdinfo->m_sockinfo.m_ipv4info);
	}
	else if(*connection != nullptr)
	{
		m_ipv4_connections->release_connection(**connection);
	}
}

void trovi_analyzer_fd_listener::handle_statsd_write(trovi_evt *evt, trovi_fdinfo_t *fdinfo,
                                                     const char *data, uint32_t len)
{
	const morv_ipv4_tuple &tuple = fdinfo->m_sockinfo.m_ipv4info;
	if(!m_analyzer->has_statsite_proxy() || !fdinfo->is_role_client() ||
	   fdinfo->m_type != MORV_FD_IPV4 || tuple.l4proto != c_udp ||
	   tuple.dport != libvanalyzer::statsite_config::instance().get_udp_port())
	{
		return;
	}
	trovi_threadinfo *thread = evt->get_thread_info();
	const std::string container_id = thread == nullptr ? "" : thread->m_container_id;
	// With the forwarder in use, datagrams from containers are the forwarder's.
	if(use_statsd_forwarder() && !container_id.empty())
	{
		return;
	}
	m_analyzer->inject_statsd_metric(container_id, is_sent_to_loopback(tuple), data, len);
}

bool trovi_analyzer_fd_listener::is_sent_to_loopback(const morv_ipv4_tuple &tuple)
{
	return tuple.dip == htonl(INADDR_LOOPBACK);
}
