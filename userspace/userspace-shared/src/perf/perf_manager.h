#pragma once

#include <json/value.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

/**
 * Statistics of one timer: how many durations were sampled, their sum and
 * extremes, in one unit. Only instance: both types unsigned 64-bit.
 */
template <typename count_t, typename value_t> class perf_counter
{
public:
	perf_counter(std::string name, std::string unit)
	    : m_name(std::move(name)), m_unit(std::move(unit))
	{
	}

	void add(value_t value)
	{
		m_total += value;
		++m_count;
		m_max = value > m_max ? value : m_max;
		m_min = value < m_min ? value : m_min;
	}

	const std::string &name() const { return m_name; }
	const std::string &unit() const { return m_unit; }
	count_t count() const { return m_count; }
	value_t total() const { return m_total; }
	value_t max() const { return m_max; }
	value_t min() const { return m_min; }

	/** The counter's members; "mean" only once something was sampled. */
	Json::Value to_json() const;
	/** "name: x, count: n, total: tns, [mean: mns, ]max: ans, min: bns". */
	std::string to_string() const;

private:
	std::string m_name;
	std::string m_unit;
	count_t m_count = 0;
	value_t m_total = 0;
	value_t m_max = 0;
	value_t m_min = std::numeric_limits<value_t>::max();
};

using perf_counter_u64 = perf_counter<uint64_t, uint64_t>;

/**
 * One named timer that measures only every n-th start/stop pair (the calls
 * numbered 0, n, 2n, ...) but counts them all, so the statistics give the
 * sampled durations and the population they come from. One thread at a time.
 */
class perf_tracer
{
public:
	/** n below 1 samples every call. */
	perf_tracer(const std::string &name, uint32_t n);

	void start();
	void stop();

	const perf_counter_u64 &counter() const { return m_counter; }
	uint64_t calls() const { return m_calls; }

	/** The counter's members plus "pop_size", the number of calls. */
	Json::Value to_json() const;
	/** The counter's text, ", pop_size: " and the number of calls. */
	std::string to_string() const;

private:
	bool sampled() const { return m_calls % m_n == 0; }

	perf_counter_u64 m_counter;
	uint32_t m_n;
	uint64_t m_calls = 0;
	uint64_t m_start_ns = 0;
};

/** Starts a tracer on construction and stops it on destruction. */
class scoped_perf_tracer
{
public:
	explicit scoped_perf_tracer(perf_tracer &tracer) : m_tracer(tracer) { m_tracer.start(); }
	~scoped_perf_tracer() { m_tracer.stop(); }

	scoped_perf_tracer(const scoped_perf_tracer &) = delete;
	scoped_perf_tracer &operator=(const scoped_perf_tracer &) = delete;

private:
	perf_tracer &m_tracer;
};

/**
 * Named timers created on first use, all sampling one call in n, reported
 * in name order as JSON or text. Tracer references stay valid for the
 * manager's life. One thread at a time, nothing locked.
 */
class perf_manager
{
public:
	/** n below 1 samples every call. */
	explicit perf_manager(uint32_t n);

	perf_tracer &get_tracer(const std::string &name);
	void start(const std::string &name) { get_tracer(name).start(); }
	void stop(const std::string &name) { get_tracer(name).stop(); }
	/** Guaranteed elision: the guard is built in the caller's variable. */
	scoped_perf_tracer start_scoped(const std::string &name)
	{
		return scoped_perf_tracer(get_tracer(name));
	}

	/** Every tracer in name order; the null value when there is none. */
	Json::Value to_json() const;
	/** One tracer; the null value and an error line when there is none. */
	Json::Value to_json(const std::string &name) const;
	/** One line per tracer in name order, no final newline. */
	std::string to_string() const;
	/** One tracer's line; empty and an error line when there is none. */
	std::string to_string(const std::string &name) const;
	/** to_json() styled, then stripped of every blank, tab and newline. */
	std::string to_json_string() const;

private:
	std::map<std::string, perf_tracer> m_tracers;
	uint32_t m_n;
};
