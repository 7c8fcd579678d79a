// The second generation of Prometheus scraping as its owner hands it to the
// analyzer: the target statistics, the emitter of staged results and the
// scrape manager. The owner builds and drives them; the analyzer only reads
// the statistics, emits through the emitter and clocks the manager.
#pragma once

#include <memory>

class prom_emitter;
class prom_stats;
class scrape_mgr;

struct promreap_manager
{
	std::shared_ptr<prom_stats> m_prom_stats;
	std::shared_ptr<prom_emitter> m_prom_emitter;
	std::shared_ptr<scrape_mgr> m_scrape_mgr;
};
