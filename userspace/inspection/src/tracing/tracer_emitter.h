// A span of the agent's own work: an enter tracer when it starts, an exit
// tracer when it ends (">:t:tag::" and "<:t:tag::", written to the tracer
// writer while tracers are enabled), and a log line when it lasted longer
// than its time-out. Spans belong to the thread that made them.
#pragma once

#include <cstdint>
#include <string>

class tracer_emitter
{
public:
	static constexpr uint64_t NO_TIMEOUT = UINT64_MAX;

	/** A top-level span. */
	explicit tracer_emitter(std::string tag, uint64_t timeout_ns = NO_TIMEOUT);
	/** A nested span: tag parent.tag, time-out the smaller of the two. */
	tracer_emitter(std::string tag, const tracer_emitter &parent,
	               uint64_t timeout_ns = NO_TIMEOUT);
	/** Ends the span unless its exit tracer was written. */
	~tracer_emitter();
	tracer_emitter(const tracer_emitter &) = delete;
	tracer_emitter &operator=(const tracer_emitter &) = delete;

	/** Writes the enter tracer again (the start time stays). */
	void start();
	/** Writes the exit tracer once, logs a span over its time-out; the elapsed ns. */
	uint64_t stop();
	/** true: the enter tracer; false: the exit tracer, which ends the span. */
	void write_tracer(bool enter);
	/** Nanoseconds since the start, logged when over the time-out. */
	uint64_t elapsed_time() const;

	const std::string &tag() const { return m_tag; }
	uint64_t timeout_ns() const { return m_timeout_ns; }

	/** Whether tracers are written at all; set from the "emit_tracers" setting. */
	static bool m_enabled;

private:
	std::string m_tag;
	uint64_t m_start_ns;
	uint64_t m_timeout_ns;
	bool m_exit_written;
};
