// The protocol states' output into the sample: each state writes its
// selected records and totals (or, for an aggregate the sample shows as one,
// coalesces its totals) into its message. The one source of the protocol
// states that parses the schema.
#include "protocols/protocol_tables.h"

#include "counters/percentile.h"
#include "protocols/mongodb_state.h"
#include "protocols/sql_state.h"
#include "protocols/trovi_http_state.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_request_details.h"
#include "tavrix.pb.h"

#include <algorithm>

// The estimator is shared with the record, so emptying it takes effect although the states'
// writing methods are const. Writing the same record twice gives percentiles only the first time.
void write_percentiles(tavrixproto::counter_proto_entry *counters,
                       const std::shared_ptr<percentile> &estimator, bool serialize_data)
{
	// The pointer is null for records created while no quantiles were configured.
	if(!estimator || estimator->sample_count() == 0)
	{
		return;
	}
	for(const auto &pctl : estimator->percentiles())
	{
		tavrixproto::counter_percentile *out = counters->add_percentile();
		out->set_percentile(pctl.first);
		// The step through a signed 64-bit integer cuts off any fraction, so 12.9 would go out as
		// 12.
		out->set_value(static_cast<uint32_t>(static_cast<int64_t>(pctl.second)));
	}
	if(serialize_data)
	{
		// The digest has to be taken before the reset below, which discards the samples.
		estimator->serialize(counters->mutable_percentile_data());
	}
	estimator->reset();
}

// Sums are scaled by the sampling ratio, but the maximum is not, since sampling does not change
// how long one call took. With ratio 4, a record of 10 calls, total time 2000 and maximum 500 adds
// 40 calls and 8000 time, and raises the message's maximum to 500 if it was lower. Percentiles are
// neither written nor reset here.
void coalesce_totals(tavrixproto::counter_proto_entry *counters,
                     const trovi_request_details &totals, uint32_t sampling_ratio)
{
	counters->set_ncalls(counters->ncalls() + totals.m_ncalls * sampling_ratio);
	counters->set_time_tot(counters->time_tot() + totals.m_time_tot * sampling_ratio);
	counters->set_time_max(std::max<uint64_t>(counters->time_max(), totals.m_time_max));
	counters->set_bytes_in(counters->bytes_in() + uint32_t(totals.m_bytes_in * sampling_ratio));
	counters->set_bytes_out(counters->bytes_out() +
	                        uint32_t(totals.m_bytes_out * sampling_ratio));
	counters->set_nerrors(counters->nerrors() + totals.m_nerrors * sampling_ratio);
}

trovi_request_details::percentile_writer
protocol_state_base::writer_for(tavrixproto::counter_proto_entry *counters) const
{
	// Copied to a local so that the lambda holds the flag's value and not this object. The
	// counters are held as a plain pointer, so the writer must not outlive the message.
	const bool serialize_data = m_serialize_pctl_data;
	return [counters, serialize_data](std::shared_ptr<percentile> estimator)
	{ write_percentiles(counters, estimator, serialize_data); };
}

void protocol_state_base::write_record(tavrixproto::counter_proto_entry *counters,
                                       const trovi_request_details &record,
                                       uint32_t sampling_ratio) const
{
	// The record knows nothing of the digest setting; it reaches write_percentiles through the
	// callback.
	record.to_protobuf(counters, sampling_ratio, writer_for(counters));
}

// Sets the counters where coalesce_totals adds to them, so a second record written into the same
// counters would replace the first one's numbers.
void trovi_request_details::to_protobuf(tavrixproto::counter_proto_entry *counters,
                                        uint32_t sampling_ratio,
                                        const percentile_writer &pctl_writer) const
{
	counters->set_ncalls(m_ncalls * sampling_ratio);
	counters->set_time_tot(m_time_tot * sampling_ratio);
	counters->set_time_max(m_time_max);
	counters->set_bytes_in(uint32_t(m_bytes_in * sampling_ratio));
	counters->set_bytes_out(uint32_t(m_bytes_out * sampling_ratio));
	counters->set_nerrors(m_nerrors * sampling_ratio);
	// Called even when the record has no estimator; the writer has to accept null, as
	// write_percentiles does.
	pctl_writer(m_percentile);
}

