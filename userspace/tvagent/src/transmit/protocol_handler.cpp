#include "transmit/protocol_handler.h"

#include "config/type_config.h"
#include "logging/log_sink.h"
#include "transmit/message_printing.h"
#include "transmit/metric_serializer.h"
#include "utils/trovi_utils.h"

#include "profiling.pb.h"
#include "secure.pb.h"
#include "tap.pb.h"
#include "tavrix.pb.h"

namespace
{
log_sink s_log(__FILE__, "");

using entry = protocol_handler::queue_entry;

const char *const QUEUE_FULL = "Queue full, discarding sample";
const char *const NULL_CONVERTING = "NULL converting message to buffer";

const entry POLICY_EVENTS = {tavrixproto::POLICY_EVENTS,       "Security Events:", false,
                             transmit_queue::DEFAULT_PRIORITY, QUEUE_FULL,         NULL_CONVERTING};
const entry THROTTLED_POLICY_EVENTS = {tavrixproto::THROTTLED_POLICY_EVENTS,
                                       "Throttled Security Events:",
                                       false,
                                       transmit_queue::LOW_PRIORITY,
                                       QUEUE_FULL,
                                       NULL_CONVERTING};
const entry COMP_RESULTS = {tavrixproto::COMP_RESULTS,
                            "Compliance Results:",
                            false,
                            transmit_queue::LOW_PRIORITY,
                            QUEUE_FULL,
                            NULL_CONVERTING};
const entry AUDIT_TAP = {tavrixproto::AUDIT_TAP,
                         "Audit tap data:",
                         true,
                         transmit_queue::DEFAULT_PRIORITY,
                         QUEUE_FULL,
                         "NULL converting audit_tap message to buffer"};
const entry SECURE_AUDIT = {tavrixproto::SECURE_AUDIT,
                            "Secure Audit data:",
                            true,
                            transmit_queue::DEFAULT_PRIORITY,
                            QUEUE_FULL,
                            "NULL converting secure_audit message to buffer"};
const entry SECURE_PROFILING = {tavrixproto::SECURE_PROFILING_FINGERPRINT,
                                "Secure Profiling Fingerprint data:",
                                true,
                                transmit_queue::DEFAULT_PRIORITY,
                                "Queue full, discarding secure profiling fingerprint sample",
                                "NULL converting secure_profiling_fingerprint message to buffer"};
const entry SECURE_NETSEC = {tavrixproto::SECURE_NETSEC_SUMMARY,
                             "Secure Network Communication data:",
                             true,
                             transmit_queue::DEFAULT_PRIORITY,
                             "Queue full, discarding secure network communication sample",
                             "NULL converting secure_netsec_communication message to buffer"};

bool is_valid_priority(transmit_queue::item_priority priority)
{
	return priority == transmit_queue::HIGH_PRIORITY ||
	       priority == transmit_queue::DEFAULT_PRIORITY ||
	       priority == transmit_queue::LOW_PRIORITY;
}

std::shared_ptr<protobuf_compressor> compressor_for(const entry &e)
{
	return e.always_gzip ? protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP)
	                     : protobuf_compressor_factory::get_default_compressor();
}

void print_message(const char *prefix, const google::protobuf::Message &msg)
{
	if(!s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          std::string(prefix) +
	              message_printing::text(msg, message_printing::audience::log));
}

// root + location, with an absolute location placed under the root as well.
std::string under_root(const std::string &root, const std::string &location)
{
	const size_t start = location.find_first_not_of('/');
	const std::string relative = start == std::string::npos ? "" : location.substr(start);
	if(root.empty())
	{
		return location;
	}
	return root.back() == '/' ? root + relative : root + "/" + relative;
}
} // namespace

type_config<bool> &protocol_handler::c_compression_enabled = ::c_compression_enabled;

type_config<bool>
    protocol_handler::c_print_protobuf(false, "set to true to print the protobuf with each flush",
                                       "protobuf_print", "", "");

