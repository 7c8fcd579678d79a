#pragma once

#include "grpc/streaming_grpc_status.h"
#include "logger/trovi_logger.h"

#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>

#include <functional>
#include <memory>

/**
 * One server-streaming call at a time on a completion queue of its own,
 * driven by its owner without blocking: do_rpc starts a call, next handles
 * at most one completion. Messages, the end of the stream and failures
 * reach the callback on the owner's thread. The tag of every operation is
 * the client itself and at most one operation is outstanding.
 */
template <typename request_t, typename response_t, typename stub_t,
          std::unique_ptr<grpc::ClientAsyncReader<response_t>> (stub_t::*start_fn)(
              grpc::ClientContext *, const request_t &, grpc::CompletionQueue *, void *)>
class streaming_grpc_client_
{
public:
	using callback_t = std::function<void(streaming_grpc::Status, response_t &)>;

	enum state_t
	{
		IDLE,       // no call running; also the state after every end
		STARTING,   // the start has not completed yet
		CONNECTED,  // started, first read posted
		STREAMING,  // a message was delivered, next read posted
		CANCELLING, // cancellation requested, outstanding operation draining
	};

	explicit streaming_grpc_client_(std::shared_ptr<stub_t> stub) : m_stub(std::move(stub)) {}

	virtual ~streaming_grpc_client_()
	{
		cancel();
		m_callback = nullptr;
		m_reader.reset();
		m_context.reset();
		m_response.Clear();
		drop_queue();
		m_stub.reset();
	}

	streaming_grpc_client_(const streaming_grpc_client_ &) = delete;
	streaming_grpc_client_ &operator=(const streaming_grpc_client_ &) = delete;

	/** Starts a call, cancelling and draining a running one first (its callback sees the end).
	 */
	void do_rpc(const request_t &request, callback_t callback)
	{
		cancel();
		m_reader.reset();
		m_context = std::make_unique<grpc::ClientContext>();
		drop_queue();
		m_queue = std::make_unique<grpc::CompletionQueue>();
		m_callback = std::move(callback);
		m_state = STARTING;
		m_reader = ((*m_stub).*start_fn)(m_context.get(), request, m_queue.get(), this);
		for(int i = 0; i < 100 && m_state != IDLE; ++i)
		{
			if(!next())
			{
				break;
			}
		}
	}

	/** Handles at most one completion without waiting; true when one succeeded. */
	bool next()
	{
		if(!m_queue)
		{
			return false;
		}
		void *tag = nullptr;
		bool ok = false;
		grpc::CompletionQueue::NextStatus status =
		    m_queue->AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC));
		if(status == grpc::CompletionQueue::SHUTDOWN)
		{
			g_logger.log("server process shut down, disconnecting",
			             trovi_logger::SEV_ERROR);
			m_state = IDLE;
			return false;
		}
		if(status == grpc::CompletionQueue::TIMEOUT)
		{
			return false;
		}
		return ok ? completed() : failed();
	}

	state_t get_state() const { return m_state; }

private:
	bool completed()
	{
		switch(m_state)
		{
		case STARTING:
			m_state = CONNECTED;
			return post_read();
		case CONNECTED:
		case STREAMING:
			m_state = STREAMING;
			m_callback(streaming_grpc::OK, m_response);
			return post_read();
		default:
			// A message racing a cancellation is not delivered.
			m_state = IDLE;
			m_callback(streaming_grpc::SHUTDOWN, m_response);
			return true;
		}
	}

	bool failed()
	{
		switch(m_state)
		{
		case STARTING:
		case CONNECTED:
			g_logger.log("corvell streaming RPC returned error",
			             trovi_logger::SEV_WARNING);
			m_callback(streaming_grpc::ERROR, m_response);
			break;
		case STREAMING:
		case CANCELLING:
			g_logger.log("corvell streaming RPC shut down connection",
			             trovi_logger::SEV_DEBUG);
			m_callback(streaming_grpc::SHUTDOWN, m_response);
			break;
		case IDLE:
			g_logger.log("corvell streaming RPC returned error in closed state",
			             trovi_logger::SEV_WARNING);
			break;
		}
		m_state = IDLE;
		return false;
	}

	bool post_read()
	{
		m_response.Clear();
		m_reader->Read(&m_response, this);
		return true;
	}

	// gRPC completes the cancelled operation promptly, so the loop ends.
	void cancel()
	{
		if(!m_queue || m_state == IDLE)
		{
			return;
		}
		m_context->TryCancel();
		m_state = CANCELLING;
		while(m_state != IDLE)
		{
			next();
		}
	}

	// A queue is destroyed only shut down and drained; its call has ended by now.
	void drop_queue()
	{
		if(!m_queue)
		{
			return;
		}
		m_queue->Shutdown();
		void *tag = nullptr;
		bool ok = false;
		while(m_queue->Next(&tag, &ok))
		{
		}
		m_queue.reset();
	}

	std::shared_ptr<stub_t> m_stub;
	std::unique_ptr<grpc::CompletionQueue> m_queue;
	response_t m_response;
	std::unique_ptr<grpc::ClientContext> m_context;
	std::unique_ptr<grpc::ClientAsyncReader<response_t>> m_reader;
	callback_t m_callback;
	state_t m_state = IDLE;
};
