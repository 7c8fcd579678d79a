// The custom-metric counts by container id, (sent, total); the entry of the
// empty id holds the host-wide sums. Owned by the analyzer, filled by the
// application-check and Prometheus emitters.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>

using metric_counts = std::unordered_map<std::string, std::tuple<uint32_t, uint32_t>>;

/** Adds sent and total to the entry of the id, created at zero. */
inline void add_metric_counts(metric_counts &counts, const std::string &id, uint32_t sent,
                              uint32_t total)
{
	std::tuple<uint32_t, uint32_t> &entry = counts[id];
	std::get<0>(entry) += sent;
	std::get<1>(entry) += total;
}
