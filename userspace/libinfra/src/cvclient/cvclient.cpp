/*
 * Turns each request into a heap record that gRPC knows by its address, and turns completions back
 * into callbacks. The request methods fill a protobuf message and hand it to prepare, which
 * connects if no stub is held, starts the call and files the record in the live set. Polling takes
 * completions off one shared queue, and the record's flags tell which stage the call has reached.
 * A unary call completes once; a stream completes for its start, for each read and for its final
 * status. A record is freed when its call is released or in the destructor.
 */
#include "cvclient/cvclient.h"

#include "config/type_config.h"
#include "cri/cri_settings.h"
#include "grpc/grpc_channel_registry.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "uri/uri.h"
#include "utils/trovi_strings.h"

#include <Poco/File.h>
#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include <algorithm>
#include <cstdint>

namespace
{
log_sink s_log(__FILE__, "");

const char *type_name(vxc_internal::corvell_message_type type)
{
	return vxc_internal::corvell_message_type_Name(type).c_str();
}
} // namespace

type_config<uint32_t> c_cvclient_max_loop_evts(100, "", "cvclient_max_loop_evts", "", "");

// gRPC's own default of 4 MiB refuses the first batch of a large cluster
// for good; a 40,000-pod cluster's batch is tens of megabytes (the tests
// measure one of typical pods: the default takes twice its size).
type_config<uint32_t>
    c_cvclient_max_receive_bytes(128u << 20, "Largest message, in bytes, taken from the companion",
                                 "cvclient_max_receive_bytes", "", "");

const std::string cvclient::default_domain_sock = "/run/corvell.sock";

cvclient::cvclient(const std::string &root)
{
	m_printer.SetSingleLineMode(true);
	// With root /host the socket is /host/run/corvell.sock; with "/" nothing goes in front, which
	// avoids a doubled slash.
	if(root != "/")
	{
		m_domain_sock = root;
	}
	m_domain_sock += default_domain_sock;
}

cvclient::~cvclient()
{
	// gRPC may still hold the contexts of outstanding calls: cancel them, let
	// the queue hand every tag back, and only then free the records.
	for(call_context *ctx : m_live)
	{
		ctx->context.TryCancel();
	}
	m_queue.Shutdown();
	void *tag = nullptr;
	bool ok = false;
	// Next returns false only once the queue is shut down and empty. Until then gRPC may still use
	// a record's context, response and status, so no record may be freed before this loop ends.
	while(m_queue.Next(&tag, &ok))
	{
	}
	for(call_context *ctx : m_live)
	{
		delete ctx;
	}
}

void cvclient::connect()
{
	grpc::ChannelArguments args;
	// gRPC takes the limit as a signed int and reads -1 as "no limit". Without the cap a setting
	// of 4294967295 would turn into -1; with it the limit becomes 2147483647.
	args.SetMaxReceiveMessageSize(static_cast<int>(
	    std::min<uint32_t>(c_cvclient_max_receive_bytes.get_value(), INT32_MAX)));
	m_stub = vxc_internal::Corvell::NewStub(
	    libtrovi::grpc_channel_registry::get_channel("unix:" + m_domain_sock, &args));
}

std::string cvclient::render_request(const google::protobuf::Message &message) const
{
	std::string text;
	const auto *resources =
	    dynamic_cast<const vxc_internal::K8sResourcesStreamRequest *>(&message);
	if(resources != nullptr && resources->has_url())
	{
		// The API server's address may carry a user and password.
		vxc_internal::K8sResourcesStreamRequest shown(*resources);
		// Only the copy is masked: the message about to be sent must keep the full address.
		shown.set_url(uri::hide_credentials(resources->url()));
		m_printer.PrintToString(shown, &text);
		return text;
	}
	m_printer.PrintToString(message, &text);
	return text;
}

