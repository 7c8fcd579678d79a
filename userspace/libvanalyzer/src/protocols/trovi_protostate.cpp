#include "protocols/trovi_protostate.h"

#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_url_group.h"

type_config<bool> c_url_groups_enabled(false, "Set to true to enable URL grouping",
                                       "url_grouping_enabled", "", "");
url_group_config_data c_url_groups("set for the matching groups for URLs", "url_groups", "", "");

void trovi_protostate::update(const trovi_partial_transaction *tr, uint64_t duration,
                              bool is_server, uint32_t truncation_size)
{
	switch(tr->m_type)
	{
	case trovi_partial_transaction::TYPE_HTTP:
		m_http.update(tr, duration, is_server, truncation_size);
		break;
	case trovi_partial_transaction::TYPE_MYSQL:
		m_mysql.update(tr, duration, is_server, truncation_size);
		break;
	case trovi_partial_transaction::TYPE_POSTGRES:
		m_postgres.update(tr, duration, is_server, truncation_size);
		break;
	case trovi_partial_transaction::TYPE_MONGODB:
		m_mongodb.update(tr, duration, is_server, truncation_size);
		break;
	default:
		break;
	}
}

namespace
{
// Whether merging a blank record leaves this one as it is: an unset record
// (no calls) becomes a copy of what it merges.
bool keeps_blank_merge(const trovi_request_details &totals)
{
	return totals.m_ncalls != 0 || totals.is_blank();
}

// Most processes make no requests: their states are blank, and the
// interval's merges and clears of them change nothing.
template <class S> void add_unless_no_change(S *state, const S &other)
{
	if(other.is_blank() && keeps_blank_merge(state->m_server_totals) &&
	   keeps_blank_merge(state->m_client_totals))
	{
		return;
	}
	state->add(&other);
}

template <class S> void clear_unless_blank(S *state)
{
	if(!state->is_blank())
	{
		state->clear();
	}
}
} // namespace

void trovi_protostate::add(const trovi_protostate *other)
{
	add_unless_no_change(&m_http, other->m_http);
	add_unless_no_change(&m_mysql, other->m_mysql);
	add_unless_no_change(&m_postgres, other->m_postgres);
	add_unless_no_change(&m_mongodb, other->m_mongodb);
}

void trovi_protostate::clear()
{
	clear_unless_blank(&m_http);
	clear_unless_blank(&m_mysql);
	clear_unless_blank(&m_postgres);
	clear_unless_blank(&m_mongodb);
}

void trovi_protostate::set_percentiles(const std::set<double> &percentiles)
{
	m_http.m_percentiles = percentiles;
	m_mysql.m_percentiles = percentiles;
	m_postgres.m_percentiles = percentiles;
	m_mongodb.m_percentiles = percentiles;
}

void trovi_protostate::set_serialize_pctl_data(bool serialize)
{
	m_http.m_serialize_pctl_data = serialize;
	m_mysql.m_serialize_pctl_data = serialize;
	m_postgres.m_serialize_pctl_data = serialize;
	m_mongodb.m_serialize_pctl_data = serialize;
}
