#pragma once

#include <Poco/Runnable.h>

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

/**
 * Thrown by a worker to end its loop with a fatal error; names the
 * component where the error happened.
 */
class watchdog_runnable_fatal_error : public std::runtime_error
{
public:
	watchdog_runnable_fatal_error(const std::string &what, const std::string &component)
	    : std::runtime_error(what), m_component(component)
	{
	}

	const char *component() const { return m_component.c_str(); }

private:
	std::string m_component;
};

/**
 * The base of the agent's long-running workers. The worker's loop is
 * do_run(), which calls heartbeat() before every turn and ends when it
 * returns false (the stop check said stop). run() turns any exception out of
 * the loop into a recorded fatal error. A supervisor on another thread polls
 * is_healthy(); nothing here restarts anything. The heartbeat, the fatal
 * flag and the thread id are atomics; the time-out and the stop check are
 * set before the thread starts.
 */
class watchdog_runnable : public Poco::Runnable
{
public:
	enum health
	{
		HEALTHY = 0,
		TIMEDOUT = 1,
		FATAL_ERROR = 2
	};

	/** is_terminated may be empty: then only do_run decides when to stop. */
	watchdog_runnable(const std::string &name, const std::function<bool()> &is_terminated);
	~watchdog_runnable() override;

	/** The thread body: do_run() inside a guard that records any exception. */
	void run() override;

	/**
	 * False when the stop check says stop (the heartbeat is left alone);
	 * otherwise stores the current time and returns true.
	 */
	bool heartbeat();

	/**
	 * 0 means no time-out. Values above 4294967295 ms saturate. Refused
	 * once the first heartbeat was taken.
	 */
	void timeout_ms(uint64_t timeout);

	/**
	 * Fatal when do_run failed or the component reports itself unhealthy,
	 * timed out when the last heartbeat is older than the time-out.
	 * ms_since_heartbeat is written only once a heartbeat was taken.
	 */
	health is_healthy(int64_t &ms_since_heartbeat) const;

	/** Logs how long ago the last heartbeat was. */
	void log_report() const;

	const std::string &name() const { return m_name; }
	pthread_t pthread_id() const { return m_pthread_id.load(); }

	/** The heartbeat's clock: coarse monotonic time in milliseconds. */
	static int64_t get_watchdog_time();

	/** False for a last heartbeat of 0 (ms_since untouched) or a time-out of 0. */
	static bool is_timed_out(const std::string &name, uint64_t last_heartbeat_ms,
	                         uint64_t timeout_ms, int64_t &ms_since);

protected:
	virtual void do_run() = 0;
	/** A derived class reports its own condition (a stalled stream, say). */
	virtual bool is_component_healthy() const { return true; }

private:
	std::atomic<bool> m_fatal_error;
	std::atomic<int64_t> m_last_heartbeat_ms;
	std::atomic<pthread_t> m_pthread_id;
	uint32_t m_timeout_ms;
	std::string m_name;
	std::function<bool()> m_is_terminated;
};
