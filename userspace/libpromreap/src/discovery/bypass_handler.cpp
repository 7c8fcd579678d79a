/*
 * Collects results from the scrape pools into a queue of its own and writes them through a private
 * emitter into one raw message, which goes to the callback. handle() drives each round: add()
 * fills the queue, emit() drains it, and the callback runs only if samples were written.
 */
#include "discovery/bypass_handler.h"

#include "discovery/scrape_pool.h"
#include "logging/log_sink.h"
#include "prom_helper.h"
#include "tavrix.pb.h"

namespace
{
log_sink s_log(__FILE__, "promreap");

constexpr unsigned int c_queue_capacity = 1000;
// High enough that the regular limit never holds a bypass target back.
constexpr uint32_t c_bypass_limit = 10000000;
} // namespace

bypass_handler::bypass_handler(const promreap_conf &conf, std::shared_ptr<prom_stats> stats)
    : m_bypass_queue(std::make_shared<prom_emitter::result_queue>(c_queue_capacity)),
      m_stats(std::move(stats)), m_conf(conf)
{
}

void bypass_handler::handle(const std::map<std::string, scrape_pool> &jobs, uint64_t ts)
{
	if(!m_bypass_queue || !m_allow_bypass || !prom_helper::c_allow_bypass.get_value() ||
	   !m_bypass_cb)
	{
		return;
	}
	add(jobs);
	size_t queued = 0;
	for(const auto priority : {prom_emitter::result_queue::HIGH_PRIORITY,
	                           prom_emitter::result_queue::DEFAULT_PRIORITY,
	                           prom_emitter::result_queue::LOW_PRIORITY})
	{
		queued += m_bypass_queue->size(priority);
	}
	if(queued == 0)
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Step 6: Processing bypass targets");
	auto message = std::make_shared<tavrixproto::raw_prometheus_metrics>();
	message->set_timestamp_ns(ts);
	// The index is taken before emit(), so a round that sends nothing still uses one up and the
	// sent indexes may skip numbers.
	message->set_index(m_next_index++);
	if(emit(message).sent > 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Sending limit-bypassed samples through standalone protobuf message");
		m_bypass_cb(message);
	}
}

void bypass_handler::add(const std::map<std::string, scrape_pool> &jobs)
{
	for(const auto &job : jobs)
	{
		job.second.add_to_bypass(m_bypass_queue);
	}
}

prom_emitter::emitter_stats bypass_handler::emit(const message_ptr &message)
{
	if(!m_emitter)
	{
		// Built on first use and then kept, because its cache of targets must outlive one round.
		// The interval function only matters to to_protobuf(), which is not called here.
		m_emitter = std::make_shared<prom_emitter>(
		    m_conf, [] { return 0; }, m_bypass_queue, m_stats);
	}
	uint32_t remaining = c_bypass_limit;
	return m_emitter->emit(message.get(), remaining);
}
