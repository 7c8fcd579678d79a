#include "orchestrators/swarm_poll.h"

#include "cvclient/cvclient.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "tavrix.pb.h"
#include "tracing/tracer_emitter.h"
#include "vxc_internal.pb.h"

#include <cstdint>

namespace
{
log_sink s_log(__FILE__, "");

// Every 10 s while the companion answers, every 300 s after a failure.
constexpr int64_t c_swarm_poll_s = 10;
constexpr int64_t c_swarm_retry_s = 300;
constexpr uint64_t c_ns_per_s = 1000000000ULL;
} // namespace

swarm_poll::swarm_poll(const std::string &root_dir, tavrixproto::metrics *const &sample)
    : m_root_dir(root_dir), m_metrics(sample)
{
}

swarm_poll::~swarm_poll() = default;

void swarm_poll::make_swarm_state()
{
	m_swarm_state.reset(new tavrixproto::swarm_state());
}

void swarm_poll::poll_swarm_state(const tracer_emitter &span)
{
	if(!m_cvclient)
	{
		m_cvclient.reset(new cvclient(m_root_dir));
	}
	{
		tracer_emitter swarm_span("get_swarm_state", span);
		m_swarm_runner.run(
		    [this]()
		    {
			    s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			              "Sending Swarm State Command");
			    m_cvclient->get_swarm_state(
			        [this](bool ok, google::protobuf::Message *result)
			        { on_swarm_state(ok, result); });
		    },
		    tvagent::get_agent_platform()->realtime_ns());
		// Never waits: a reply not yet in is taken by a later flush.
		m_cvclient->process_queue();
	}
	tracer_emitter copy_span("copy_swarm_state", span);
	*m_metrics->mutable_swarm() = *m_swarm_state;
}

void swarm_poll::on_swarm_state(bool ok, google::protobuf::Message *result)
{
	m_metrics->mutable_swarm()->Clear();
	if(!ok)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Swarm state poll failed, setting interval to %llds\n",
		          static_cast<long long>(c_swarm_retry_s));
		m_swarm_runner.interval(c_swarm_retry_s * c_ns_per_s);
		return;
	}
	const auto *reply = static_cast<const vxc_internal::swarm_state_result *>(result);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Received Swarm State: size=%d",
	          static_cast<int>(reply->state().ByteSizeLong()));
	*m_swarm_state = reply->state();
	if(reply->successful())
	{
		if(m_swarm_runner.interval() > c_swarm_poll_s * c_ns_per_s)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Swarm state poll recovered, changing interval back to %llds\n",
			          static_cast<long long>(c_swarm_poll_s));
			m_swarm_runner.interval(c_swarm_poll_s * c_ns_per_s);
		}
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Swarm state poll returned error: %s, changing interval to %llds\n",
	          reply->errstr().c_str(), static_cast<long long>(c_swarm_retry_s));
	m_swarm_runner.interval(c_swarm_retry_s * c_ns_per_s);
}
