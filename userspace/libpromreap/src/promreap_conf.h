#pragma once

/**
 * The Prometheus settings every scraping object copies at construction:
 * scrape interval, histogram and raw/calculated ingestion switches, metric
 * expiration and the service-discovery switch. The agent configuration
 * fills it from the "prometheus" keys.
 */
struct promreap_conf
{
	int m_interval = -1;
	bool m_histograms = false;
	bool m_ingest_raw = false;
	bool m_ingest_calculated = true;
	int m_metric_expiration = 300;
	bool m_prom_service_discovery = false;
};
