#pragma once

#include "agent-prom.pb.h"
#include "tavrix.pb.h"

#include <cstdint>

/**
 * What both generations' exports share: the companion's types mapped onto
 * the sample's schema, one raw sample written, the bound on meta samples
 * and the Prometheus limit.
 */
namespace prom_sample_writer
{
/** The companion's enum fields hold any number; the sample's schema takes only its own. */
tavrixproto::prometheus_type prometheus_type_of(int raw);

/** A meta sample's raw type: invalid and unknown are exported as gauges. */
int meta_raw_type(const agent_promreap::Sample &meta);

/** Appends the sample with value and raw type to proto's samples. */
void write_raw(const agent_promreap::Sample &sample, double value, int type,
               tavrixproto::prom_metrics *proto);

/**
 * Meta samples kept per target, written outside the Prometheus limit: the
 * few series the companion makes about a scrape, with room to spare. Any
 * more are dropped and counted over the limit in the target's statistics.
 */
constexpr int c_max_meta_samples = 16;

/** The Prometheus limit of the metric forwarding configuration, 0 when not positive. */
uint32_t prometheus_limit();
} // namespace prom_sample_writer
