/*
 * Checks the generated gRPC services from both sides over a Unix socket. all_methods() is the
 * shared table: each method_case holds a path, whether the reply is streamed, and a function that
 * makes the call with a valid request. The tests compare that table with the descriptors, send its
 * calls to a catch-all server that records the paths, and send them to the bare generated
 * services. Two further tests cover an absent server and the stub's async accessor. Handlers must
 * outlive the server, so tests declare them before the socket_server.
 */
#include "companion_requests.h"
#include "test_files.h"
#include "vxc_internal.grpc.pb.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using channel_ptr = std::shared_ptr<grpc::Channel>;

// Each call carries a deadline only so that a broken server cannot hang the test.
void bound(grpc::ClientContext &ctx)
{
	// The deadline is a point in time, not a duration, so it has to be computed anew for each
	// context.
	ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
}

// Takes the stub method as a member pointer, from which the stub, request and response types are
// all deduced. The response is dropped, since the callers look only at the status.
template <typename stub_t, typename req_t, typename resp_t>
grpc::Status unary(const channel_ptr &ch,
                   grpc::Status (stub_t::*call)(grpc::ClientContext *, const req_t &, resp_t *),
                   const req_t &req)
{
	auto stub = std::make_unique<stub_t>(ch);
	// A client context serves exactly one call and cannot be reused, hence a new one here each
	// time.
	grpc::ClientContext ctx;
	bound(ctx);
	resp_t resp;
	return (stub.get()->*call)(&ctx, req, &resp);
}

// One row for each service method. The call is wrapped in a function so that unary and streaming
// methods with different message types can be run by the same loop.
struct method_case
{
	std::string path;
	bool streams;
	// Makes the call over the channel; sets messages to the streamed count.
	std::function<grpc::Status(const channel_ptr &, int &messages)> call;
};

// Drains the stream before asking for its status. Read() returns false both at a normal end and on
// an error, so only Finish() tells the two apart. The count is added to messages, which the caller
// must have set to zero.
template <typename resp_t, typename reader_t>
grpc::Status read_all(std::unique_ptr<reader_t> reader, int &messages)
{
	resp_t m;
	while(reader->Read(&m))
	{
		messages++;
	}
	return reader->Finish();
}

// The calendar is the only thing comp_start requires, and an empty one will do. Like the other
// builders here, this fills the required fields so that the server can parse the request and reach
// the service method.
vxc_internal::comp_start complete_comp_start()
{
	vxc_internal::comp_start r;
	r.mutable_calendar();
	return r;
}

vxc_internal::comp_get_future_runs complete_future_runs()
{
	vxc_internal::comp_get_future_runs r;
	r.mutable_task()->set_id(1);
	r.mutable_task()->set_name("n");
	r.mutable_task()->set_mod_name("m");
	r.set_start("s");
	// Zero still has to be set explicitly, because the required-field check asks for presence and
	// not for a value.
	r.set_num_runs(0);
	return r;
}

vxc_internal::lease_pool_init complete_lease_init()
{
	vxc_internal::lease_pool_init r;
	r.set_id("i");
	r.set_lease_name("l");
	r.set_lease_num(1);
	*r.mutable_cmd() = tvx_test::complete_resources_request();
	return r;
}

vxc_internal::ping complete_ping()
{
	vxc_internal::ping r;
	r.set_token(1);
	return r;
}

vxc_internal::docker_command complete_docker()
{
	vxc_internal::docker_command r;
	r.set_cmd(vxc_internal::PAUSE);
	return r;
}

vxc_internal::cri_command complete_cri()
{
	vxc_internal::cri_command r;
	r.set_cmd(vxc_internal::KILL);
	r.set_cri_socket_path("/run/x.sock");
	return r;
}

vxc_internal::k8s_option_command complete_option()
{
	vxc_internal::k8s_option_command r;
	r.set_key("events");
	r.set_value("start");
	return r;
}

vxc_internal::k8s_audit_server_start complete_audit_start()
{
	vxc_internal::k8s_audit_server_start r;
	r.set_url("a");
	r.set_port(1);
	r.set_tls_enabled(false);
	return r;
}

// Builds the path from the same tokens that select the stub method: UNARY(Corvell, PerformPing,
// ...) gives "/vxc_internal.Corvell/PerformPing". The request expression is evaluated inside the
// lambda, anew for each call.
#define UNARY(service, method, request)                                                            \
	method_case                                                                                \
	{                                                                                          \
		"/vxc_internal." #service "/" #method, false, [](const channel_ptr &ch, int &) {   \
			return unary(ch, &vxc_internal::service::Stub::method, request);           \
		}                                                                                  \
	}
