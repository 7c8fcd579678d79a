#pragma once

#include "security/audit_tap_handler.h"
#include "security/secure_audit_handler.h"
#include "security/secure_netsec_handler.h"
#include "security/secure_profiling_handler.h"
#include "transmit/log_report_handler.h"
#include "transmit/message_transmitter.h"
#include "transmit/metrics_file_emitter.h"
#include "transmit/security_result_handler.h"
#include "transmit/transmit_queue.h"
#include "transmit/uncompressed_sample_handler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

template <typename T> class type_config;

/**
 * The protocol side's entry for every finished message a producer wants
 * sent: picks the collector message type and the compressor, serialises the
 * message into a serialized_buffer, logs a size line and puts the buffer on
 * the transmit queue at a fixed priority. A put never waits: a full priority
 * loses the message, with a log line. The metrics sample and the dirty
 * shutdown report are returned to their callers instead of queued. Messages
 * sent through transmit are also copied into a file when a metrics directory
 * is configured. Every entry point may be called from any thread; messages
 * stay owned by their callers.
 */
class protocol_handler : public uncompressed_sample_handler,
                         public audit_tap_handler,
                         public secure_audit_handler,
                         public secure_profiling_handler,
                         public secure_netsec_handler,
                         public security_result_handler,
                         public log_report_handler,
                         public tvagent::message_transmitter
{
public:
	/** "compression.enabled"; one unit with the compressor factory's default. */
	static type_config<bool> &c_compression_enabled;
	/** "protobuf_print": log the text form of each message. */
	static type_config<bool> c_print_protobuf;
	/** "audit_tap.debug_only": log audit tap batches, never send them. */
	static type_config<bool> c_audit_tap_debug_only;
	/** "secure_audit_streams.debug" */
	static type_config<bool> c_secure_audit_debug_enabled;
	/** "network_topology.debug" */
	static type_config<bool> c_secure_netsec_debug_enabled;
	/** "pelvobaseline.debug" */
	static type_config<bool> c_secure_profiling_debug_enabled;

	/** The queue belongs to the caller and must outlive the handler. */
	explicit protocol_handler(transmit_queue &queue);

	std::shared_ptr<serialized_buffer>
	handle_uncompressed_sample(uint64_t ts_ns, std::shared_ptr<tavrixproto::metrics> &metrics,
	                           uint32_t sample_value,
	                           std::shared_ptr<protobuf_compressor> &compressor) override;
	uint64_t get_last_loop_ns() const override;

	virtual ~protocol_handler() = default;

	void security_mgr_policy_events_ready(uint64_t ts_ns,
	                                      tavrixproto::policy_events *events) override;
	void security_mgr_throttled_events_ready(uint64_t ts_ns,
	                                         tavrixproto::throttled_policy_events *events,
	                                         uint32_t total_count) override;
	void security_mgr_comp_results_ready(uint64_t ts_ns,
	                                     const tavrixproto::comp_results *results) override;

	void audit_tap_data_ready(uint64_t ts_ns, const tap::AuditLog *audit_log) override;
	void secure_audit_data_ready(uint64_t ts_ns, const secure::Audit *audit) override;
	std::shared_ptr<serialized_buffer>
	handle_log_report(uint64_t ts_ns,
	                  const tavrixproto::dirty_shutdown_report &report) override;
	void
	secure_profiling_data_ready(uint64_t ts_ns,
	                            const secure::profiling::fingerprint *fingerprint) override;
	void secure_netsec_data_ready(uint64_t ts_ns,
	                              const secure::K8SCommunicationSummary *summary) override;
	void transmit(tavrixproto::message_type type, const google::protobuf::Message &msg,
	              transmit_queue::item_priority priority, uint64_t ts_ns) override;

	/**
	 * Points the metrics files at root_dir + metricsfile.location (an
	 * absolute location lands under the root too); nothing when the location
	 * is empty. Called once at start-up, before any message.
	 */
	void set_root_dir(const std::string &root_dir);
	/** Where transmit copies its messages; empty for nowhere. */
	std::string get_metrics_directory() const;

	/** How one queueing entry point sends its messages. */
	struct queue_entry
	{
		tavrixproto::message_type type;
		/** Put before the text form when the message is printed. */
		const char *print_prefix;
		/** Gzip always, or as compression.enabled says. */
		bool always_gzip;
		transmit_queue::item_priority priority;
		const char *queue_full_text;
		const char *conversion_failure_text;
	};

private:
	/** Logs the size line of a buffer of payload length len. */
	using size_line = std::function<void(size_t len)>;

	void queue_message(uint64_t ts_ns, const google::protobuf::Message *msg,
	                   const queue_entry &entry, bool print, bool send,
	                   const size_line &log_size);

	std::atomic<uint64_t> m_last_loop_ns;
	transmit_queue &m_queue;
	tvagent::metrics_file_emitter m_metrics_file_emitter;
};
