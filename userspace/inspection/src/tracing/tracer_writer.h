// The descriptor through which the agent writes its own span tracers
// ("/dev/null": the capture driver sees the writes). Shared by all threads:
// the descriptor and its open attempts are guarded by a mutex, while each
// write goes through the thread's cached copy without taking it. Closing
// (after a failed write, or at exit) first retires the descriptor's
// generation and waits for writes already under way, so no thread ever
// writes through a descriptor the writer closed (its number may be reused).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class tracer_writer
{
public:
	static constexpr const char *PATH = "/dev/null";
	static constexpr uint64_t OPEN_INTERVAL_NS = 60ULL * 1000000000ULL;

	tracer_writer();
	~tracer_writer();
	tracer_writer(const tracer_writer &) = delete;
	tracer_writer &operator=(const tracer_writer &) = delete;

	/** The process-wide writer, created on first use. */
	static tracer_writer &get();

	/**
	 * Writes the line with one write call (retried once on EINTR); the line
	 * is lost silently while no descriptor can be opened. A failed or short
	 * write is logged and closes the descriptor.
	 */
	void write(const std::string &line);
	/** The open descriptor, else a new one (at most one attempt per 60 s); -1 when none. */
	int get_fd();
	void close_fd();

private:
	// The descriptor and the generation it belongs to, read under the mutex.
	int get_fd(uint64_t &generation);

	std::mutex m_mutex;
	int m_fd;
	bool m_attempted;
	uint64_t m_last_open_ns;
	// Changes whenever the descriptor is retired; unique across writers.
	std::atomic<uint64_t> m_generation;
	// Writes between their generation check and their return.
	std::atomic<uint32_t> m_writes_in_flight;
};