// The limit applies to each table separately: with a limit of 15, up to 15 server URLs and another
// 15 client URLs can be written, and the same again for status codes.
void trovi_http_state::to_protobuf(tavrixproto::http_info *msg, uint32_t sampling_ratio,
                                   uint32_t limit) const
{
	url_table_to_protobuf(msg, &m_server_urls, true, sampling_ratio, limit);
	url_table_to_protobuf(msg, &m_client_urls, false, sampling_ratio, limit);
	if(!m_server_status_codes.empty())
	{
		status_code_table_to_protobuf(msg, &m_server_status_codes, true, sampling_ratio,
		                              limit);
	}
	if(!m_client_status_codes.empty())
	{
		status_code_table_to_protobuf(msg, &m_client_status_codes, false, sampling_ratio,
		                              limit);
	}
	write_totals(msg, m_server_totals, m_client_totals, sampling_ratio);
}

void trovi_http_state::coalesce_protobuf(tavrixproto::http_info *msg, uint32_t sampling_ratio) const
{
	// Only the totals are combined. Table entries stay out, so the message gets no repeated
	// elements for a URL that several states have seen.
	coalesce_both(msg, m_server_totals, m_client_totals, sampling_ratio);
}

// Depends on an earlier selection such as request_sorter::mark_top; without marks nothing is
// written. Five criteria with a top 10 can mark up to 50 records, and a limit of 20 then writes
// the first 20 met in hash order, not the 20 highest.
void trovi_http_state::url_table_to_protobuf(tavrixproto::http_info *msg, const url_table *table,
                                             bool is_server, uint32_t sampling_ratio,
                                             uint32_t limit) const
{
	write_selected(*table, limit,
	               [&](const std::string &url, const trovi_url_details &record)
	               {
		               // The element is added inside the callback, so records that are passed over
		               // leave no empty element in the message.
		               tavrixproto::url_details *out =
		                   is_server ? msg->add_server_urls() : msg->add_client_urls();
		               out->set_url(url);
		               write_record(out->mutable_counters(), record, sampling_ratio);
	               });
}

void trovi_http_state::status_code_table_to_protobuf(tavrixproto::http_info *msg,
                                                     const status_table *table, bool is_server,
                                                     uint32_t sampling_ratio, uint32_t limit) const
{
	write_selected(*table, limit,
	               [&](uint32_t code, const trovi_request_details &record)
	               {
		               tavrixproto::status_code_details *out =
		                   is_server ? msg->add_server_status_codes()
		                             : msg->add_client_status_codes();
		               out->set_status_code(code);
		               // Only the call count goes out for a status code. The percentile writer is
		               // not used, so an estimator in such a record is not emptied here.
		               out->set_ncalls(record.m_ncalls * sampling_ratio);
	               });
}

// The query table decides for its whole side: while it is empty, that side's tables and query
// types are not written either. The totals do not depend on it, only on their own time.
void sql_state::to_protobuf(tavrixproto::sql_info *msg, uint32_t sampling_ratio,
                            uint32_t limit) const
{
	if(!m_server_queries.empty())
	{
		query_table_to_protobuf(msg, &m_server_queries, true, sampling_ratio, true, limit);
		query_table_to_protobuf(msg, &m_server_tables, true, sampling_ratio, false, limit);
		query_type_table_to_protobuf(msg, &m_server_query_types, true, sampling_ratio,
		                             limit);
	}
	if(!m_client_queries.empty())
	{
		query_table_to_protobuf(msg, &m_client_queries, false, sampling_ratio, true, limit);
		query_table_to_protobuf(msg, &m_client_tables, false, sampling_ratio, false, limit);
		query_type_table_to_protobuf(msg, &m_client_query_types, false, sampling_ratio,
		                             limit);
	}
	write_totals(msg, m_server_totals, m_client_totals, sampling_ratio);
}

void sql_state::coalesce_protobuf(tavrixproto::sql_info *msg, uint32_t sampling_ratio) const
{
	coalesce_both(msg, m_server_totals, m_client_totals, sampling_ratio);
}

// Queries and table names share one record type and one element type, so is_query_table only picks
// the list that receives the new element.
void sql_state::query_table_to_protobuf(tavrixproto::sql_info *msg, const text_table *table,
                                        bool is_server, uint32_t sampling_ratio,
                                        bool is_query_table, uint32_t limit) const
{
	write_selected(
	    *table, limit,
	    [&](const std::string &name, const trovi_query_details &record)
	    {
		    tavrixproto::sql_entry_details *out;
		    if(is_query_table)
		    {
			    out = is_server ? msg->add_server_queries() : msg->add_client_queries();
		    }
		    else
		    {
			    out = is_server ? msg->add_server_tables() : msg->add_client_tables();
		    }
		    out->set_name(name);
		    write_record(out->mutable_counters(), record, sampling_ratio);
	    });
}

