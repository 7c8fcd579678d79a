#pragma once

// Helpers the counters share when writing into the sample; included by
// their sources only, since it pulls in the generated schema.
#include "counters/percentile.h"
#include "counters/saturating_cast.h"
#include "tavrix.pb.h"

#include <memory>

/**
 * A time as hundredths of a percent of total × sampling_ratio; 0 when the
 * total is 0.
 */
inline uint32_t time_percentage(uint64_t time_ns, uint64_t total_ns, uint32_t sampling_ratio)
{
	if(total_ns == 0)
	{
		return 0;
	}
	return static_cast<uint32_t>(
	    saturating_u64(static_cast<double>(time_ns) * 10000.0 /
	                   (static_cast<double>(total_ns) * sampling_ratio)));
}

/**
 * Appends the estimator's percentiles (and its digest when asked; digest()
 * returns the message to write it to), then empties it. An estimator
 * without samples writes nothing and is kept.
 */
template <typename Digest_message>
void write_estimator(const std::shared_ptr<percentile> &estimator, bool with_digest,
                     google::protobuf::RepeatedPtrField<tavrixproto::counter_percentile> *entries,
                     Digest_message digest)
{
	if(!estimator || estimator->sample_count() == 0)
	{
		return;
	}
	for(const auto &entry : estimator->percentiles())
	{
		tavrixproto::counter_percentile *out = entries->Add();
		out->set_percentile(static_cast<uint32_t>(entry.first));
		out->set_value(static_cast<uint32_t>(saturating_u64(entry.second)));
	}
	if(with_digest)
	{
		estimator->serialize(digest());
	}
	estimator->reset();
}
