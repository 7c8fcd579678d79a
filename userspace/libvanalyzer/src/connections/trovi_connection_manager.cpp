/*
 * Keeps one record per IPv4 tuple, fills in its client or server side as sockets appear, and tells
 * subscribers what changed. Both add_connection and add_side pass the full-table check and then
 * share take_side, which updates the reference count, flags and side before any handler runs.
 * Releases lower the count until the record is marked closed. Messages reach the handlers through
 * send, either directly from notify_message_handlers or through the state callback that method
 * sets on the record.
 */
#include "connections/trovi_connection_manager.h"

#include "connections/trovi_connection_manager_configuration.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_utils.h"

namespace
{

constexpr uint8_t TCP = 2; // layer-4 protocol of the tuple

// The client's or the server's fields of a connection.
struct connection_side
{
	// These are references, so an assignment through the struct changes the connection itself,
	// even when the struct is const. The connection must outlive it.
	int64_t &pid;
	int64_t &tid;
	int64_t &fd;
	std::string &comm;
	std::shared_ptr<trovi_threadinfo> &thread;
};

connection_side side_of(trovi_connection &connection, bool client)
{
	if(client)
	{
		return {connection.m_client_pid, connection.m_client_tid, connection.m_client_fd,
		        connection.m_client_comm, connection.m_client_thread};
	}
	return {connection.m_server_pid, connection.m_server_tid, connection.m_server_fd,
	        connection.m_server_comm, connection.m_server_thread};
}

// A feature that is not registered counts as disabled.
bool is_enabled(const feature_base *feature)
{
	return feature != nullptr && feature->get_enabled();
}

// A side that gained a reference: a new local client or server.
int32_t message_state(const trovi_connection &connection, int old_refcount, bool is_client)
{
	// The order of the tests matters: a failed connection gives 4 even if it is also closed, and
	// both outrank a gained reference. For example, a count going from 1 to 2 on an open
	// connection gives 0 for a client and 1 for a server, while an unchanged count gives 2.
	if(connection.m_analysis_flags & trovi_connection::AF_FAILED)
	{
		return 4;
	}
	if(connection.m_analysis_flags & trovi_connection::AF_CLOSED)
	{
		return 3;
	}
	if(connection.m_refcount - old_refcount == 1)
	{
		return is_client ? 0 : 1;
	}
	return 2;
}

} // namespace

trovi_connection_manager::trovi_connection_manager(trovi *inspector, bool has_audit_tap,
                                                   const std::set<double> &percentiles,
                                                   bool track_pending)
    : m_percentiles(percentiles), m_track_pending(track_pending), m_inspector(inspector),
      m_has_audit_tap(has_audit_tap),
      m_secure_audit(feature_manager::instance().get_feature(SECURE_AUDIT)),
      m_network_topology(feature_manager::instance().get_feature(NETWORK_TOPOLOGY))
{
}

// Inline in both entries: every new connection comes through here.
[[gnu::always_inline]] inline trovi_connection *
trovi_connection_manager::take_side(trovi_connection &connection, const morv_ipv4_tuple &key,
                                    bool new_connection, const std::string *comm, int64_t pid,
                                    int64_t tid, int64_t fd, bool is_client, uint64_t timestamp,
                                    uint8_t flags, int32_t error_code)
{
	// Taken before anything changes, since message_state and the new TCP test below compare the
	// updated count with it.
	const int old_refcount = connection.m_refcount;

	connection.m_record_state_history = m_has_audit_tap;
	std::shared_ptr<trovi_threadinfo> main_thread;
	if(m_has_audit_tap || is_enabled(m_secure_audit) || is_enabled(m_network_topology))
	{
		// The thread record is fetched for the process, by pid and not tid, and just when a
		// subscriber needs it. Otherwise main_thread stays null and the assignment below clears
		// the side's thread.
		main_thread = m_inspector->get_thread_ref(pid, false, true, false);
	}
	if(!m_percentiles.empty() && !connection.m_transaction_metrics.m_has_percentiles)
	{
		connection.m_transaction_metrics.set_percentiles(m_percentiles, nullptr);
	}

	// Gives the reference something to bind to when comm is null, so no temporary string is built
	// per event.
	static const std::string c_no_comm;
	const std::string &name = comm != nullptr ? *comm : c_no_comm;
	// A zero timestamp marks a record that has not been filled yet. Such a record starts with one
	// reference, and the opposite side is blanked until its own socket turns up.
	if(connection.m_timestamp == 0)
	{
		connection.m_refcount = 1;
		connection.m_timestamp = timestamp;
		connection.m_analysis_flags = flags;
		connection.m_error_code = error_code;
		const connection_side other = side_of(connection, !is_client);
		other.pid = 0;
		other.tid = 0;
		other.fd = 0;
		other.thread.reset();
	}
	else
	{
		connection.m_timestamp = timestamp;
		connection.m_error_code = error_code;
		// The old tid and flags must be read before they are overwritten below. A tid of 0 means
		// that this side has had no socket so far.
		const int64_t side_tid =
		    is_client ? connection.m_client_tid : connection.m_server_tid;
		const bool taken_over =
		    (connection.m_analysis_flags &
		     (trovi_connection::AF_CLOSED | trovi_connection::AF_REUSED)) != 0;
		if(side_tid == 0 || taken_over)
		{
			// With both ends on this host, the client's arrival sets the count to 1 and the
			// server's raises it to 2. The test stops this path from taking the count beyond 3.
			if(connection.m_refcount <= 2)
			{
				++connection.m_refcount;
			}
		}
		if(side_tid != 0)
		{
			// The side was already filled, so the tuple is in use again. Plain assignment drops
			// the old flags, AF_CLOSED included, which lets the record count as open again.
			connection.m_analysis_flags = trovi_connection::AF_REUSED;
		}
		// The outcome of an earlier attempt is dropped before the new flags go in, so AF_PENDING
		// and AF_FAILED remain set just when this event carries them.
		connection.m_analysis_flags = static_cast<uint8_t>(
		    (connection.m_analysis_flags &
		     ~(trovi_connection::AF_PENDING | trovi_connection::AF_FAILED)) |
		    flags);
	}
	const connection_side side = side_of(connection, is_client);
	side.pid = pid;
	side.tid = tid;
	side.fd = fd;
	side.comm = name;
	side.thread = main_thread;

	// The record is already up to date here. The return skips the history, the callback and both
	// kinds of handler.
	if((connection.m_analysis_flags & trovi_connection::AF_PENDING) && !m_track_pending)
	{
		return &connection;
	}
	const trovi_connection::state_transition transition = {
	    timestamp, connection.m_analysis_flags, connection.m_error_code};
	if(connection.m_record_state_history)
	{
		connection.m_state_history.push_back(transition);
	}
	// Not set on a record's first event, because notify_message_handlers below installs it. Later
	// events therefore send state 2 through the callback first, then the state chosen by
	// message_state.
	if(connection.m_state_callback)
	{
		connection.m_state_callback(&connection, false);
	}
	notify_message_handlers(connection, key, old_refcount, is_client, new_connection);
	const bool open = (connection.m_analysis_flags &
	                   (trovi_connection::AF_CLOSED | trovi_connection::AF_PENDING)) == 0;
	// A reused record qualifies even when its count did not move, as when it is already at the
	// cap.
	const bool gained = new_connection || connection.m_refcount - old_refcount == 1 ||
	                    (connection.m_analysis_flags & trovi_connection::AF_REUSED) != 0;
	if(key.l4proto == TCP && open && gained)
	{
		for(const new_tcp_handler &handler : m_new_tcp_handlers)
		{
			handler(key, connection, transition);
		}
	}
	return &connection;
}

