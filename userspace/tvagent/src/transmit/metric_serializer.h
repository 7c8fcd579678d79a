#pragma once

#include "records/flush_queue.h"
#include "transmit/transmit_queue.h"
#include "transmit/uncompressed_sample_handler.h"

#include <cstdint>
#include <memory>
#include <string>

template <typename T> class type_config;

namespace tvagent
{
/**
 * Base of the serializer thread: it takes each flush_data_message from the
 * flush queue, has the sample handler turn the sample into a METRICS buffer
 * and puts the buffer on the transmit queue. The queues and the handler
 * belong to the caller and outlive the serializer.
 */
class metric_serializer
{
public:
	using flush_queue = flush_data_queue;

	/** "metricsfile.location": where copies of what is sent are written; empty for none. */
	static type_config<std::string> c_metrics_dir;

	/** root_dir is the agent's root directory; the base does not keep it. */
	metric_serializer(const std::string &root_dir, uncompressed_sample_handler &sample_handler,
	                  flush_queue *input_queue, transmit_queue *output_queue);
	virtual ~metric_serializer() = default;

	metric_serializer(const metric_serializer &) = delete;
	metric_serializer &operator=(const metric_serializer &) = delete;

	/** The thread body: serialises flush data messages until stopped. */
	virtual void operator()() = 0;
	/** Asks the thread body to return after the message in hand. */
	virtual void stop() = 0;
	/** Waits until every queued flush data message has been serialised. */
	virtual void drain() const = 0;
	/** Flush data messages serialised so far. */
	virtual uint64_t get_num_serializations_completed() const = 0;
	/** Where samples are also written as files; empty for nowhere. */
	virtual void set_metrics_directory(const std::string &dir) = 0;
	virtual std::string get_metrics_directory() const = 0;
	/** Whether samples are written as text files. */
	virtual bool get_emit_metrics_to_file() const = 0;
	/** Whether samples are written as JSON files. */
	virtual bool get_emit_metrics_to_json_file() const = 0;

protected:
	uncompressed_sample_handler &m_uncompressed_sample_handler;
	flush_queue *const m_input_queue;
	transmit_queue *const m_output_queue;
};
} // namespace tvagent
