#pragma once

#include "config/type_config.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tvagent
{
/**
 * The process-wide stop request. The first request wins and fixes the exit
 * code (0 shut down, 70 restart, 18 restart for a configuration update);
 * it also starts a detached deadman thread that, if the process is still
 * alive after shutdown_deadman seconds, sends SIGABRT to the main thread and
 * five seconds later SIGKILL to the process. Requests may come from any
 * thread; is_terminated and exit_code are lock-free. The deadman sleeps and
 * signals through the agent system-call table, so tests run it at once.
 */
class running_state
{
public:
	running_state();

	static running_state &instance() { return m_instance; }

	bool is_terminated() const { return m_terminated.load(); }
	uint8_t exit_code() const { return m_exit_code.load(); }

	void shut_down();
	void restart();
	void restart_for_config_update();
	/** reason is written as plain text, never used as a format. */
	void terminate(unsigned char exit_code, const char *reason);

	/** The thread (pthread_self of main) that the deadman aborts. */
	void register_main_thread_tid(unsigned long tid) { m_main_thread_tid = tid; }

	/** Back to running, and no deadman for the rest of the process. */
	void reset_for_test();

	/**
	 * The deadman thread's body. With no registered main thread (0) the abort
	 * goes to the whole process instead of pthread_kill of a null thread.
	 */
	static void run_shutdown_deadman(unsigned long main_thread_tid);

	static running_state m_instance;

private:
	void request(unsigned char exit_code, const char *reason);

	std::atomic<bool> m_terminated;
	std::atomic<uint8_t> m_exit_code;
	bool m_deadman_enabled;
	unsigned long m_main_thread_tid;
	/** Serialises requests so exactly one is accepted. */
	std::mutex m_request_mutex;
};

/** Seconds between an accepted stop request and the forced abort. */
extern type_config<unsigned long> c_shutdown_deadman;
} // namespace tvagent
