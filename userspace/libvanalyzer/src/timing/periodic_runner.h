// Runs an action at most once per interval, paced by whatever clock the
// caller passes in (the wall clock or event time).
#pragma once

#include <cstdint>

class periodic_runner
{
public:
	explicit periodic_runner(uint64_t interval_ns, uint64_t slack_ns = 0, uint64_t last_ns = 0)
	    : m_last_ns(last_ns), m_interval_ns(interval_ns), m_slack_ns(slack_ns)
	{
	}

	/** Calls action when now - last + slack exceeds the interval, then sets last to now. */
	template <typename action> bool run(action &&act, uint64_t now_ns)
	{
		if(now_ns - m_last_ns + m_slack_ns > m_interval_ns)
		{
			act();
			m_last_ns = now_ns;
			return true;
		}
		return false;
	}

	uint64_t interval() const { return m_interval_ns; }
	void interval(uint64_t interval_ns) { m_interval_ns = interval_ns; }
	uint64_t last() const { return m_last_ns; }

private:
	uint64_t m_last_ns;
	uint64_t m_interval_ns;
	uint64_t m_slack_ns;
};