void cvclient::prepare(google::protobuf::Message *message, vxc_internal::corvell_message_type type,
                       const response_cb_t &callback)
{
	// The stub is missing before the first call and after a failed completion, so reconnecting
	// happens here, with the socket path and receive limit set at that time.
	if(!m_stub)
	{
		connect();
	}
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Sending message (%d) to corvell: %s", type,
		          render_request(*message).c_str());
	}
	if(!served(type))
	{
		g_logger.log("Unknown message type " + std::to_string(type),
		             trovi_logger::SEV_ERROR);
		return;
	}
	auto ctx = std::make_unique<call_context>();
	ctx->type = type;
	ctx->callback = callback;
	// Decides how next reads this record's completions: several for a stream, a single one for a
	// unary call.
	ctx->streaming = type == vxc_internal::K8S_RESOURCES_STREAM_REQUEST ||
	                 type == vxc_internal::K8S_EVENTS_STREAM_REQUEST;
	if(message->IsInitialized())
	{
		start(*ctx, message);
	}
	else
	{
		// The protobuf runtime aborts the process when gRPC serialises an
		// incomplete message: refuse it and let the poll fail the call.
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "corvell request (%s) lacks required fields: %s", type_name(type),
		          message->InitializationErrorString().c_str());
		ctx->refusal = std::make_unique<grpc::Alarm>();
		// A zero deadline has already passed, so the alarm puts the record's tag on the queue at
		// once and the refused call ends through next like a sent one. No callback therefore runs
		// inside prepare.
		ctx->refusal->Set(&m_queue, gpr_time_0(GPR_CLOCK_MONOTONIC), ctx.get());
	}
	// The live set takes ownership here. The tag may already be on the queue, but the thread that
	// polls is the one running this, so next cannot meet the record before it is filed.
	m_live.insert(ctx.release());
}

// Must accept the same types as the switch in start: a type let through here without a case there
// would leave a record that no completion ever hands back, held until the destructor.
bool cvclient::served(vxc_internal::corvell_message_type type)
{
	switch(type)
	{
	case vxc_internal::PING:
	case vxc_internal::DOCKER_COMMAND:
	case vxc_internal::SWARM_STATE_COMMAND:
	case vxc_internal::K8S_RESOURCES_STREAM_REQUEST:
	case vxc_internal::K8S_EVENTS_STREAM_REQUEST:
	case vxc_internal::SET_K8S_OPTION_COMMAND:
	case vxc_internal::CRI_COMMAND:
		return true;
	default:
		return false;
	}
}

// A unary case starts the call and at once asks for its result with Finish, so its one completion
// finds response and status filled. The response is created as its concrete type, which Finish
// needs, while the record owns it through the base class. All of it lives in the record because
// gRPC writes there after this method has returned.
void cvclient::start(call_context &ctx, google::protobuf::Message *message)
{
	switch(ctx.type)
	{
	case vxc_internal::PING:
	{
		ctx.ping_reader = m_stub->AsyncPerformPing(
		    &ctx.context, *static_cast<vxc_internal::ping *>(message), &m_queue);
		auto *response = new vxc_internal::pong;
		ctx.response.reset(response);
		ctx.ping_reader->Finish(response, &ctx.status, &ctx);
		return;
	}
	case vxc_internal::DOCKER_COMMAND:
	{
		ctx.docker_reader = m_stub->AsyncPerformDockerCommand(
		    &ctx.context, *static_cast<vxc_internal::docker_command *>(message), &m_queue);
		auto *response = new vxc_internal::docker_command_result;
		ctx.response.reset(response);
		ctx.docker_reader->Finish(response, &ctx.status, &ctx);
		return;
	}
	case vxc_internal::SWARM_STATE_COMMAND:
	{
		ctx.swarm_reader = m_stub->AsyncPerformSwarmState(
		    &ctx.context, *static_cast<vxc_internal::swarm_state_command *>(message),
		    &m_queue);
		auto *response = new vxc_internal::swarm_state_result;
		ctx.response.reset(response);
		ctx.swarm_reader->Finish(response, &ctx.status, &ctx);
		return;
	}
	// A stream passes its tag to the call itself, so its first completion only says that the call
	// has started. No read is issued here; next issues the first one then, and the response
	// created below is reused for each message.
	case vxc_internal::K8S_RESOURCES_STREAM_REQUEST:
		ctx.resources_reader = m_stub->AsyncPerformK8sResourcesStream(
		    &ctx.context, *static_cast<vxc_internal::K8sResourcesStreamRequest *>(message),
		    &m_queue, &ctx);
		ctx.response = std::make_unique<vxc_internal::array_congroup_update_event>();
		return;
	case vxc_internal::K8S_EVENTS_STREAM_REQUEST:
		ctx.events_reader = m_stub->AsyncPerformK8sEventsStream(
		    &ctx.context, *static_cast<vxc_internal::k8sEventsStreamRequest *>(message),
		    &m_queue, &ctx);
		ctx.response = std::make_unique<vxc_internal::k8s_user_event>();
		return;
	case vxc_internal::SET_K8S_OPTION_COMMAND:
	{
		ctx.option_reader = m_stub->AsyncPerformSetK8sOption(
		    &ctx.context, *static_cast<vxc_internal::k8s_option_command *>(message),
		    &m_queue);
		auto *response = new vxc_internal::k8s_option_result;
		ctx.response.reset(response);
		ctx.option_reader->Finish(response, &ctx.status, &ctx);
		return;
	}
	case vxc_internal::CRI_COMMAND:
	{
		ctx.cri_reader = m_stub->AsyncPerformCriCommand(
		    &ctx.context, *static_cast<vxc_internal::cri_command *>(message), &m_queue);
		auto *response = new vxc_internal::cri_command_result;
		ctx.response.reset(response);
		ctx.cri_reader->Finish(response, &ctx.status, &ctx);
		return;
	}
	default:
		break;
	}
}

