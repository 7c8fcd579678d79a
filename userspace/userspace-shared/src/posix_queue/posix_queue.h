#pragma once

#include <mqueue.h>

#include <cstdint>
#include <string>
#include <vector>

/**
 * One end of a named POSIX message queue to a helper process. A sending end
 * never blocks; a receiving end waits up to a given number of seconds. The
 * object opens (creating when needed) in its constructor and closes in its
 * destructor; the queue itself lives on until remove(). An open failure is
 * logged once and leaves an object whose every call fails with a log line.
 * One thread at a time per object.
 */
class posix_queue
{
public:
	/** Also the access mode of the open (O_RDONLY, O_WRONLY). */
	enum direction_t
	{
		RECEIVE = 0,
		SEND = 1
	};

	/** The message size of a queue this end creates, unless told otherwise. */
	static constexpr long DEFAULT_MAX_MSG_SIZE = 3145728;

	/**
	 * Opens name (a slash and a name) for one direction. max_msgs and
	 * max_msg_size are the attributes of a queue created here; a queue that
	 * already exists keeps its own.
	 */
	posix_queue(std::string name, direction_t direction, long max_msgs,
	            long max_msg_size = DEFAULT_MAX_MSG_SIZE);
	~posix_queue();

	posix_queue(const posix_queue &) = delete;
	posix_queue &operator=(const posix_queue &) = delete;

	/** Queues the whole message at priority 0; false when full, too long or no queue. */
	bool send(const std::string &message);

	/**
	 * One message, waiting until the current whole second plus timeout_s;
	 * empty on time-out, interruption or no queue. Other failures are logged,
	 * and with a non-zero timeout_s thrown as std::runtime_error.
	 */
	std::vector<char> receive(uint64_t timeout_s = 0);

	/** Unlinks the name; open descriptors stay usable. */
	static bool remove(const std::string &name);

private:
	mqd_t m_queue_d;
	direction_t m_direction;
	std::string m_name;
	std::vector<char> m_readbuffer;
};
