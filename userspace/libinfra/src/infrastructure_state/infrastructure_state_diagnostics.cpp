#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "logging/log_sink.h"
#include "utils/trovi_utils.h"

namespace
{
const log_sink s_log(__FILE__, "");

const uint64_t MEMORY_DUMP_WINDOW_NS = 30000000000ULL;
const char MEMORY_DUMP_PREFIX[] = "MEM DUMP";

void trace(int line, const char *format, const std::string &a, const std::string &b = "")
{
	s_log.log(Poco::Message::PRIO_TRACE, line, format, a.c_str(), b.c_str());
}

void trace_map(const google::protobuf::Map<std::string, std::string> &map)
{
	for(const auto &entry : map)
	{
		trace(__LINE__, "infra_state:    %s:%s", entry.first, entry.second);
	}
}

void trace_links(const google::protobuf::RepeatedPtrField<tavrixproto::congroup_uid> &links)
{
	for(const auto &link : links)
	{
		trace(__LINE__, "infra_state:    <%s,%s>", link.kind(), link.id());
	}
}

// One group's block of the state dump, every line at trace priority.
void trace_group(const tavrixproto::container_group &cg, bool pending)
{
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:  Container group <%s,%s>%s",
	          cg.uid().kind().c_str(), cg.uid().id().c_str(),
	          pending ? " [REMOVAL REQUESTED]" : "");
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Tags:");
	trace_map(cg.tags());
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Int-Tags:");
	trace_map(cg.internal_tags());
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   IP Addresses:");
	for(const auto &ip : cg.ip_addresses())
	{
		trace(__LINE__, "infra_state:    %s", ip);
	}
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Ports:");
	for(const auto &port : cg.ports())
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "infra_state:    %d:%s (target:%d, node:%d, published:%d)",
		          static_cast<int>(port.port()), port.protocol().c_str(),
		          static_cast<int>(port.target_port()), static_cast<int>(port.node_port()),
		          static_cast<int>(port.published_port()));
	}
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Metrics:");
	for(const auto &metric : cg.metrics())
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:    %s:%g",
		          metric.name().c_str(), metric.value());
	}
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Parents:");
	trace_links(cg.parents());
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "infra_state:   Children:");
	trace_links(cg.children());
}

// At most one dump per window of wall-clock time.
struct dump_rate_limit
{
	uint64_t allowance = 1;
	uint64_t window_ns = MEMORY_DUMP_WINDOW_NS;
	uint64_t count = 0;
	uint64_t window_start_ns = 0;

	bool take(uint64_t now)
	{
		if(window_start_ns == 0)
		{
			window_start_ns = now;
		}
		if(now > window_start_ns + window_ns)
		{
			window_start_ns = now;
			count = 0;
		}
		if(allowance == 0 || count >= allowance)
		{
			return false;
		}
		++count;
		return true;
	}
};
} // namespace

void infrastructure_state::print_state() const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
	          "infra_state: INFRASTRUCTURE STATE (size: %ld)",
	          static_cast<long>(m_impl->m_state.size()));
	m_impl->m_state.visit(
	    [this](const tavrixproto::container_group &cg)
	    {
		    const congroup_key key(cg.uid().kind(), cg.uid().id());
		    trace_group(cg, m_pending_removals.find(key) != m_pending_removals.end());
	    });
}

void infrastructure_state::print_changed(const congroup_key &key) const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
	          "infra_state: CHANGED CONTAINER GROUP (state size: %ld)",
	          static_cast<long>(m_impl->m_state.size()));
	const auto guard = m_impl->m_state.get_read(key);
	if(guard)
	{
		trace_group(*guard, m_pending_removals.find(key) != m_pending_removals.end());
	}
}

void infrastructure_state::print_obj(const congroup_key &key) const
{
	if(!s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		return;
	}
	const auto guard = m_impl->m_state.get_read(key);
	if(guard)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "infra_state: %s",
		          guard->DebugString().c_str());
	}
	else
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "infra_state: Couldn't find <%s,%s>",
		          key.first.c_str(), key.second.c_str());
	}
}

void infrastructure_state::dump_memory_info() const
{
	static dump_rate_limit s_limit;
	if(!s_limit.take(trovi_utils::get_current_time_ns()))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s m_orphans size: %ld", MEMORY_DUMP_PREFIX,
	          static_cast<long>(m_orphans.size()));
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s m_state size: %ld", MEMORY_DUMP_PREFIX,
	          static_cast<long>(m_impl->m_state.size()));
	m_impl->m_k8s_store_manager.print_store_status();
	m_impl->m_state.visit(
	    [this](const tavrixproto::container_group &cg)
	    {
		    for(const auto &parent : get_duplicated_link(cg.parents()))
		    {
			    s_log.log(
			        Poco::Message::PRIO_DEBUG, __LINE__,
			        "%s container_group <%s,%s> has parent <%s,%s> duplicated %d times",
			        MEMORY_DUMP_PREFIX, cg.uid().kind().c_str(), cg.uid().id().c_str(),
			        parent.first.first.c_str(), parent.first.second.c_str(),
			        static_cast<int>(parent.second));
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s",
			              cg.DebugString().c_str());
		    }
		    for(const auto &child : get_duplicated_link(cg.children()))
		    {
			    s_log.log(
			        Poco::Message::PRIO_DEBUG, __LINE__,
			        "%s container_group <%s,%s> has child <%s,%s> duplicated %d times",
			        MEMORY_DUMP_PREFIX, cg.uid().kind().c_str(), cg.uid().id().c_str(),
			        child.first.first.c_str(), child.first.second.c_str(),
			        static_cast<int>(child.second));
		    }
	    });
}

void infrastructure_state::print_perf_stats(uint64_t ts)
{
	if(c_perf_print_interval.get_value().count() == 0 || !m_perf_print_timer.due(ts))
	{
		return;
	}
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "perf_print: %s",
		          m_perf.to_json_string().c_str());
	}
	m_perf_print_timer.ran(ts);
}