type_config<bool> protocol_handler::c_audit_tap_debug_only(
    true, "set to true to only log audit tap, but not emit", "audit_tap", "debug_only", "");

type_config<bool> protocol_handler::c_secure_audit_debug_enabled(
    false, "set to true to log secure audit protobufs", "secure_audit_streams", "debug", "");

type_config<bool> protocol_handler::c_secure_netsec_debug_enabled(
    false, "set to true to log secure netsec protobufs", "network_topology", "debug", "");

type_config<bool> protocol_handler::c_secure_profiling_debug_enabled(
    false, "set to true to log secure profiling protobufs", "pelvobaseline", "debug", "");

protocol_handler::protocol_handler(transmit_queue &queue) : m_last_loop_ns(0), m_queue(queue) {}

void protocol_handler::set_root_dir(const std::string &root_dir)
{
	const std::string &location = tvagent::metric_serializer::c_metrics_dir.get_value();
	if(location.empty())
	{
		return;
	}
	m_metrics_file_emitter.set_metrics_directory(under_root(root_dir, location));
}

std::string protocol_handler::get_metrics_directory() const
{
	return m_metrics_file_emitter.get_metrics_directory();
}

uint64_t protocol_handler::get_last_loop_ns() const
{
	return m_last_loop_ns.load();
}

std::shared_ptr<serialized_buffer> protocol_handler::handle_uncompressed_sample(
    uint64_t ts_ns, std::shared_ptr<tavrixproto::metrics> &metrics, uint32_t sample_value,
    std::shared_ptr<protobuf_compressor> &compressor)
{
	// Stored before anything can fail: the watchdog reads it as a liveness sign.
	m_last_loop_ns.store(trovi_utils::get_current_time_ns());
	if(!metrics)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "NULL metrics sample");
		return nullptr;
	}
	if(c_print_protobuf.get_value() && s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          message_printing::text(*metrics, message_printing::audience::log));
	}
	std::shared_ptr<serialized_buffer> buffer =
	    tvagent_protocol::message_to_buffer(ts_ns, tavrixproto::METRICS, *metrics, compressor);
	if(buffer)
	{
		buffer->sample_value = sample_value;
	}
	return buffer;
}

std::shared_ptr<serialized_buffer>
protocol_handler::handle_log_report(uint64_t ts_ns,
                                    const tavrixproto::dirty_shutdown_report &report)
{
	std::shared_ptr<protobuf_compressor> compressor =
	    protobuf_compressor_factory::get_default_compressor();
	std::shared_ptr<serialized_buffer> buffer = tvagent_protocol::message_to_buffer(
	    ts_ns, tavrixproto::DIRTY_SHUTDOWN_REPORT, report, compressor);
	if(!buffer)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, NULL_CONVERTING);
	}
	return buffer;
}

void protocol_handler::security_mgr_policy_events_ready(uint64_t ts_ns,
                                                        tavrixproto::policy_events *events)
{
	queue_message(ts_ns, events, POLICY_EVENTS, c_print_protobuf.get_value(), true,
	              [events](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "sec_evts len=%zu, ne=%d", len, events->events_size());
	              });
}

void protocol_handler::security_mgr_throttled_events_ready(
    uint64_t ts_ns, tavrixproto::throttled_policy_events *events, uint32_t total_count)
{
	queue_message(ts_ns, events, THROTTLED_POLICY_EVENTS, c_print_protobuf.get_value(), true,
	              [events, total_count](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "sec_evts len=%zu, nte=%d, tcount=%u", len,
		                        events->events_size(), total_count);
	              });
}

void protocol_handler::security_mgr_comp_results_ready(uint64_t ts_ns,
                                                       const tavrixproto::comp_results *results)
{
	queue_message(ts_ns, results, COMP_RESULTS, c_print_protobuf.get_value(), true,
	              [results](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "sec_comp_results len=%zu, ne=%d", len,
		                        results->results_size());
	              });
}

