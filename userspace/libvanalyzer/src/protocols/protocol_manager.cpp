/*
 * Sends the data of each socket event to the socket's partial transaction, after choosing a parser
 * for it. protocol_event_received creates the transaction on first use and runs detect_proto while
 * the type is still unknown or plain IP. detect_proto asks the detectors in a fixed order, and
 * install puts the chosen parser into the transaction. The MySQL detector and the fallback path of
 * detect_proto share the transaction's reassembly buffer, so a message split over several writes
 * can be judged as a whole. An event that stays unknown ends before the transaction's update.
 */
#include "protocols/protocol_manager.h"

#include "event/trovi_evt.h"
#include "fd/trovi_fdinfo.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mongodb_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"
#include "protocols/trovi_tls_parser.h"
#include "settings/port_list_config.h"
#include "threads/trovi_threadinfo.h"

#include <common.pb.h>

port_list_config protocol_manager::c_known_ports("configured list of ports we assume are IP ports",
                                                 "known_ports");

protocol_manager protocol_manager::s_protocol_manager;

protocol_manager::protocol_manager()
    : feature_base(PROTOCOL_STATS, &tavrixproto::feature_status::set_protocol_stats_enabled,
                   {FULL_SYSCALLS})
{
}

namespace
{
using tr_t = trovi_partial_transaction;

bool is_known_port(uint16_t port)
{
	return protocol_manager::c_known_ports.get_value().test(port);
}

// The transaction's parser is a raw pointer that is replaced here, so the old one is deleted
// first. Deleting null does nothing, and a null parser leaves the transaction without one.
tr_t::type install(tr_t *trinfo, trovi_protocol_parser *parser, tr_t::type type)
{
	delete trinfo->m_protoparser;
	trinfo->m_protoparser = parser;
	return type;
}

bool client_to_server(const trovi_fdinfo_t *fdinfo, tr_t::direction dir)
{
	// A server reads requests and a client writes them. When the descriptor has neither role the
	// result is false, and detect_proto then keeps no bytes for MySQL.
	return (fdinfo->is_role_server() && dir == tr_t::DIR_IN) ||
	       (fdinfo->is_role_client() && dir == tr_t::DIR_OUT);
}
} // namespace

tr_t::type protocol_manager::detect_proto(trovi_evt *evt, tr_t *trinfo, tr_t::direction dir,
                                          const uint8_t *buf, uint32_t buflen)
{
	if(!instance().get_enabled())
	{
		return install(trinfo, nullptr, tr_t::TYPE_UNKNOWN);
	}

	const trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	// For other descriptor types the port stays 0, so the detectors tied to 3306 and 5432 refuse
	// the data, while HTTP and MongoDB are still tried.
	uint16_t serverport = 0;
	if(fdinfo->m_type == MORV_FD_IPV4)
	{
		serverport = fdinfo->m_sockinfo.m_ipv4info.dport;
	}
	else if(fdinfo->m_type == MORV_FD_IPV6)
	{
		serverport = fdinfo->m_sockinfo.m_ipv6info.dport;
	}

	const protocol_mysql &mysql = protocol_mysql::instance();
	// The MySQL detector adds the data to bytes already kept; they must not be added twice.
	bool kept_by_detector = false;
	// The TLS header check receives no length, so this test is what guarantees it the five bytes
	// of a record header.
	if(buflen > 4)
	{
		if(protocol_http::instance().is_protocol(evt, trinfo, dir, buf, buflen, serverport))
		{
			return install(trinfo, new trovi_http_parser(), tr_t::TYPE_HTTP);
		}
		// This has to be read before is_protocol runs. With an empty buffer the detector looks
		// only at the new data and stores nothing.
		kept_by_detector = mysql.get_enabled() && serverport == 3306 &&
		                   trinfo->m_reassembly_buffer_len != 0;
		if(mysql.is_protocol(evt, trinfo, dir, buf, buflen, serverport))
		{
			return install(trinfo, new trovi_mysql_parser(), tr_t::TYPE_MYSQL);
		}
		if(protocol_postgres::instance().is_protocol(evt, trinfo, dir, buf, buflen,
		                                             serverport))
		{
			return install(trinfo, new trovi_postgres_parser(), tr_t::TYPE_POSTGRES);
		}
		if(protocol_mongodb::instance().is_protocol(evt, trinfo, dir, buf, buflen,
		                                            serverport))
		{
			return install(trinfo, new trovi_mongodb_parser(), tr_t::TYPE_MONGODB);
		}
		if(trovi_tls_parser::is_record_header(buf) && is_known_port(serverport))
		{
			return install(trinfo, new trovi_tls_parser(), tr_t::TYPE_TLS);
		}
	}

	// A client-to-server write that changes direction starts the kept bytes
	// anew, also after the detector appended it: a cut login at their head
	// would keep every later statement from being recognised.
	if(mysql.get_enabled() && serverport == 3306 && client_to_server(fdinfo, dir) &&
	   (!kept_by_detector || dir != trinfo->m_direction))
	{
		// Reached also by writes of 4 bytes or fewer, which skip the detectors. The bytes stored
		// here are what the detector joins with the next data.
		protocol_mysql::keep_bytes(trinfo, dir, buf, buflen);
	}

	install(trinfo, nullptr, tr_t::TYPE_UNKNOWN);
	// TYPE_IP lets the data reach the transaction's update without a parser, whereas TYPE_UNKNOWN
	// drops the event. Both count as unclassified, so detection can run again later.
	return is_known_port(serverport) ? tr_t::TYPE_IP : tr_t::TYPE_UNKNOWN;
}

void protocol_manager::protocol_event_received(trovi_evt *evt, int64_t, trovi_fdinfo_t *fdinfo,
                                               const char *data, uint32_t io_len, uint32_t len,
                                               trovi_connection *connection, tr_t::direction dir,
                                               record_context *analyzer)
{
	if(!fdinfo->m_usrstate)
	{
		fdinfo->m_usrstate.reset(new tr_t());
	}
	tr_t *trinfo = fdinfo->m_usrstate.get();
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);

	const bool unclassified =
	    trinfo->m_type == tr_t::TYPE_UNKNOWN || trinfo->m_type == tr_t::TYPE_IP;
	// An inactive transaction with a recognised type starts again with that type and its present
	// parser; only an unclassified one is examined.
	if(!trinfo->m_is_active)
	{
		trinfo->mark_active_and_reset(
		    unclassified ? detect_proto(evt, trinfo, dir, bytes, len) : trinfo->m_type);
	}
	else if(unclassified && trinfo->m_n_direction_switches < MAX_DETECTION_SWITCHES)
	{
		// An active transaction is examined again on further events: with 7 direction switches it
		// still is, with 8 it keeps its type.
		trinfo->mark_active_and_reset(detect_proto(evt, trinfo, dir, bytes, len));
	}

	if(trinfo->m_type == tr_t::TYPE_UNKNOWN)
	{
		return;
	}

	trovi_threadinfo *thread = evt->get_thread_info();
	const uint64_t exit_time = evt->get_ts();
	// Without a thread the event's own time is the start of the operation.
	const uint64_t enter_time = thread != nullptr ? thread->m_prevevent_ts : exit_time;
	trinfo->update(analyzer, thread, fdinfo, connection, enter_time, exit_time, evt->m_cpuid,
	               dir, data, io_len, len);
}