// Expects ctx.status to have been filled by Finish. A stream is meant to stay open, so even an OK
// status is logged as a warning.
void cvclient::report_stream_end(const call_context &ctx)
{
	const grpc::Status &status = ctx.status;
	if(status.ok())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "corvell streaming RPC (%s) returned error: the stream ended",
		          type_name(ctx.type));
		return;
	}
	const std::string cause = trovi_utils::escape_control(status.error_message(), 512);
	// gRPC ends a call with this code when a message exceeds the receive limit, so the warning
	// names the setting that governs it and the running count.
	if(status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
	{
		++m_oversized_messages;
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "corvell streaming RPC (%s) returned error: a message over the receive "
		          "limit of %u bytes (cvclient_max_receive_bytes): %s; %lu refused so far",
		          type_name(ctx.type), c_cvclient_max_receive_bytes.get_value(),
		          cause.c_str(), static_cast<unsigned long>(m_oversized_messages));
		return;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          "corvell streaming RPC (%s) returned error: status %d: %s", type_name(ctx.type),
	          static_cast<int>(status.error_code()), cause.c_str());
}

// The record leaves the live set before it is freed, or the destructor would cancel and delete it
// a second time.
void cvclient::release(call_context *ctx)
{
	m_live.erase(ctx);
	delete ctx;
}

// Polls with a zero deadline, so it does not wait. For a stream that brings batches of 3 and 5
// events and then ends, successive completions return 0 (started), 3, 5, 0 (read failed, status
// asked for) and -1 (status reported).
int32_t cvclient::next()
{
	void *tag = nullptr;
	bool ok = false;
	switch(m_queue.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)))
	{
	case grpc::CompletionQueue::TIMEOUT:
		return -1;
	case grpc::CompletionQueue::SHUTDOWN:
		g_logger.log("corvell process shut down, disconnecting", trovi_logger::SEV_ERROR);
		m_stub.reset();
		m_swarm_request_pending = false;
		return -1;
	case grpc::CompletionQueue::GOT_EVENT:
		break;
	}

	auto *ctx = static_cast<call_context *>(tag);
	// Cleared on success and failure alike, and ahead of the callback, so that the callback may
	// already ask for the next swarm state.
	if(ctx->type == vxc_internal::SWARM_STATE_COMMAND)
	{
		m_swarm_request_pending = false;
	}
	// The completion of Finish: the status is now known. The record is released last, as the
	// report and the callback both use it.
	if(ctx->finishing)
	{
		m_stub.reset();
		report_stream_end(*ctx);
		ctx->callback(false, nullptr);
		release(ctx);
		return -1;
	}
	if(!ok && ctx->streaming && !ctx->refusal)
	{
		// The stream ended or broke: ask for its status, which says why. A
		// read that failed on this side (a batch that does not parse) leaves
		// the call open: cancelled, it ends now, and a status the call has
		// already (the server's, or the receive limit's) stays.
		ctx->finishing = true;
		ctx->context.TryCancel();
		// A stream that was sent has exactly one of the two readers, so without a resources reader
		// it is the events stream.
		if(ctx->resources_reader)
		{
			ctx->resources_reader->Finish(&ctx->status, ctx);
		}
		else
		{
			ctx->events_reader->Finish(&ctx->status, ctx);
		}
		// Not a failure yet: 0 keeps process_queue polling, so the status may be picked up in the
		// same tick.
		return 0;
	}
	// An expired alarm completes with ok set to true, hence the separate test for a refusal. A
	// stream's callback is told of the failure; a unary call ends with the log line alone.
	if(!ok || ctx->refusal)
	{
		m_stub.reset();
		if(ctx->streaming)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "corvell streaming RPC (%s) returned error",
			          type_name(ctx->type));
			ctx->callback(false, nullptr);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "corvell RPC (%s) could not be scheduled successfully",
			          type_name(ctx->type));
		}
		release(ctx);
		return -1;
	}

	int32_t events = 0;
	if(ctx->streaming)
	{
		// Reads do not fill the status. A read that got this far succeeded, so OK is set for the
		// shared code below, which takes the success flag from it.
		ctx->status = grpc::Status::OK;
		if(ctx->type == vxc_internal::K8S_RESOURCES_STREAM_REQUEST)
		{
			auto *batch = static_cast<vxc_internal::array_congroup_update_event *>(
			    ctx->response.get());
			events = batch->events_size();
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "[CvClient] Number of events processed with current tick: %d",
			          events);
			ctx->resources_reader->Read(batch, ctx);
		}
		else
		{
			ctx->events_reader->Read(
			    static_cast<vxc_internal::k8s_user_event *>(ctx->response.get()), ctx);
		}
		// The first completion carries no message, only the news that the call started, so it
		// returns before the callback.
		if(!ctx->stream_connected)
		{
			ctx->stream_connected = true;
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "RPC streaming server connected and ready to send messages.");
			return 0;
		}
	}

	// A unary call that the server answered with an error arrives here with ok true and a failed
	// status. Its callback gets false together with the response object, and the stub is kept.
	if(!ctx->status.ok())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "corvell rpc failed");
	}
	else if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		std::string text;
		m_printer.PrintToString(*ctx->response, &text);
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "Got response from corvell: " + text);
	}
	// The response stays with the record: a unary one is freed right after this call and a
	// stream's is reused, so a callback must copy whatever it wants to keep.
	ctx->callback(ctx->status.ok(), ctx->response.get());
	if(!ctx->streaming)
	{
		release(ctx);
	}
	return events;
}

