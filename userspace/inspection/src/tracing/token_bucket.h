// A classic rate limiter: tokens refill at a rate up to a maximum, each
// emitted message claims one. The clock is injectable so that tests and
// callers with their own event times decide what "now" is. Not synchronised:
// each bucket belongs to one user.
#pragma once

#include <cstdint>
#include <functional>

class token_bucket
{
public:
	using clock = std::function<uint64_t()>;

	/** The wall clock in nanoseconds. */
	token_bucket();
	/** Rate 1, maximum 1, full, last refill at clock(); an empty clock throws
	 * bad_function_call. */
	explicit token_bucket(clock now_ns);
	virtual ~token_bucket() = default;

	/** Full bucket of max_tokens refilled at rate per second, last refill at now (0: clock()).
	 */
	void init(double rate, double max_tokens, uint64_t now = 0);

	/** One token at the clock's time. */
	bool claim();
	/**
	 * tokens at time now, after refilling. A time before the last refill adds
	 * nothing (and becomes the last refill), so callers that claim at event
	 * times against a wall-clock start cannot fill the bucket by going back.
	 */
	bool claim(double tokens, uint64_t now);

	double get_tokens() const { return m_tokens; }
	uint64_t get_last_seen() const { return m_last_seen; }

private:
	void refill(uint64_t now);

	clock m_clock;
	double m_rate;
	double m_max_tokens;
	double m_tokens;
	uint64_t m_last_seen;
};
