#include "posix_queue/posix_queue.h"

#include "logging/log_sink.h"
#include "perf/clocks.h"
#include "platform/agent_platform.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace
{
const log_sink s_log_sink(__FILE__, "");

// The kernel refuses larger queues even to a process with CAP_SYS_RESOURCE.
const long HARD_MAX_MSG_SIZE = 16 * 1024 * 1024;
const long HARD_MAX_MSGS = 65536;

bool is_valid_name(const std::string &name)
{
	return name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos;
}

// Which system limit most likely refused an open, so an operator knows what to raise.
std::string refusing_limit(int error, const std::string &name, long max_msgs, long max_msg_size)
{
	switch(error)
	{
	case EINVAL:
		if(!is_valid_name(name))
		{
			return " (a queue name is one slash followed by a name without slashes)";
		}
		if(max_msgs <= 0 || max_msg_size <= 0)
		{
			return " (message count and size must be positive)";
		}
		if(max_msg_size > HARD_MAX_MSG_SIZE || max_msgs > HARD_MAX_MSGS)
		{
			return " (limit: the kernel's hard maximum of " +
			       std::to_string(HARD_MAX_MSG_SIZE) + " bytes per message and " +
			       std::to_string(HARD_MAX_MSGS) + " messages)";
		}
		return " (limit: fs.mqueue.msgsize_max for " + std::to_string(max_msg_size) +
		       "-byte messages or fs.mqueue.msg_max for " + std::to_string(max_msgs) +
		       " messages, without CAP_SYS_RESOURCE)";
	case EMFILE:
		return " (limit: RLIMIT_MSGQUEUE, the bytes of all this user's queues, or "
		       "RLIMIT_NOFILE)";
	case ENFILE:
		return " (limit: the system's open files)";
	case ENOSPC:
		return " (limit: fs.mqueue.queues_max)";
	default:
		return "";
	}
}
} // namespace

posix_queue::posix_queue(std::string name, direction_t direction, long max_msgs, long max_msg_size)
    : m_queue_d(-1), m_direction(direction), m_name(std::move(name))
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	const int flags = O_CREAT | direction | (direction == SEND ? O_NONBLOCK : 0);
	mq_attr attributes = {};
	attributes.mq_flags = direction == SEND ? O_NONBLOCK : 0;
	attributes.mq_maxmsg = max_msgs;
	attributes.mq_msgsize = max_msg_size;
	m_queue_d = platform->mq_open(m_name.c_str(), flags, S_IRWXU, &attributes);
	if(m_queue_d < 0)
	{
		const int error = errno;
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "Cannot create queue %s, errno: %s%s", m_name.c_str(),
		               strerror(error),
		               refusing_limit(error, m_name, max_msgs, max_msg_size).c_str());
		return;
	}
	if(direction == RECEIVE)
	{
		// A queue created by the peer keeps its message size; a smaller
		// buffer would make every receive fail.
		mq_attr actual = {};
		const long size = platform->mq_getattr(m_queue_d, &actual) == 0 ? actual.mq_msgsize
		                                                                : max_msg_size;
		m_readbuffer.resize(static_cast<size_t>(size));
	}
}

posix_queue::~posix_queue()
{
	if(m_queue_d >= 0)
	{
		tvagent::get_agent_platform()->mq_close(m_queue_d);
	}
}

bool posix_queue::send(const std::string &message)
{
	if(m_queue_d < 0)
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "[" + m_name + "]: cannot send (no queue)");
		return false;
	}
	if(tvagent::get_agent_platform()->mq_send(m_queue_d, message.data(), message.size(), 0) ==
	   0)
	{
		return true;
	}
	const int error = errno;
	if(error == EAGAIN)
	{
		if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
			               "Cannot send on queue %s, is full", m_name.c_str());
		}
	}
	else if(error == EMSGSIZE)
	{
		s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
		               "Cannot send on queue %s, msg too big size=%zu", m_name.c_str(),
		               message.size());
	}
	else
	{
		s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
		               "Cannot send on queue %s, errno: %s", m_name.c_str(),
		               strerror(error));
	}
	return false;
}

std::vector<char> posix_queue::receive(uint64_t timeout_s)
{
	if(m_queue_d < 0)
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "[" + m_name + "]: cannot receive (no queue)");
		return {};
	}
	const timespec deadline = {static_cast<time_t>(wall_time::seconds() + timeout_s), 0};
	unsigned int priority = 0;
	const ssize_t length = tvagent::get_agent_platform()->mq_timedreceive(
	    m_queue_d, m_readbuffer.data(), m_readbuffer.size(), &priority, &deadline);
	if(length >= 0)
	{
		return std::vector<char>(m_readbuffer.begin(), m_readbuffer.begin() + length);
	}
	const int error = errno;
	if(error == ETIMEDOUT || error == EINTR)
	{
		return {};
	}
	s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
	               "Unexpected error on posix queue receive: %s", strerror(error));
	if(timeout_s != 0)
	{
		throw std::runtime_error("Unexpected error on posix queue receive");
	}
	return {};
}

bool posix_queue::remove(const std::string &name)
{
	return tvagent::get_agent_platform()->mq_unlink(name.c_str()) == 0;
}