bool cvclient::process_queue()
{
	const uint32_t budget = c_cvclient_max_loop_evts.get_value();
	// A budget of 0 stops polling altogether: completions stay on the queue.
	if(budget == 0)
	{
		return false;
	}
	uint64_t delivered = 0;
	while(true)
	{
		const int32_t events = next();
		if(events == -1)
		{
			return true;
		}
		// The budget is checked after a batch is delivered, so a tick can overshoot: with 100,
		// batches of 60 and 70 are both handled (130) before it stops. Completions that return 0
		// use up nothing.
		delivered += events;
		if(delivered >= budget)
		{
			return false;
		}
	}
}

void cvclient::cleanup()
{
	Poco::File socket(default_domain_sock);
	if(socket.exists())
	{
		socket.remove(false);
	}
}

void cvclient::ping(int64_t token, const response_cb_t &callback)
{
	vxc_internal::ping request;
	request.set_token(token);
	prepare(&request, vxc_internal::PING, callback);
}

void cvclient::perform_docker_cmd(vxc_internal::container_cmd_type cmd,
                                  const std::string &container_id, const response_cb_t &callback)
{
	vxc_internal::docker_command request;
	request.set_cmd(cmd);
	request.set_container_id(container_id);
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Performing docker command %s",
		          request.DebugString().c_str());
	}
	prepare(&request, vxc_internal::DOCKER_COMMAND, callback);
}

void cvclient::perform_cri_cmd(vxc_internal::container_cmd_type cmd,
                               const std::string &container_id, const response_cb_t &callback)
{
	vxc_internal::cri_command request;
	// The settings are read for each command; an empty socket path is sent as it is.
	request.set_cri_socket_path(c_cri_socket_path->get_value());
	request.set_cmd(cmd);
	request.set_container_id(container_id);
	request.set_timeout_s(c_cri_timeout_s->get_value());
	request.set_initial_backoff_ms(c_cri_initial_backoff_ms->get_value());
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Performing cri command %s",
		          request.DebugString().c_str());
	}
	prepare(&request, vxc_internal::CRI_COMMAND, callback);
}

void cvclient::get_swarm_state(const response_cb_t &callback)
{
	if(m_swarm_request_pending)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Swarm State requested while still pending");
		return;
	}
	// Set before the call starts; next clears it when the completion arrives or the queue reports
	// shutdown. A request turned away above never has its callback run.
	m_swarm_request_pending = true;
	vxc_internal::swarm_state_command request;
	prepare(&request, vxc_internal::SWARM_STATE_COMMAND, callback);
}

void cvclient::set_k8s_option(const std::string &key, const std::string &value,
                              const response_cb_t &callback)
{
	vxc_internal::k8s_option_command request;
	request.set_key(key);
	request.set_value(value);
	prepare(&request, vxc_internal::SET_K8S_OPTION_COMMAND, callback);
}

void cvclient::get_k8s_resources(vxc_internal::K8sResourcesStreamRequest request,
                                 const response_cb_t &callback)
{
	prepare(&request, vxc_internal::K8S_RESOURCES_STREAM_REQUEST, callback);
}

void cvclient::get_k8s_events(vxc_internal::k8sEventsStreamRequest request,
                              const response_cb_t &callback)
{
	prepare(&request, vxc_internal::K8S_EVENTS_STREAM_REQUEST, callback);
}