trovi_connection *trovi_connection_manager::add_connection(const morv_ipv4_tuple &key,
                                                           const std::string *comm, int64_t pid,
                                                           int64_t tid, int64_t fd, bool is_client,
                                                           uint64_t timestamp, uint8_t flags,
                                                           int32_t error_code)
{
	// Checked before try_emplace, so a refused call leaves no empty record behind.
	if(refuse())
	{
		return nullptr;
	}
	const auto inserted = m_connections.try_emplace(key);
	return take_side(inserted.first->second, key, inserted.second, comm, pid, tid, fd,
	                 is_client, timestamp, flags, error_code);
}

trovi_connection *trovi_connection_manager::add_side(
    trovi_connection &connection, const morv_ipv4_tuple &key, const std::string *comm, int64_t pid,
    int64_t tid, int64_t fd, bool is_client, uint64_t timestamp, uint8_t flags, int32_t error_code)
{
	// The record is already in the table, so it is never reported as a new connection. The
	// full-table check still applies although nothing would be inserted.
	return refuse() ? nullptr
	                : take_side(connection, key, false, comm, pid, tid, fd, is_client,
	                            timestamp, flags, error_code);
}

bool trovi_connection_manager::refuse()
{
	// With the default limit of 65536, the 65536th record is still accepted and the next call is
	// refused. The drop counter goes up once per refused call, not once per connection.
	if(m_connections.size() >=
	   trovi_connection_manager_configuration::c_max_connection_table_size.get_value())
	{
		++m_n_drops;
		return true;
	}
	return false;
}

void trovi_connection_manager::remove_connection(const morv_ipv4_tuple &tuple)
{
	const auto it = m_connections.find(tuple);
	if(it != m_connections.end())
	{
		release_connection(it->second);
	}
}

// The record stays in m_connections after its last reference goes, so take_side can find it closed
// and reuse it.
void trovi_connection_manager::release_connection(trovi_connection &connection)
{
	const uint8_t old_flags = connection.m_analysis_flags;
	if(--connection.m_refcount <= 0)
	{
		connection.m_analysis_flags |= trovi_connection::AF_CLOSED;
	}
	// History and callback run just when the flags changed. Going from 2 references to 1 is
	// silent, and so is releasing a record that is already closed.
	if(connection.m_analysis_flags == old_flags)
	{
		return;
	}
	if(connection.m_record_state_history)
	{
		connection.m_state_history.push_back({trovi_utils::get_current_time_ns(),
		                                      connection.m_analysis_flags,
		                                      connection.m_error_code});
	}
	if(connection.m_state_callback)
	{
		connection.m_state_callback(&connection, false);
	}
}

void trovi_connection_manager::notify_message_handlers(trovi_connection &connection,
                                                       const morv_ipv4_tuple &tuple,
                                                       int old_refcount, bool is_client,
                                                       bool new_connection)
{
	send(message_state(connection, old_refcount, is_client), tuple, &connection,
	     new_connection);
	// Only this table sets a callback on its records, always this one for the
	// record's own tuple: set it once instead of allocating it on every event.
	if(!connection.m_state_callback)
	{
		// The tuple is stored in the record because the callback runs after this call has
		// returned, when the tuple argument may be gone.
		connection.m_callback_tuple = tuple;
		connection.m_state_callback = [this](const trovi_connection *record, bool reported)
		{ send(reported ? 5 : 2, record->m_callback_tuple, record, false); };
	}
}

void trovi_connection_manager::send(int32_t state, const morv_ipv4_tuple &tuple,
                                    const trovi_connection *connection, bool new_connection) const
{
	const trovi_conn_message message = {state, tuple, connection, new_connection};
	for(const message_handler &handler : m_message_handlers)
	{
		handler(message);
	}
}
