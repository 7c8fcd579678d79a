#include "infrastructure_state/infrastructure_state.h"

#include "delegation/k8s_delegator.h"
#include "delegation/new_k8s_delegator.h"
#include "logging/log_sink.h"
#include "trovi_exception.h"
#include "uri/uri.h"
#include "utils/trovi_utils.h"

#include <exception>

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t c_override_log_interval_s = 5;
} // namespace

bool infrastructure_state::check_k8s_delegation() const
{
	if(c_k8s_delegation_election.get_value() && !m_delegation_election_failed)
	{
		return m_is_k8s_delegated;
	}
	const bool delegated = check_k8s_delegation_impl();
	m_is_k8s_delegated = delegated;
	return delegated;
}

bool infrastructure_state::check_k8s_delegation_impl() const
{
	const int32_t nodes = c_delegated_node_count.get_value();
	if(m_parameters.companion_delegation)
	{
		if(!subscribed())
		{
			return false;
		}
		if(!m_new_k8s_delegator)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Creating new K8s delegator object ...");
			m_new_k8s_delegator = std::make_unique<new_k8s_delegator>();
		}
		return m_new_k8s_delegator->is_delegated(this, nodes,
		                                         trovi_utils::get_current_time_ns());
	}
	if(m_k8s_url.empty())
	{
		return false;
	}
	if(nodes <= 0)
	{
		static uint64_t s_last_override_log_s = 0;
		const uint64_t now_s = trovi_utils::get_current_time_ns() / 1000000000ULL;
		if(s_last_override_log_s == 0 ||
		   now_s - s_last_override_log_s >= c_override_log_interval_s)
		{
			s_last_override_log_s = now_s;
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "K8s delegator: delegation %s by config override",
			          nodes < 0 ? "forced" : "disabled");
		}
		return nodes < 0;
	}
	try
	{
		if(!m_k8s_delegator)
		{
			// Only the log lines are thinned out: an absent delegator is built at every
			// check.
			static uint64_t s_last_creation_log_s = 0;
			const uint64_t now_s = trovi_utils::get_current_time_ns() / 1000000000ULL;
			bool logged = false;
			if(now_s - s_last_creation_log_s >
			   static_cast<uint64_t>(
			       c_k8s_delegator_node_retry_delay.get_value().count()))
			{
				s_last_creation_log_s = now_s;
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Creating K8s delegator object ...");
				logged = true;
			}
			const uri url(m_k8s_url);
			if(url.get_scheme() == "https")
			{
				init_k8s_ssl(url);
			}
			m_k8s_delegator = std::make_unique<k8s_delegator>(
			    m_inspector, m_k8s_url, nodes, "1.1", m_k8s_ssl, m_k8s_bt);
			if(m_k8s_delegator->connection_error())
			{
				throw trovi_exception("K8s delegator connection error.");
			}
			if(logged)
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Created K8s delegator object, collecting data...");
			}
		}
		m_k8s_delegator->collect_data();
		return m_k8s_delegator->is_delegated(false, false);
	}
	catch(const std::exception &)
	{
		// Dropped, so that the next check starts over.
		m_k8s_delegator.reset();
		return false;
	}
}

void infrastructure_state::set_delegation(
    bool delegated, const google::protobuf::RepeatedPtrField<std::string> &delegated_nodes,
    bool election_failed)
{
	if(!c_k8s_delegation_election.get_value())
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Trying to set delegation to %s, but not allowed",
			          delegated ? "true" : "false");
		}
		return;
	}
	if(election_failed)
	{
		if(!m_delegation_election_failed.exchange(true))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "k8s_deleg: Delegation election failed. Falling back to "
			          "node-name based "
			          "delegation");
		}
		return;
	}
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "k8s_deleg: This node %s delegated",
		          delegated ? "is" : "is not");
	}
	m_is_k8s_delegated = delegated;
	const auto priority = m_delegation_log_count % 10 == 0 ? Poco::Message::PRIO_INFORMATION
	                                                       : Poco::Message::PRIO_DEBUG;
	for(const auto &node : delegated_nodes)
	{
		if(s_log.is_enabled(priority))
		{
			s_log.log(priority, __LINE__, "k8s_deleg: delegated node %s", node.c_str());
		}
	}
	m_delegation_log_count++;
}

void infrastructure_state::reset_k8s_delegator() const
{
	m_k8s_delegator.reset();
}