// The stub and the context are declared before the reader is made and so outlive it; read_all()
// takes ownership of the reader and finishes the stream before they go away.
#define STREAM(service, method, request, message)                                                  \
	method_case                                                                                \
	{                                                                                          \
		"/vxc_internal." #service "/" #method, true,                                       \
		    [](const channel_ptr &ch, int &messages)                                       \
		{                                                                                  \
			vxc_internal::service::Stub stub(ch);                                      \
			grpc::ClientContext ctx;                                                   \
			bound(ctx);                                                                \
			return read_all<message>(stub.method(&ctx, request), messages);            \
		}                                                                                  \
	}

// Every method of the four services, in declaration order.
std::vector<method_case> all_methods()
{
	// The order matters: two tests compare the paths as sequences, so a method added to the schema
	// needs its row at the matching place.
	return {
	    UNARY(Corvell, PerformDockerCommand, complete_docker()),
	    UNARY(Corvell, PerformCriCommand, complete_cri()),
	    UNARY(Corvell, PerformPing, complete_ping()),
	    UNARY(Corvell, PerformSwarmState, vxc_internal::swarm_state_command()),
	    STREAM(Corvell, PerformK8sEventsStream, vxc_internal::k8sEventsStreamRequest(),
	           vxc_internal::k8s_user_event),
	    STREAM(Corvell, PerformK8sResourcesStream, tvx_test::complete_resources_request(),
	           vxc_internal::array_congroup_update_event),
	    UNARY(Corvell, PerformSetK8sOption, complete_option()),
	    STREAM(ComplianceModuleMgr, Start, complete_comp_start(),
	           vxc_internal::comp_task_event),
	    UNARY(ComplianceModuleMgr, Stop, vxc_internal::comp_stop()),
	    UNARY(ComplianceModuleMgr, GetFutureRuns, complete_future_runs()),
	    UNARY(ComplianceModuleMgr, RunTasks, tavrixproto::comp_run()),
	    STREAM(K8sAudit, Start, complete_audit_start(), vxc_internal::k8s_audit_event),
	    UNARY(K8sAudit, Stop, vxc_internal::k8s_audit_server_stop()),
	    UNARY(LeasePoolManager, Init, complete_lease_init()),
	    STREAM(LeasePoolManager, WaitLease, vxc_internal::lease_pool_null(),
	           vxc_internal::lease_pool_wait_result),
	    UNARY(LeasePoolManager, Release, vxc_internal::lease_pool_null()),
	    STREAM(LeasePoolManager, GetNodesWithLease, vxc_internal::lease_pool_null(),
	           vxc_internal::lease_nodes),
	};
}

// Answers every call, whatever its path, with FAILED_PRECONDITION and keeps the path.
class path_recorder : public grpc::CallbackGenericService
{
public:
	// gRPC may call this from its own threads, so the list is guarded by the mutex. The lock is
	// released before the reactor is created, as that already starts the reply.
	grpc::ServerGenericBidiReactor *
	CreateReactor(grpc::GenericCallbackServerContext *ctx) override
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_paths.push_back(ctx->method());
		}
		class refuse : public grpc::ServerGenericBidiReactor
		{
		public:
			refuse()
			{
				// Finishing in the constructor ends the call without reading the request, so no
				// message type has to be known.
				Finish(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "seen"));
			}
			// OnDone() is the last callback gRPC makes on a reactor, which makes it the place
			// where the object can free itself.
			void OnDone() override { delete this; }
		};
		return new refuse;
	}
	// Returns a copy made under the lock, so the caller can compare it while the server is still
	// running.
	std::vector<std::string> paths()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_paths;
	}

private:
	std::mutex m_mutex;
	std::vector<std::string> m_paths;
};

// A server on a Unix socket in a fresh temporary directory.
class socket_server
{
public:
	// The callback registers the services and runs once, after the port is added and before the
	// server starts. It is not kept, so it may capture locals by reference.
	explicit socket_server(const std::function<void(grpc::ServerBuilder &)> &add)
	    : m_dir("cvsvc"), m_target("unix:" + m_dir.path() + "/s.sock")
	{
		grpc::ServerBuilder builder;
		builder.AddListeningPort(m_target, grpc::InsecureServerCredentials());
		add(builder);
		m_server = builder.BuildAndStart();
	}
	~socket_server() { m_server->Shutdown(); }
	channel_ptr channel() const
	{
		return grpc::CreateChannel(m_target, grpc::InsecureChannelCredentials());
	}
	// BuildAndStart() returns null when the server cannot start; the tests assert this before they
	// open a channel.
	bool started() const { return m_server != nullptr; }

private:
	// Members are initialised in declaration order, and m_target is built from m_dir, so the
	// directory has to come first. In reverse order the server goes away before the directory
	// object.
	tvx_test::temp_dir m_dir;
	std::string m_target;
	std::unique_ptr<grpc::Server> m_server;
};
} // namespace

