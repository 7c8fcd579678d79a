#include "transactions/trovi_transaction_table.h"

#include "connections/trovi_connection.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_partial_transaction.h"
#include "fd/trovi_protocol_parser.h"
#include "records/analyzer_thread.h"
#include "records/record_context.h"
#include "settings/config.h"

namespace
{
constexpr uint64_t SERVER_MEAN_LIMIT_NS = 3000000000ULL;
}

void trovi_transaction_table::emit(thread_analyzer_info *thread, trovi_fdinfo_t *fdinfo,
                                   trovi_connection *connection, trovi_partial_transaction *pt)
{
	using tr = trovi_partial_transaction;
	const bool server = fdinfo->is_role_server();
	const tr::direction request_dir = server ? tr::DIR_IN : tr::DIR_OUT;
	const tr::direction response_dir = server ? tr::DIR_OUT : tr::DIR_IN;

	if(pt->m_prev_direction == request_dir)
	{
		pt->m_req_start_time = pt->m_prev_start_time;
		pt->m_req_end_time = pt->m_prev_end_time;
		pt->m_req_first_exit_time = pt->m_prev_first_exit_time;
		return;
	}
	if(pt->m_prev_direction != response_dir || pt->m_req_start_time == 0)
	{
		return;
	}
	// After the checks above: the parser is read only for a completed exchange.
	if(pt->m_protoparser != nullptr &&
	   pt->m_protoparser->get_type() == trovi_protocol_parser::PROTO_TLS &&
	   !pt->m_protoparser->m_is_valid)
	{
		return;
	}

	const uint64_t duration = pt->m_prev_end_time - pt->m_req_first_exit_time;
	const bool ipv4 = fdinfo->m_type == MORV_FD_IPV4;
	const bool unix_socket = fdinfo->m_type == MORV_FD_UNIX;
	if(server)
	{
		const bool external = connection->is_server_only();
		m_n_server_transactions++;
		if(ipv4)
		{
			thread->m_analysis_flags |=
			    external ? thread_analyzer_info::TAF_REMOTE_IPV4_SERVER
			             : thread_analyzer_info::TAF_LOCAL_IPV4_SERVER;
		}
		else if(unix_socket)
		{
			thread->m_analysis_flags |= thread_analyzer_info::TAF_UNIX_SERVER;
		}
		thread->m_transaction_counters.add_in(1, duration);
		connection->m_transaction_metrics.add_in(1, duration);
		if(external)
		{
			thread->m_external_transaction_counters.add_in(1, duration);
		}
		thread->add_completed_server_transaction(pt, external);
	}
	else
	{
		const bool external = connection->is_client_only();
		m_n_client_transactions++;
		if(ipv4)
		{
			thread->m_analysis_flags |=
			    external ? thread_analyzer_info::TAF_REMOTE_IPV4_CLIENT
			             : thread_analyzer_info::TAF_LOCAL_IPV4_CLIENT;
		}
		else if(unix_socket)
		{
			thread->m_analysis_flags |= thread_analyzer_info::TAF_UNIX_CLIENT;
		}
		thread->m_transaction_counters.add_out(1, duration);
		connection->m_transaction_metrics.add_out(1, duration);
		if(external)
		{
			thread->m_external_transaction_counters.add_out(1, duration);
		}
		thread->add_completed_client_transaction(pt, external);
	}

	if(pt->m_protoparser != nullptr)
	{
		thread->main_thread_ainfo()->m_protostate.update(
		    pt, duration, server,
		    m_analyzer->get_configuration_read_only()->get_protocols_truncation_size());
	}
	pt->m_req_start_time = 0;
}

bool trovi_transaction_table::is_transaction_server(const thread_analyzer_info *thread)
{
	const trovi_counter_time_bidirectional *counter =
	    thread->m_transaction_counters.get_counter();
	return counter->m_count_in >= 2 &&
	       counter->m_time_ns_in / counter->m_count_in < SERVER_MEAN_LIMIT_NS;
}
