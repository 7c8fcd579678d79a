#pragma once

#include "vxc_internal.grpc.pb.h"

#include <google/protobuf/text_format.h>
#include <grpcpp/alarm.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/status.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

template <typename T> class type_config;

/** Event budget of one process_queue tick, counted in container-group update events. */
extern type_config<uint32_t> c_cvclient_max_loop_evts;
/** The largest message taken from the companion, in bytes; read at each connect. */
extern type_config<uint32_t> c_cvclient_max_receive_bytes;

/**
 * Asynchronous client of the companion program's Corvell service over its
 * Unix socket. Calls start on the client's own completion queue and never
 * block; the owner polls with process_queue on one thread, and every reply
 * or streamed message reaches the call's callback inside that poll. A
 * failed completion drops the stub; the next call reconnects through the
 * channel registry. Not thread-safe: one thread starts calls and polls.
 */
class cvclient
{
public:
	/** Success flag and the call's response object, owned by the client. */
	using response_cb_t =
	    std::function<void(bool successful, google::protobuf::Message *response)>;

	/** The companion's socket below the root directory. */
	static const std::string default_domain_sock;

	/** root: directory the socket lies under; "/" and "" both mean none. */
	explicit cvclient(const std::string &root);
	/** Cancels outstanding calls and frees their records; no callback runs. */
	virtual ~cvclient();
	cvclient(const cvclient &) = delete;
	cvclient &operator=(const cvclient &) = delete;

	/** Takes effect at the next connect. */
	void set_domain_sock(const std::string &path) { m_domain_sock = path; }
	/** A fresh stub over the registry's channel of "unix:" and the socket path. */
	void connect();
	/**
	 * Starts one call of the given type; message must be of that type's
	 * request class and may be destroyed once this returns. An unserved type
	 * is logged and starts nothing: its callback never runs. A request
	 * lacking a required field is logged and not sent; the next poll reports
	 * it as a failed completion (a stream's callback gets false).
	 */
	void prepare(google::protobuf::Message *message, vxc_internal::corvell_message_type type,
	             const response_cb_t &callback);
	/**
	 * Handles at most one ready completion: the update events of a delivered
	 * resources batch, 0 for any other, -1 when nothing was ready, the queue
	 * is shut down or the completion failed. A stream's failed read asks for
	 * the stream's status (0); that status ends the stream with a warning
	 * saying why, the callback's false and -1.
	 */
	int32_t next();
	/** Calls next until -1 (true) or until the event budget is used up (false). */
	bool process_queue();
	/** Removes a file at default_domain_sock itself (no root in front). */
	static void cleanup();

	void ping(int64_t token, const response_cb_t &callback);
	void perform_docker_cmd(vxc_internal::container_cmd_type cmd,
	                        const std::string &container_id, const response_cb_t &callback);
	/** Socket path, time-out and first back-off come from the cri settings. */
	void perform_cri_cmd(vxc_internal::container_cmd_type cmd, const std::string &container_id,
	                     const response_cb_t &callback);
	/** Refused with a warning while an earlier request awaits its completion. */
	void get_swarm_state(const response_cb_t &callback);
	void set_k8s_option(const std::string &key, const std::string &value,
	                    const response_cb_t &callback);
	void get_k8s_resources(vxc_internal::K8sResourcesStreamRequest request,
	                       const response_cb_t &callback);
	void get_k8s_events(vxc_internal::k8sEventsStreamRequest request,
	                    const response_cb_t &callback);

	/** The record of one outstanding call; its address tags every queue operation of the call.
	 */
	struct call_context
	{
		vxc_internal::corvell_message_type type;
		std::unique_ptr<google::protobuf::Message> response;
		response_cb_t callback;
		bool streaming = false;
		bool stream_connected = false;
		// The stream's last read failed and its status was asked for.
		bool finishing = false;
		grpc::ClientContext context;
		grpc::Status status;
		std::unique_ptr<grpc::ClientAsyncResponseReader<vxc_internal::pong>> ping_reader;
		std::unique_ptr<
		    grpc::ClientAsyncResponseReader<vxc_internal::docker_command_result>>
		    docker_reader;
		std::unique_ptr<grpc::ClientAsyncResponseReader<vxc_internal::cri_command_result>>
		    cri_reader;
		std::unique_ptr<grpc::ClientAsyncResponseReader<vxc_internal::swarm_state_result>>
		    swarm_reader;
		std::unique_ptr<grpc::ClientAsyncReader<vxc_internal::array_congroup_update_event>>
		    resources_reader;
		std::unique_ptr<grpc::ClientAsyncReader<vxc_internal::k8s_user_event>>
		    events_reader;
		std::unique_ptr<grpc::ClientAsyncResponseReader<vxc_internal::k8s_option_result>>
		    option_reader;
		// Set instead of a reader when the request cannot be sent: its
		// completion, whatever its ok flag, counts as a failed one.
		std::unique_ptr<grpc::Alarm> refusal;
	};

	/** The socket path the next connect uses. */
	const std::string &domain_sock() const { return m_domain_sock; }
	/** Whether a stub is held (false until the first call and after a failed completion). */
	bool connected() const { return m_stub != nullptr; }
	/** Streams that ended on a message over c_cvclient_max_receive_bytes. */
	uint64_t oversized_messages() const { return m_oversized_messages; }

private:
	/** Starts the call of ctx's served type on the stub. */
	void start(call_context &ctx, google::protobuf::Message *message);
	/** Whether type is one of the calls the client serves. */
	static bool served(vxc_internal::corvell_message_type type);
	/** The request as the debug line shows it, credentials of its URL masked. */
	std::string render_request(const google::protobuf::Message &message) const;
	void release(call_context *ctx);
	/** The warning that ends a stream, with its status: the cause and, over the limit, the
	 * size. */
	void report_stream_end(const call_context &ctx);

	std::unique_ptr<vxc_internal::Corvell::Stub> m_stub;
	grpc::CompletionQueue m_queue;
	google::protobuf::TextFormat::Printer m_printer;
	std::string m_domain_sock;
	bool m_swarm_request_pending = false;
	uint64_t m_oversized_messages = 0;
	// Every record not yet released, so the destructor can cancel and free them.
	std::unordered_set<call_context *> m_live;
};