// Compares names, order and streaming kind in one step. A method that is missing, extra, moved or
// switched between unary and streaming makes the two lists differ.
TEST(companion_services, descriptor_paths_and_kinds)
{
	const google::protobuf::FileDescriptor *file = vxc_internal::ping::descriptor()->file();
	std::vector<std::pair<std::string, bool>> declared;
	for(int s = 0; s < file->service_count(); s++)
	{
		const google::protobuf::ServiceDescriptor *service = file->service(s);
		for(int m = 0; m < service->method_count(); m++)
		{
			const google::protobuf::MethodDescriptor *method = service->method(m);
			// The table has only one flag, for streamed replies, so streamed requests are ruled
			// out separately here.
			EXPECT_FALSE(method->client_streaming()) << method->full_name();
			declared.emplace_back("/" + service->full_name() + "/" + method->name(),
			                      method->server_streaming());
		}
	}
	std::vector<std::pair<std::string, bool>> expected;
	for(const method_case &c : all_methods())
	{
		expected.emplace_back(c.path, c.streams);
	}
	EXPECT_EQ(expected, declared);
}

// The descriptor test reads the schema, while this one looks at what the stubs really send. The
// unusual status shows that the answer came from the recorder and not from a failed connection.
TEST(companion_services, stubs_call_the_exact_paths)
{
	path_recorder recorder;
	socket_server server([&](grpc::ServerBuilder &b)
	                     { b.RegisterCallbackGenericService(&recorder); });
	ASSERT_TRUE(server.started());
	const std::vector<method_case> methods = all_methods();
	std::vector<std::string> expected;
	for(const method_case &c : methods)
	{
		int messages = 0;
		grpc::Status status = c.call(server.channel(), messages);
		EXPECT_EQ(grpc::StatusCode::FAILED_PRECONDITION, status.error_code()) << c.path;
		expected.push_back(c.path);
	}
	// The calls run one after another and each waits for its status, so the recorded order is the
	// calling order.
	EXPECT_EQ(expected, recorder.paths());
}

// The generated base classes answer every method that is not overridden with UNIMPLEMENTED. The
// requests must be complete for this, since a parse failure on the server would end the call with
// another status.
TEST(companion_services, bare_services_answer_unimplemented)
{
	vxc_internal::Corvell::Service corvell;
	vxc_internal::ComplianceModuleMgr::Service compliance;
	vxc_internal::K8sAudit::Service audit;
	vxc_internal::LeasePoolManager::Service lease;
	socket_server server(
	    [&](grpc::ServerBuilder &b)
	    {
		    b.RegisterService(&corvell);
		    b.RegisterService(&compliance);
		    b.RegisterService(&audit);
		    b.RegisterService(&lease);
	    });
	ASSERT_TRUE(server.started());
	for(const method_case &c : all_methods())
	{
		int messages = 0;
		grpc::Status status = c.call(server.channel(), messages);
		EXPECT_EQ(grpc::StatusCode::UNIMPLEMENTED, status.error_code()) << c.path;
		EXPECT_EQ("", status.error_message()) << c.path;
		EXPECT_EQ(0, messages) << c.path;
	}
}

// Without wait-for-ready, the default, a call on a channel that cannot connect fails at once
// instead of waiting for its deadline.
TEST(companion_services, socket_nobody_serves_is_unavailable)
{
	tvx_test::temp_dir dir("cvsvc");
	channel_ptr ch = grpc::CreateChannel("unix:" + dir.path() + "/none.sock",
	                                     grpc::InsecureChannelCredentials());
	grpc::Status status = unary(ch, &vxc_internal::Corvell::Stub::PerformPing, complete_ping());
	EXPECT_EQ(grpc::StatusCode::UNAVAILABLE, status.error_code());
}

// No call is made, and a channel connects only when needed, so the path does not have to exist.
// Both accessors must return the same object, which keeps callers of either name working.
TEST(companion_services, async_interface_alias)
{
	channel_ptr ch =
	    grpc::CreateChannel("unix:/nonexistent", grpc::InsecureChannelCredentials());
	auto stub = vxc_internal::Corvell::NewStub(ch);
	EXPECT_NE(nullptr, stub->experimental_async());
	EXPECT_EQ(stub->async(), stub->experimental_async());
}
