#pragma once

/**
 * The common base of the sources of custom metrics (statsd, JMX,
 * Prometheus) that respect a limit on how many they send: one flag per
 * interval saying that the source had more metrics than its limit allowed.
 * The source raises it when it drops metrics; its per-interval clear resets
 * it. A plain flag: the source's own thread reads and writes it.
 */
class custom_metric_stats
{
public:
	custom_metric_stats() = default;
	virtual ~custom_metric_stats() = default;

	virtual bool metrics_over_max_limit() const { return m_metrics_over_max_limit; }
	virtual void set_metrics_over_max_limit(bool over) { m_metrics_over_max_limit = over; }
	virtual void clear_stats() { m_metrics_over_max_limit = false; }

private:
	bool m_metrics_over_max_limit = false;
};
