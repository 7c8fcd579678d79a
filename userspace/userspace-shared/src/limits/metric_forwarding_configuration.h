#pragma once

#include <atomic>

/**
 * The caps in force on the four kinds of custom metrics one sample may carry,
 * derived from the configured caps at boot and again after each backend
 * negotiation. Producers read them from s_instance on their own threads; each
 * limit is one atomic, the four are not updated as a unit.
 */
class metric_forwarding_configuration
{
public:
	/** How the backend answered the custom-metric limit negotiation. */
	enum negotiation_result
	{
		NEGOTIATION_NOT_SUPPORTED = 0,
		NEGOTIATED_DEFAULT_LIMITS = 1,
		NEGOTIATED_CUSTOM_LIMIT = 2,
	};

	/** Cap per kind without flexible limits, and the total with them. */
	static constexpr int MAX_LIMIT_PER_TYPE = 3000;
	static constexpr int FLEXIBLE_LIMIT_TOTAL = 10000;

	static metric_forwarding_configuration s_instance;

	/** Each limit is its configured value capped at MAX_LIMIT_PER_TYPE. */
	metric_forwarding_configuration();

	int get_prometheus_limit() const { return m_prometheus_limit.load(); }
	int get_statsd_limit() const { return m_statsd_limit.load(); }
	int get_jmx_limit() const { return m_jmx_limit.load(); }
	int get_app_checks_limit() const { return m_app_checks_limit.load(); }

	/** The sum of the four configured values. */
	int configured_limit_sum() const;
	/** Configured sum over total, at least 1; 0 for a total of 0. */
	float metric_divisor(int total) const;
	/** The value scaled down so the four together fit the total; 0 for a total of 0. */
	int calculate_limit(int value, int total) const;

	/** The policy for a backend that negotiated nothing; context starts the log line. */
	void negotiation_not_supported(const char *context);
	/** The boot step, once the settings have been read from the configuration. */
	void init();
	/** Logs the effective limits against the configured ones. */
	void print(const char *context) const;
	/** Applies a backend negotiation; always recomputed from the configured values. */
	void set_negotiated_value(negotiation_result result, unsigned long limit);

private:
	void scale_to(int total);
	void cap();
	void set_limits(int prometheus, int statsd, int jmx, int app_checks);

	std::atomic<int> m_prometheus_limit;
	std::atomic<int> m_statsd_limit;
	std::atomic<int> m_jmx_limit;
	std::atomic<int> m_app_checks_limit;
};
