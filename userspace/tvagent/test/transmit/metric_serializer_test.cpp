// The serializer base wires a flush queue, the sample handler and the
// transmit queue together; a minimal serializer drains samples through it.

#include "transmit/metric_serializer.h"

#include "log_capture.h"
#include "transmit_fixtures.h"

#include "records/flush_data_message.h"
#include "transmit/protocol_handler.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace
{
// Serialises whatever the flush queue holds when called, then returns.
class draining_serializer : public tvagent::metric_serializer
{
public:
	using metric_serializer::metric_serializer;

	// Runs on the caller's thread. The zero timeout makes get return false on an empty queue,
	// which ends the loop, so samples have to be queued before the call.
	void operator()() override
	{
		std::shared_ptr<flush_data_message> data;
		// One compressor serves the whole drain.
		std::shared_ptr<protobuf_compressor> gzip =
		    protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);
		while(!m_stop && m_input_queue->get(&data, 0))
		{
			std::shared_ptr<tavrixproto::metrics> sample = data->m_metrics;
			std::shared_ptr<serialized_buffer> buffer =
			    m_uncompressed_sample_handler.handle_uncompressed_sample(
			        data->m_ts, sample, data->m_sampling_ratio, gzip);
			// A sample counts as done only if it was converted to a buffer and the output queue
			// accepted it; otherwise it is dropped and the loop goes on.
			if(buffer && m_output_queue->put(buffer, transmit_queue::DEFAULT_PRIORITY))
			{
				++m_done;
			}
		}
	}
	void stop() override { m_stop = true; }
	void drain() const override {}
	uint64_t get_num_serializations_completed() const override { return m_done; }
	void set_metrics_directory(const std::string &) override {}
	std::string get_metrics_directory() const override { return ""; }
	bool get_emit_metrics_to_file() const override { return false; }
	bool get_emit_metrics_to_json_file() const override { return false; }

private:
	std::atomic<bool> m_stop{false};
	uint64_t m_done = 0;
};

TEST(metric_serializer, samples_flow_from_the_flush_queue_to_the_transmit_queue)
{
	tvx_test::log_capture log;
	// The queues and the handler are declared before the serializer that refers to them, so they
	// are destroyed after it.
	tvagent::metric_serializer::flush_queue flush(4);
	transmit_queue out(4);
	protocol_handler handler(out);
	draining_serializer serializer("/", handler, &flush, &out);

	std::atomic<bool> consumer_ready{false};
	for(uint64_t i = 1; i <= 2; ++i)
	{
		auto sample = std::make_shared<tavrixproto::metrics>();
		sample->set_timestamp_ns(i * 1000000000ULL);
		sample->set_machine_id("m");
		// Two samples fit the capacity of 4, so no put is refused. The loop index serves as second
		// and as sampling ratio, which keeps the two apart on the way out.
		ASSERT_TRUE(flush.put(
		    std::make_shared<flush_data_message>(i * 1000000000ULL, &consumer_ready, sample,
		                                         5, 0, 1.5, static_cast<uint32_t>(i), 0),
		    tvagent::metric_serializer::flush_queue::DEFAULT_PRIORITY));
	}
	serializer();

	EXPECT_EQ(2u, serializer.get_num_serializations_completed());
	// Converting a sample through the handler records a loop time, so a nonzero value shows that
	// the real handler was used.
	EXPECT_NE(0u, handler.get_last_loop_ns());
	for(uint64_t i = 1; i <= 2; ++i)
	{
		std::shared_ptr<serialized_buffer> buffer;
		ASSERT_TRUE(out.get(&buffer, 0));
		EXPECT_EQ(tavrixproto::METRICS, buffer->message_type);
		EXPECT_EQ(i * 1000000000ULL, buffer->ts_ns);
		// The sampling ratio given to the flush message comes out as the buffer's sample value, 1
		// and then 2, which also confirms the order.
		EXPECT_EQ(i, buffer->sample_value);
		tavrixproto::metrics sent;
		ASSERT_TRUE(sent.ParseFromString(transmit_test::encoding_of(*buffer)));
		EXPECT_EQ(i * 1000000000ULL, sent.timestamp_ns());
	}
}

} // namespace
