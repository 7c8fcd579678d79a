// containerd's event service as a test drives it: records the filters of
// every subscription, streams the envelopes the test pushes to the newest
// subscription, ends streams or refuses the call on request. Serve it with unix_grpc_server;
// stopping and starting that server on the same path is a runtime restart.
#pragma once

#include "containerd_events.grpc.pb.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class fake_containerd_events final : public containerd::services::events::v1::Events::Service
{
public:
	using envelope = containerd::services::events::v1::Envelope;

	/** The next subscriptions fail at once with this code (OK serves them). */
	void refuse(grpc::StatusCode code)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_refuse = code;
	}
	void push(const envelope &e)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_pending.push_back(e);
		m_wake.notify_all();
	}
	/** Ends every open stream once its pushed envelopes are written. */
	void end_streams()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		++m_generation;
		m_wake.notify_all();
	}
	/** New subscriptions end right after writing what is pushed, as when the runtime goes away.
	 */
	void close_new_streams(bool close)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_close_new = close;
	}
	std::vector<std::vector<std::string>> subscriptions()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_filters;
	}
	size_t written()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_written;
	}

	grpc::Status Subscribe(grpc::ServerContext *ctx,
	                       const containerd::services::events::v1::SubscribeRequest *req,
	                       grpc::ServerWriter<envelope> *writer) override
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_filters.emplace_back(req->filters().begin(), req->filters().end());
		if(m_refuse != grpc::StatusCode::OK)
		{
			return grpc::Status(m_refuse, "subscription refused");
		}
		const unsigned generation = m_generation;
		const size_t me = m_filters.size() - 1;
		const bool close = m_close_new;
		while(!ctx->IsCancelled())
		{
			while(me == m_filters.size() - 1 && !m_pending.empty())
			{
				envelope e = m_pending.front();
				m_pending.pop_front();
				lock.unlock();
				bool sent = writer->Write(e);
				lock.lock();
				m_written += sent ? 1 : 0;
			}
			if(close || m_generation != generation)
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
	grpc::StatusCode m_refuse = grpc::StatusCode::OK;
	std::deque<envelope> m_pending;
	unsigned m_generation = 0;
	bool m_close_new = false;
	size_t m_written = 0;
	std::vector<std::vector<std::string>> m_filters;
};
