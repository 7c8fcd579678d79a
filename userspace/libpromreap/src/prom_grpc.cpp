/*
 * Talks to the companion over gRPC in two ways, and in both the owner's callback runs only from
 * process_queue. prom_unarygrpc sends one configuration at a time and keeps its state in m_call
 * until the completion arrives; prom_streamgrpc opens a stream and hands each scrape result to the
 * callback. Stream events that arrive outside a poll are held and delivered first at the next one.
 * A reset cancels what is running without calling the owner's callback.
 */
#include "prom_grpc.h"

#include "agent-prom.grpc.pb.h"
#include "grpc/grpc_channel_registry.h"
#include "grpc/grpc_deadline.h"
#include "grpc/streaming_grpc_client.h"
#include "logging/log_sink.h"

#include <grpc/support/time.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_unary_call.h>

#include <chrono>

namespace
{
log_sink s_log(__FILE__, "promreap");
} // namespace

// Everything gRPC uses while the call runs; it must stay alive at one address until the completion
// that carries its own pointer as tag has come back.
struct prom_unarygrpc::call
{
	grpc::ClientContext m_context;
	agent_promreap::Empty m_reply;
	grpc::Status m_status;
	std::unique_ptr<grpc::ClientAsyncResponseReader<agent_promreap::Empty>> m_reader;
	done_cb m_callback;
};

prom_unarygrpc::prom_unarygrpc(std::string address)
    : m_address(std::move(address)), m_queue(std::make_unique<grpc::CompletionQueue>())
{
}

prom_unarygrpc::~prom_unarygrpc()
{
	reset();
	m_queue->Shutdown();
	void *tag = nullptr;
	bool ok = false;
	// A completion queue must be shut down and emptied before it is destroyed; Next returns false
	// once nothing is left.
	while(m_queue->Next(&tag, &ok))
	{
	}
}

bool prom_unarygrpc::send_config(uint64_t, std::shared_ptr<agent_promreap::Config> config,
                                 done_cb callback)
{
	// One call at a time: false means the callback was not kept and will not run.
	if(m_call)
	{
		return false;
	}
	if(!m_channel)
	{
		m_channel = libtrovi::grpc_channel_registry::get_channel(m_address, nullptr);
	}
	agent_promreap::ScrapeService::Stub stub(m_channel);
	m_call = std::make_unique<call>();
	m_call->m_callback = std::move(callback);
	libtrovi::set_grpc_deadline(m_call->m_context, c_call_deadline_s * 1000LL);
	const agent_promreap::Config empty;
	// A null config is sent as an empty one.
	m_call->m_reader =
	    stub.AsyncApplyConfig(&m_call->m_context, config ? *config : empty, m_queue.get());
	m_call->m_reader->Finish(&m_call->m_reply, &m_call->m_status, m_call.get());
	return true;
}

void prom_unarygrpc::drain()
{
	if(!m_call)
	{
		return;
	}
	// The completion must be taken from the queue before m_call is freed, as gRPC may write its
	// reply and status until then.
	m_call->m_context.TryCancel();
	void *tag = nullptr;
	bool ok = false;
	// A cancelled call completes promptly.
	while(m_queue->Next(&tag, &ok) && tag != m_call.get())
	{
	}
	m_call.reset();
}

void prom_unarygrpc::reset()
{
	drain();
	m_channel.reset();
}

void prom_unarygrpc::process_queue()
{
	void *tag = nullptr;
	bool ok = false;
	// The zero deadline makes this a poll that does not wait.
	while(m_call && m_queue->AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)) ==
	                    grpc::CompletionQueue::GOT_EVENT)
	{
		if(tag != m_call.get())
		{
			continue;
		}
		// Moved out before the callback, so that m_call is empty and the callback can start the
		// next call.
		std::unique_ptr<call> done = std::move(m_call);
		const bool sent = ok && done->m_status.ok();
		if(!sent)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "ApplyConfig failed: %s",
			          done->m_status.error_message().c_str());
		}
		if(done->m_callback)
		{
			done->m_callback(sent);
		}
	}
}

class prom_streamgrpc::client
    : public streaming_grpc_client_<agent_promreap::Empty, agent_promreap::ScrapeResult,
                                    agent_promreap::ScrapeService::Stub,
                                    &agent_promreap::ScrapeService::Stub::AsyncGetData>
{
public:
	using streaming_grpc_client_::streaming_grpc_client_;
};

prom_streamgrpc::prom_streamgrpc(std::string address) : m_address(std::move(address)) {}

prom_streamgrpc::~prom_streamgrpc()
{
	reset();
}

void prom_streamgrpc::start_stream_connection(uint64_t, result_cb callback)
{
	reset();
	m_callback = std::move(callback);
	auto stub = std::make_shared<agent_promreap::ScrapeService::Stub>(
	    libtrovi::grpc_channel_registry::get_channel(m_address, nullptr));
	m_client = std::make_unique<client>(std::move(stub));
	m_client->do_rpc(agent_promreap::Empty(),
	                 [this](streaming_grpc::Status status, agent_promreap::ScrapeResult &result)
	                 { deliver(status, result); });
}

bool prom_streamgrpc::started()
{
	return m_client && m_client->get_state() != client::IDLE;
}

void prom_streamgrpc::reset()
{
	// The cancellation's own end of stream is not reported.
	m_callback = nullptr;
	m_client.reset();
	m_held.clear();
}

void prom_streamgrpc::deliver(streaming_grpc::Status status, agent_promreap::ScrapeResult &result)
{
	if(!m_callback)
	{
		return;
	}
	if(!m_polling)
	{
		auto held = std::make_unique<agent_promreap::ScrapeResult>();
		held->Swap(&result);
		m_held.emplace_back(status, std::move(held));
		return;
	}
	m_callback(status, result);
}

void prom_streamgrpc::process_queue()
{
	m_polling = true;
	while(!m_held.empty() && m_callback)
	{
		auto held = std::move(m_held.front());
		m_held.pop_front();
		m_callback(held.first, *held.second);
	}
	// Bounds one poll, so a busy stream cannot hold the owner's thread; further events wait for
	// the next poll.
	for(int i = 0; i < c_max_events_per_poll && m_client && m_client->next(); ++i)
	{
	}
	m_polling = false;
}
