#pragma once

#include <pthread.h>

#include <chrono>

namespace tvagent
{
/**
 * What the shutdown deadman does to the process: sleeping and signalling go
 * through this seam so that tests can run the deadman without waiting or
 * dying. Called only from the deadman thread.
 */
class deadman_platform
{
public:
	virtual ~deadman_platform() = default;
	virtual void sleep_for(std::chrono::seconds duration) = 0;
	/** Sends sig to one thread of the process. */
	virtual void signal_thread(pthread_t thread, int sig) = 0;
	/** Sends sig to the whole process. */
	virtual void signal_process(int sig) = 0;

	/** The real one: std::this_thread::sleep_for, pthread_kill, kill(getpid()). */
	static deadman_platform &system();
};
} // namespace tvagent