void protocol_handler::audit_tap_data_ready(uint64_t ts_ns, const tap::AuditLog *audit_log)
{
	// Batches carry process environments: only an explicit request prints them.
	const bool debug_only = c_audit_tap_debug_only.get_value();
	queue_message(ts_ns, audit_log, AUDIT_TAP, c_print_protobuf.get_value(), !debug_only,
	              [audit_log](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "audit_tap len=%zu, np=%d, pe=%d, c=%d, e=%d", len,
		                        audit_log->newprocessevents_size(),
		                        audit_log->processexitevents_size(),
		                        audit_log->connectionevents_size(),
		                        audit_log->environmentvariables_size());
	              });
}

void protocol_handler::secure_audit_data_ready(uint64_t ts_ns, const secure::Audit *audit)
{
	queue_message(ts_ns, audit, SECURE_AUDIT, c_secure_audit_debug_enabled.get_value(), true,
	              [audit](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "secure_audit len=%zu, conn=%d, cmd=%d, ke=%d, file=%d",
		                        len, audit->connections_size(),
		                        audit->executed_commands_size(), audit->k8s_audits_size(),
		                        audit->file_accesses_size());
	              });
}

void protocol_handler::secure_profiling_data_ready(
    uint64_t ts_ns, const secure::profiling::fingerprint *fingerprint)
{
	queue_message(ts_ns, fingerprint, SECURE_PROFILING,
	              c_secure_profiling_debug_enabled.get_value(), true,
	              [fingerprint](size_t len)
	              {
		              s_log.log(
		                  Poco::Message::PRIO_INFORMATION, __LINE__,
		                  "secure_profiling_fingerprint len=%zu, progs=%d, container=%d",
		                  len, fingerprint->progs_size(), fingerprint->container_size());
	              });
}

void protocol_handler::secure_netsec_data_ready(uint64_t ts_ns,
                                                const secure::K8SCommunicationSummary *summary)
{
	queue_message(ts_ns, summary, SECURE_NETSEC, c_secure_netsec_debug_enabled.get_value(),
	              true,
	              [](size_t len)
	              {
		              s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                        "secure_netsec_communication len=%zu", len);
	              });
}

void protocol_handler::transmit(tavrixproto::message_type type,
                                const google::protobuf::Message &msg,
                                transmit_queue::item_priority priority, uint64_t ts_ns)
{
	if(!is_valid_priority(priority))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Invalid queue priority %d, discarding message %d",
		          static_cast<int>(priority), static_cast<int>(type));
		return;
	}
	std::shared_ptr<protobuf_compressor> compressor =
	    protobuf_compressor_factory::get_default_compressor();
	if(ts_ns == 0)
	{
		ts_ns = trovi_utils::get_current_time_ns();
	}
	std::shared_ptr<serialized_buffer> buffer = tvagent_protocol::message_to_buffer(
	    ts_ns, static_cast<uint8_t>(type & 0xff), msg, compressor);
	if(!buffer)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "NULL converting message to item");
		return;
	}
	if(!m_queue.put(std::move(buffer), priority))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Queue is full, discarding message %d", static_cast<int>(type));
		return;
	}
	if(!tvagent::metric_serializer::c_metrics_dir.get_value().empty())
	{
		m_metrics_file_emitter.emit_message_to_file(msg);
	}
}

void protocol_handler::queue_message(uint64_t ts_ns, const google::protobuf::Message *msg,
                                     const queue_entry &entry, bool print, bool send,
                                     const size_line &log_size)
{
	if(msg == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s", entry.conversion_failure_text);
		return;
	}
	if(print)
	{
		print_message(entry.print_prefix, *msg);
	}
	std::shared_ptr<protobuf_compressor> compressor = compressor_for(entry);
	std::shared_ptr<serialized_buffer> buffer =
	    tvagent_protocol::message_to_buffer(ts_ns, entry.type, *msg, compressor);
	if(!buffer)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s", entry.conversion_failure_text);
		return;
	}
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		log_size(buffer->buffer.size());
	}
	if(send && !m_queue.put(std::move(buffer), entry.priority))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s", entry.queue_full_text);
	}
}
