// An in-process companion: a Corvell service, served through
// unix_grpc_server on "run/corvell.sock", scripted by the test (replies, status codes,
// calls held unanswered, streamed batches) and recording every request.
#pragma once

#include "vxc_internal.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Answers the companion's calls from scripts the test sets and logs each request as text. Unary
// calls all run through answer(), which records, waits if told to, then returns the scripted code
// or reply. The two streaming calls take a copy of the stream script in start(), write its
// messages and end in finish(). Server threads and the test share the members under m_mutex, and
// release() wakes whatever is being held.
class fake_corvell final : public vxc_internal::Corvell::Service
{
public:
	// The two fields combine: a held call with a failing code fails once it is released.
	struct unary_script
	{
		grpc::StatusCode code = grpc::StatusCode::OK;
		// The call stays unanswered until release() or its cancellation.
		bool hold = false;
	};
	// One script serves both streams: the resources stream sends batches, the events stream sends
	// events. The default sends nothing and ends at once.
	struct stream_script
	{
		std::vector<vxc_internal::array_congroup_update_event> batches;
		std::vector<vxc_internal::k8s_user_event> events;
		// false keeps the stream open after the messages until release().
		bool end = true;
	};
	struct request
	{
		std::string method;
		std::string text;
	};

	// The method is the exact call name, such as "PerformPing", as the handlers below pass it to
	// answer(). The script stays in force until replaced.
	void script(const std::string &method, unary_script s)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_unary[method] = s;
	}
	void script_stream(stream_script s)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_stream = std::move(s);
	}
	// The message type picks the slot to fill. A call whose reply was never set returns a default
	// message.
	void reply(const vxc_internal::pong &m) { set(m_pong, m); }
	void reply(const vxc_internal::swarm_state_result &m) { set(m_swarm, m); }
	void reply(const vxc_internal::k8s_option_result &m) { set(m_option, m); }
	void reply(const vxc_internal::docker_command_result &m) { set(m_docker, m); }
	void reply(const vxc_internal::cri_command_result &m) { set(m_cri, m); }

	/** Answers every held call and ends every held stream. */
	void release()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Never set back: after a release, later calls with hold and streams with end = false no
		// longer wait.
		m_released = true;
		m_wake.notify_all();
	}
	std::vector<request> requests()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_requests;
	}
	size_t count(const std::string &method)
	{
		size_t n = 0;
		// requests() takes the lock and returns a copy. Locking here as well would deadlock, as
		// std::mutex is not recursive.
		for(const request &r : requests())
		{
			n += r.method == method ? 1 : 0;
		}
		return n;
	}

	grpc::Status PerformPing(grpc::ServerContext *ctx, const vxc_internal::ping *req,
	                         vxc_internal::pong *resp) override
	{
		return answer("PerformPing", ctx, *req, resp, m_pong);
	}
	grpc::Status PerformSwarmState(grpc::ServerContext *ctx,
	                               const vxc_internal::swarm_state_command *req,
	                               vxc_internal::swarm_state_result *resp) override
	{
		return answer("PerformSwarmState", ctx, *req, resp, m_swarm);
	}
	grpc::Status PerformSetK8sOption(grpc::ServerContext *ctx,
	                                 const vxc_internal::k8s_option_command *req,
	                                 vxc_internal::k8s_option_result *resp) override
	{
		return answer("PerformSetK8sOption", ctx, *req, resp, m_option);
	}
	grpc::Status PerformDockerCommand(grpc::ServerContext *ctx,
	                                  const vxc_internal::docker_command *req,
	                                  vxc_internal::docker_command_result *resp) override
	{
		return answer("PerformDockerCommand", ctx, *req, resp, m_docker);
	}
	grpc::Status PerformCriCommand(grpc::ServerContext *ctx,
	                               const vxc_internal::cri_command *req,
	                               vxc_internal::cri_command_result *resp) override
	{
		return answer("PerformCriCommand", ctx, *req, resp, m_cri);
	}
	grpc::Status PerformK8sResourcesStream(
	    grpc::ServerContext *ctx, const vxc_internal::K8sResourcesStreamRequest *req,
	    grpc::ServerWriter<vxc_internal::array_congroup_update_event> *w) override
	{
		// Working on a copy lets the messages be written without the lock, and a script set
		// meanwhile affects later streams only.
		stream_script s = start("PerformK8sResourcesStream", *req);
		for(const auto &b : s.batches)
		{
			w->Write(b);
		}
		return finish(ctx, s);
	}
	grpc::Status
	PerformK8sEventsStream(grpc::ServerContext *ctx,
	                       const vxc_internal::k8sEventsStreamRequest *req,
	                       grpc::ServerWriter<vxc_internal::k8s_user_event> *w) override
	{
		stream_script s = start("PerformK8sEventsStream", *req);
		for(const auto &e : s.events)
		{
			w->Write(e);
		}
		return finish(ctx, s);
	}

private:
	template <typename T> void set(T &slot, const T &value)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		slot = value;
	}
	// The caller must hold m_mutex.
	void record(const std::string &method, const google::protobuf::Message &req)
	{
		m_requests.push_back({method, req.ShortDebugString()});
	}
	// Waits for release() or the call's cancellation.
	void hold(std::unique_lock<std::mutex> &lock, grpc::ServerContext *ctx)
	{
		// Cancellation does not notify m_wake, so the wait is cut into 5 ms steps to poll for it.
		// The mutex is free during each wait, which lets release() and other calls get in.
		while(!m_released && !ctx->IsCancelled())
		{
			m_wake.wait_for(lock, std::chrono::milliseconds(5));
		}
	}
	// scripted refers to the member slot and is read after any hold, so a reply() made while the
	// call is held is what it returns. The script is copied before the hold, so a script() made
	// then does not change this call's code.
	template <typename req_t, typename resp_t>
	grpc::Status answer(const std::string &method, grpc::ServerContext *ctx, const req_t &req,
	                    resp_t *resp, const resp_t &scripted)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		record(method, req);
		// A method without a script gets a default entry here: code OK and no hold.
		unary_script s = m_unary[method];
		if(s.hold)
		{
			hold(lock, ctx);
		}
		// A failing call leaves resp untouched.
		if(s.code != grpc::StatusCode::OK)
		{
			return grpc::Status(s.code, "scripted failure");
		}
		*resp = scripted;
		return grpc::Status::OK;
	}
	stream_script start(const std::string &method, const google::protobuf::Message &req)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		record(method, req);
		return m_stream;
	}
	grpc::Status finish(grpc::ServerContext *ctx, const stream_script &s)
	{
		// The lock is taken only for streams kept open; they still finish with OK after release()
		// or cancellation.
		if(!s.end)
		{
			std::unique_lock<std::mutex> lock(m_mutex);
			hold(lock, ctx);
		}
		return grpc::Status::OK;
	}

	// Guards the members below. The handlers pass their reply slot by reference, and answer()
	// reads it under this lock.
	std::mutex m_mutex;
	std::condition_variable m_wake;
	bool m_released = false;
	std::map<std::string, unary_script> m_unary;
	stream_script m_stream;
	std::vector<request> m_requests;
	vxc_internal::pong m_pong;
	vxc_internal::swarm_state_result m_swarm;
	vxc_internal::k8s_option_result m_option;
	vxc_internal::docker_command_result m_docker;
	vxc_internal::cri_command_result m_cri;
};
