#include "tracing/token_bucket.h"

#include "utils/trovi_utils.h"

#include <algorithm>

token_bucket::token_bucket() : token_bucket(trovi_utils::get_current_time_ns) {}

token_bucket::token_bucket(clock now_ns)
    : m_clock(std::move(now_ns)), m_rate(1), m_max_tokens(1), m_tokens(1), m_last_seen(m_clock())
{
}

void token_bucket::init(double rate, double max_tokens, uint64_t now)
{
	m_rate = rate;
	m_max_tokens = max_tokens;
	m_tokens = max_tokens;
	m_last_seen = now == 0 ? m_clock() : now;
}

void token_bucket::refill(uint64_t now)
{
	if(now > m_last_seen)
	{
		const double elapsed_s = static_cast<double>(now - m_last_seen) / 1000000000.0;
		m_tokens = std::min(m_max_tokens, m_tokens + elapsed_s * m_rate);
	}
	m_last_seen = now;
}

bool token_bucket::claim()
{
	return claim(1, m_clock());
}

bool token_bucket::claim(double tokens, uint64_t now)
{
	refill(now);
	if(tokens > m_tokens)
	{
		return false;
	}
	m_tokens -= tokens;
	return true;
}
