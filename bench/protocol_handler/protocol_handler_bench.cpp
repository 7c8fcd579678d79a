// What the protocol handler adds to a message beyond serialising and
// compressing it: each handler figure has a baseline of message_to_buffer
// alone with the same compressor; the difference is the handler's own cost
// (compressor creation, the size line at information, the queue put).
#include "config/type_config.h"
#include "logging/common_logger.h"
#include "protocol/protocol.h"
#include "transmit/protocol_handler.h"

#include "tavrix.pb.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// Size lines are formatted and dropped, as with a logger at information.
void install_logger()
{
	// The logger is global and several benchmarks call this, so only the first call installs it.
	if(g_log)
	{
		return;
	}
	Poco::Logger &logger = Poco::Logger::get("protocol_handler_bench");
	logger.setChannel(Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel()));
	logger.setLevel(Poco::Message::PRIO_INFORMATION);
	g_log = std::make_unique<common_logger>(
	    &logger, nullptr, Poco::Message::PRIO_INFORMATION, Poco::Message::PRIO_FATAL,
	    std::vector<std::string>(), std::vector<std::string>());
}

// The content depends on n alone, so a baseline and its handler counterpart encode identical
// events. Only the time stamp and policy id vary between events, which makes large messages
// compress well.
tavrixproto::policy_events events(int n)
{
	tavrixproto::policy_events msg;
	msg.set_machine_id("00:11:22:33:44:55");
	msg.set_customer_id("customer");
	for(int i = 0; i < n; ++i)
	{
		auto *e = msg.add_events();
		e->set_timestamp_ns(1700000000000000000ULL + i);
		e->set_policy_id(i);
		e->set_container_id("0123456789ab");
	}
	return msg;
}

void baseline(benchmark::State &state, protocol_compression_method method)
{
	const tavrixproto::policy_events msg = events(static_cast<int>(state.range(0)));
	// Fetched once before the loop, so its creation is not part of the baseline.
	std::shared_ptr<protobuf_compressor> compressor = protobuf_compressor_factory::get(method);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(tvagent_protocol::message_to_buffer(
		    1, tavrixproto::POLICY_EVENTS, msg, compressor));
	}
}

void through_handler(benchmark::State &state, bool compression)
{
	install_logger();
	// The switch is shared by the whole program, so its old value is kept and put back at the end.
	// policy_events_entry_gzip does not set it and runs under whatever value is left here.
	const bool saved = protocol_handler::c_compression_enabled.get_value();
	// Set before the handler is built, so it holds whether the handler reads it on construction or
	// on each transmit.
	protocol_handler::c_compression_enabled.set(compression);
	const tavrixproto::policy_events msg = events(static_cast<int>(state.range(0)));
	transmit_queue queue(16);
	protocol_handler handler(queue);
	std::shared_ptr<serialized_buffer> out;
	for(auto _ : state)
	{
		handler.transmit(tavrixproto::POLICY_EVENTS, msg, transmit_queue::DEFAULT_PRIORITY,
		                 1);
		// Takes out what transmit has just queued. Without this the queue, with room for 16, would
		// fill after 16 passes and later ones would measure a full queue.
		queue.get(&out, 0);
	}
	protocol_handler::c_compression_enabled.set(saved);
}

// BENCHMARK registers functions that take the state alone, so this and the next three wrappers fix
// the second argument.
void message_to_buffer_plain(benchmark::State &state)
{
	baseline(state, PROTOCOL_COMPRESSION_NONE);
}

void message_to_buffer_gzip(benchmark::State &state)
{
	baseline(state, PROTOCOL_COMPRESSION_GZIP);
}

void transmit_plain(benchmark::State &state)
{
	through_handler(state, false);
}

void transmit_gzip(benchmark::State &state)
{
	through_handler(state, true);
}

// Enters through the policy-event callback instead of transmit, so its extra cost shows against
// transmit_gzip with the same number of events.
void policy_events_entry_gzip(benchmark::State &state)
{
	install_logger();
	tavrixproto::policy_events msg = events(static_cast<int>(state.range(0)));
	transmit_queue queue(16);
	protocol_handler handler(queue);
	std::shared_ptr<serialized_buffer> out;
	for(auto _ : state)
	{
		handler.security_mgr_policy_events_ready(1, &msg);
		queue.get(&out, 0);
	}
}

// Subtract figures with the same argument, for example message_to_buffer_gzip/100 from
// transmit_gzip/100.
BENCHMARK(message_to_buffer_plain)->Arg(1)->Arg(100);
BENCHMARK(transmit_plain)->Arg(1)->Arg(100);
BENCHMARK(message_to_buffer_gzip)->Arg(1)->Arg(100);
BENCHMARK(transmit_gzip)->Arg(1)->Arg(100);
BENCHMARK(policy_events_entry_gzip)->Arg(1)->Arg(100);
} // namespace

BENCHMARK_MAIN();
