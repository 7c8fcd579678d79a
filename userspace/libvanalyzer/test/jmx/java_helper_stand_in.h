// The Java metrics helper as the proxy's tests need it: a thread that holds
// the helper's ends of two small pid-named queues, takes the proxy's request
// and answers with the replies it was given, in order, before the test reads.
// The queues are unlinked at the end.
#pragma once

#include "posix_queue/posix_queue.h"

#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

class java_helper_stand_in
{
public:
	static constexpr long MESSAGE_SIZE = 8192;

	explicit java_helper_stand_in(long max_messages = 1)
	    : m_request_name("/tvx_jmx_" + std::to_string(getpid()) + "_in"),
	      m_answer_name("/tvx_jmx_" + std::to_string(getpid()) + "_out"),
	      m_max_messages(max_messages)
	{
		posix_queue::remove(m_request_name);
		posix_queue::remove(m_answer_name);
		m_requests = std::make_unique<posix_queue>(m_request_name, posix_queue::RECEIVE,
		                                           max_messages, MESSAGE_SIZE);
		m_answers = std::make_unique<posix_queue>(m_answer_name, posix_queue::SEND,
		                                          max_messages, MESSAGE_SIZE);
	}
	~java_helper_stand_in()
	{
		if(m_thread.joinable())
		{
			m_thread.join();
		}
		m_requests.reset();
		m_answers.reset();
		posix_queue::remove(m_request_name);
		posix_queue::remove(m_answer_name);
	}

	const std::string &request_name() const { return m_request_name; }
	const std::string &answer_name() const { return m_answer_name; }
	long max_messages() const { return m_max_messages; }

	/** Answers the next request with replies; the future gives the request's text. */
	std::future<std::string> answer_next(std::vector<std::string> replies)
	{
		auto done = std::make_shared<std::promise<std::string>>();
		std::future<std::string> request = done->get_future();
		m_thread = std::thread(
		    [this, replies = std::move(replies), done]()
		    {
			    const std::vector<char> text = m_requests->receive(5);
			    for(const std::string &reply : replies)
			    {
				    m_answers->send(reply);
			    }
			    done->set_value(std::string(text.begin(), text.end()));
		    });
		return request;
	}

	/** Puts a reply in the answer queue at once, as if to an earlier request. */
	bool put(const std::string &reply) { return m_answers->send(reply); }

private:
	std::string m_request_name;
	std::string m_answer_name;
	long m_max_messages;
	std::unique_ptr<posix_queue> m_requests;
	std::unique_ptr<posix_queue> m_answers;
	std::thread m_thread;
};
