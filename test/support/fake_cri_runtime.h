// A container runtime interface runtime answering from tables the test fills:
// the version answer or its failure, container and sandbox statuses by id,
// the container list, the images (each found by its id, tags and digests), stats, and a delay that
// lets a call run past its deadline. Every request is recorded by method name.
#pragma once

#include "cri_api.grpc.pb.h"

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves the runtime and image services from one object, so both share the same tables and call
// records. Each handler starts with enter(), which logs the request, copies the tables under the
// lock and applies the delay. The answer is then built from that copy, so a set() during a call
// affects later calls only. Lookups by id go through lookup(), while the list and image calls walk
// their vectors.
class fake_cri_runtime final : public runtime::v1alpha2::RuntimeService::Service,
                               public runtime::v1alpha2::ImageService::Service
{
public:
	// With the defaults the version call succeeds, status and stats lookups answer NOT_FOUND, and
	// the container list is empty.
	struct tables
	{
		std::string runtime_name = "containerd";
		grpc::StatusCode version_code = grpc::StatusCode::OK;
		std::map<std::string, runtime::v1alpha2::ContainerStatusResponse> statuses;
		std::map<std::string, runtime::v1alpha2::PodSandboxStatusResponse> sandboxes;
		std::map<std::string, runtime::v1alpha2::ContainerStatsResponse> stats;
		std::vector<runtime::v1alpha2::Container> containers;
		std::vector<runtime::v1alpha2::Image> images;
		// Every answer but the version's waits this long first.
		int delay_ms = 0;
	};

	// Replaces the tables as a whole; a field left out of t falls back to its default.
	void set(const tables &t)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_tables = t;
	}
	// Hands out the live tables without the lock, so use it only while no call can be running;
	// set() works at any time.
	tables &edit() { return m_tables; }
	size_t count(const std::string &method)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// A method not called yet gives 0. The lookup inserts that entry, so even this read needs
		// the lock.
		return m_calls[method];
	}
	std::string last(const std::string &method)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Empty until the method is first called; afterwards it holds the latest request only.
		return m_last[method];
	}

	grpc::Status Version(grpc::ServerContext *, const runtime::v1alpha2::VersionRequest *req,
	                     runtime::v1alpha2::VersionResponse *resp) override
	{
		// Passing false skips the delay, so a test can get past the version check and still have
		// later calls time out.
		tables t = enter("Version", *req, false);
		if(t.version_code != grpc::StatusCode::OK)
		{
			return grpc::Status(t.version_code, "version refused");
		}
		resp->set_version("0.1.0");
		resp->set_runtime_name(t.runtime_name);
		resp->set_runtime_version("1.6.20");
		resp->set_runtime_api_version("v1alpha2");
		return grpc::Status::OK;
	}
	grpc::Status ContainerStatus(grpc::ServerContext *,
	                             const runtime::v1alpha2::ContainerStatusRequest *req,
	                             runtime::v1alpha2::ContainerStatusResponse *resp) override
	{
		// The temporary tables live until the end of this statement, long enough for lookup() to
		// copy the entry into resp.
		return lookup(enter("ContainerStatus", *req).statuses, req->container_id(), resp);
	}
	grpc::Status PodSandboxStatus(grpc::ServerContext *,
	                              const runtime::v1alpha2::PodSandboxStatusRequest *req,
	                              runtime::v1alpha2::PodSandboxStatusResponse *resp) override
	{
		return lookup(enter("PodSandboxStatus", *req).sandboxes, req->pod_sandbox_id(),
		              resp);
	}
	grpc::Status ContainerStats(grpc::ServerContext *,
	                            const runtime::v1alpha2::ContainerStatsRequest *req,
	                            runtime::v1alpha2::ContainerStatsResponse *resp) override
	{
		return lookup(enter("ContainerStats", *req).stats, req->container_id(), resp);
	}
	grpc::Status ListContainers(grpc::ServerContext *,
	                            const runtime::v1alpha2::ListContainersRequest *req,
	                            runtime::v1alpha2::ListContainersResponse *resp) override
	{
		// The loop binds to a member of the returned temporary, which keeps that whole copy alive
		// until the loop ends. A filter in the request is recorded but not applied.
		for(const auto &c : enter("ListContainers", *req).containers)
		{
			*resp->add_containers() = c;
		}
		return grpc::Status::OK;
	}
	// The image whose id, tag or digest is the reference asked for; an
	// empty answer without one, as containerd gives.
	grpc::Status ImageStatus(grpc::ServerContext *,
	                         const runtime::v1alpha2::ImageStatusRequest *req,
	                         runtime::v1alpha2::ImageStatusResponse *resp) override
	{
		const std::string &ref = req->image().image();
		for(const auto &i : enter("ImageStatus", *req).images)
		{
			bool named = i.id() == ref;
			// Tags and digests are searched alike, so an image can be asked for by any name in
			// either list.
			for(const auto &names : {i.repo_tags(), i.repo_digests()})
			{
				for(const std::string &name : names)
				{
					named = named || name == ref;
				}
			}
			// The first match in table order wins.
			if(named)
			{
				*resp->mutable_image() = i;
				break;
			}
		}
		// An unknown image is still OK, with the image field unset, unlike the NOT_FOUND that
		// lookup() gives for unknown ids.
		return grpc::Status::OK;
	}

private:
	tables enter(const std::string &method, const google::protobuf::Message &req,
	             bool delayed = true)
	{
		tables t;
		{
			// The inner block ends the lock before the sleep. A test can therefore count a call
			// that is still waiting, and delayed calls do not queue behind one another.
			std::lock_guard<std::mutex> lock(m_mutex);
			++m_calls[method];
			m_last[method] = req.ShortDebugString();
			t = m_tables;
		}
		// With delay_ms at 200 and a client deadline of 50 ms, the client gives up first, yet the
		// request has already been recorded.
		if(delayed && t.delay_ms > 0)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(t.delay_ms));
		}
		return t;
	}
	// On a miss resp stays as it was and the message names the id.
	template <typename resp_t>
	static grpc::Status lookup(const std::map<std::string, resp_t> &table,
	                           const std::string &id, resp_t *resp)
	{
		auto it = table.find(id);
		if(it == table.end())
		{
			return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such id " + id);
		}
		*resp = it->second;
		return grpc::Status::OK;
	}

	std::mutex m_mutex;
	tables m_tables;
	std::map<std::string, size_t> m_calls;
	std::map<std::string, std::string> m_last;
};
