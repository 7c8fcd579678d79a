// An in-process scraping companion: a ScrapeService, served through
// unix_grpc_server, that records every Config, answers ApplyConfig ok or
// with an error, streams the results the test pushes on GetData and ends
// the stream when told to, or streams a scripted list and ends.
#pragma once

#include "agent-prom.grpc.pb.h"

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class fake_scrape_service final : public agent_promreap::ScrapeService::Service
{
public:
	/** ApplyConfig answers with code from now on. */
	void answer(grpc::StatusCode code)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_code = code;
	}
	/** Sent on every open stream (the first one to take it). */
	void push(const agent_promreap::ScrapeResult &result)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_pending.push_back(result);
		m_wake.notify_all();
	}
	/** Every stream from now on sends these results and ends with OK. */
	void script(std::vector<agent_promreap::ScrapeResult> results)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_script = std::move(results);
	}
	/** Ends the open streams with OK. */
	void end_streams()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_end = true;
		m_wake.notify_all();
	}
	std::vector<agent_promreap::Config> configs()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_configs;
	}
	int streams_opened()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_streams;
	}
	/** Results pushed and not yet written. */
	size_t pending()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_pending.size();
	}

	grpc::Status ApplyConfig(grpc::ServerContext *, const agent_promreap::Config *request,
	                         agent_promreap::Empty *) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_configs.push_back(*request);
		return grpc::Status(m_code, m_code == grpc::StatusCode::OK ? "" : "refused");
	}

	grpc::Status GetData(grpc::ServerContext *ctx, const agent_promreap::Empty *,
	                     grpc::ServerWriter<agent_promreap::ScrapeResult> *writer) override
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_streams++;
		if(!m_script.empty())
		{
			const std::vector<agent_promreap::ScrapeResult> script = m_script;
			lock.unlock();
			for(const agent_promreap::ScrapeResult &result : script)
			{
				writer->Write(result);
			}
			return grpc::Status::OK;
		}
		m_end = false;
		while(!ctx->IsCancelled())
		{
			if(!m_pending.empty())
			{
				agent_promreap::ScrapeResult next = m_pending.front();
				m_pending.pop_front();
				lock.unlock();
				const bool written = writer->Write(next);
				lock.lock();
				if(!written)
				{
					break;
				}
				continue;
			}
			if(m_end)
			{
				break;
			}
			m_wake.wait_for(lock, std::chrono::milliseconds(5));
		}
		return grpc::Status::OK;
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_wake;
	grpc::StatusCode m_code = grpc::StatusCode::OK;
	std::deque<agent_promreap::ScrapeResult> m_pending;
	std::vector<agent_promreap::Config> m_configs;
	std::vector<agent_promreap::ScrapeResult> m_script;
	int m_streams = 0;
	bool m_end = false;
};
