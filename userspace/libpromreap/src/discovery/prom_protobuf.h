#pragma once

#include "agent-prom.pb.h"
#include "discovery/target_stats.h"

#include <google/protobuf/map.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrixproto
{
class app_info;
class metrics;
class prom_metrics;
class prometheus_info;
class raw_prometheus_metrics;
} // namespace tavrixproto

/**
 * The staged result of one discovered target: filled by its scrape target
 * from one companion result, carried by the result queue, then cached by
 * the emitter, which merges later results into it and exports it at every
 * flush. Samples are kept by the companion's index, so a cache update
 * touches only what changed. No lock: one owner at a time.
 */
struct prom_protobuf
{
	using sample_ptr = std::shared_ptr<agent_promreap::Sample>;

	std::string url;
	std::string job_name;
	int32_t num_samples = 0;
	bool stale = false;
	int64_t timestamp = 0;
	std::string cluster_name;
	std::map<uint64_t, sample_ptr> samples;
	std::vector<sample_ptr> meta_samples;
	// Meta samples of the result past prom_sample_writer::c_max_meta_samples.
	int32_t meta_samples_dropped = 0;
	std::map<std::string, std::string> source_labels;
	google::protobuf::Map<uint64_t, double> cmap;
	std::map<std::string, uint64_t> timeseries_count;
	int32_t job_priority = 99;
	uint64_t last_update_ts = 0;
	bool refresh_cache = false;

	/**
	 * Writes the target into message within remaining: every sample or none,
	 * the meta samples kept always; lowers remaining by what it wrote. A null
	 * message writes nothing and returns zeros.
	 */
	target_stats to_protobuf(tavrixproto::app_info *message, uint32_t &remaining);
	target_stats to_protobuf(tavrixproto::prometheus_info *message, uint32_t &remaining);
	/** Appends one prometheus entry. */
	target_stats to_protobuf(tavrixproto::metrics *message, uint32_t &remaining);
	target_stats to_protobuf(tavrixproto::raw_prometheus_metrics *message, uint32_t &remaining);

	template <typename M> target_stats to_proto_imp(M *out, uint32_t &remaining);
};