void sql_state::query_type_table_to_protobuf(tavrixproto::sql_info *msg, const type_table *table,
                                             bool is_server, uint32_t sampling_ratio,
                                             uint32_t limit) const
{
	write_selected(*table, limit,
	               [&](uint32_t type, const trovi_query_details &record)
	               {
		               tavrixproto::sql_query_type_details *out =
		                   is_server ? msg->add_server_query_types()
		                             : msg->add_client_query_types();
		               // The cast changes no value, so the table's keys have to be the schema's
		               // own statement type numbers.
		               out->set_type(static_cast<tavrixproto::sql_statement_type>(type));
		               write_record(out->mutable_counters(), record, sampling_ratio);
	               });
}

void mongodb_state::to_protobuf(tavrixproto::mongodb_info *msg, uint32_t sampling_ratio,
                                uint32_t limit) const
{
	// One lambda serves both sides, and an empty table simply writes nothing, so no check is
	// needed before the calls.
	const auto write_ops = [&](const op_table &table, bool is_server)
	{
		write_selected(
		    table, limit,
		    [&](uint32_t op, const trovi_query_details &record)
		    {
			    tavrixproto::mongodb_op_type_details *out =
			        is_server ? msg->add_servers_ops() : msg->add_client_ops();
			    out->set_op(static_cast<tavrixproto::mongodb_op_type>(op));
			    write_record(out->mutable_counters(), record, sampling_ratio);
		    });
	};
	write_ops(m_server_ops, true);
	write_ops(m_client_ops, false);
	// The helper does not know which side it writes. The caller passes a function that adds one
	// element to the right list, and it is called once per written record.
	collections_to_protobuf(
	    m_server_collections, [msg]() { return msg->add_server_collections(); }, sampling_ratio,
	    limit);
	collections_to_protobuf(
	    m_client_collections, [msg]() { return msg->add_client_collections(); }, sampling_ratio,
	    limit);
	write_totals(msg, m_server_totals, m_client_totals, sampling_ratio);
}

void mongodb_state::coalesce_protobuf(tavrixproto::mongodb_info *msg, uint32_t sampling_ratio) const
{
	coalesce_both(msg, m_server_totals, m_client_totals, sampling_ratio);
}

void mongodb_state::collections_to_protobuf(const collection_table &table,
                                            const collection_appender &append,
                                            uint32_t sampling_ratio, uint32_t limit) const
{
	write_selected(table, limit,
	               [&](const std::string &name, const trovi_query_details &record)
	               {
		               tavrixproto::mongodb_collection_details *out = append();
		               out->set_name(name);
		               write_record(out->mutable_counters(), record, sampling_ratio);
	               });
}

// has_traffic is asked before the mutable accessor because that accessor creates the submessage. A
// protocol without traffic thus stays absent from the sample instead of appearing as an empty
// entry.
void trovi_protostate::to_protobuf(tavrixproto::proto_info *msg, uint32_t sampling_ratio,
                                   uint32_t limit) const
{
	if(m_http.has_traffic())
	{
		m_http.to_protobuf(msg->mutable_http(), sampling_ratio, limit);
	}
	if(m_mysql.has_traffic())
	{
		m_mysql.to_protobuf(msg->mutable_mysql(), sampling_ratio, limit);
	}
	if(m_postgres.has_traffic())
	{
		m_postgres.to_protobuf(msg->mutable_postgres(), sampling_ratio, limit);
	}
	if(m_mongodb.has_traffic())
	{
		m_mongodb.to_protobuf(msg->mutable_mongodb(), sampling_ratio, limit);
	}
}

// Can be applied to one message for several states in turn: the mutable accessor returns the
// submessage that is already there, and the totals are added to it.
void trovi_protostate::coalesce_protobuf(tavrixproto::proto_info *msg,
                                         uint32_t sampling_ratio) const
{
	if(m_http.has_traffic())
	{
		m_http.coalesce_protobuf(msg->mutable_http(), sampling_ratio);
	}
	if(m_mysql.has_traffic())
	{
		m_mysql.coalesce_protobuf(msg->mutable_mysql(), sampling_ratio);
	}
	if(m_postgres.has_traffic())
	{
		m_postgres.coalesce_protobuf(msg->mutable_postgres(), sampling_ratio);
	}
	if(m_mongodb.has_traffic())
	{
		m_mongodb.coalesce_protobuf(msg->mutable_mongodb(), sampling_ratio);
	}
}
