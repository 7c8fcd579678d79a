#include "protocols/protocol_tables.h"

#include "counters/percentile.h"
#include "tavrix.pb.h"

#include <algorithm>

void write_percentiles(tavrixproto::counter_proto_entry *counters,
                       const std::shared_ptr<percentile> &estimator, bool serialize_data)
{
	if(!estimator || estimator->sample_count() == 0)
	{
		return;
	}
	for(const auto &pctl : estimator->percentiles())
	{
		tavrixproto::counter_percentile *out = counters->add_percentile();
		out->set_percentile(pctl.first);
		out->set_value(static_cast<uint32_t>(static_cast<int64_t>(pctl.second)));
	}
	if(serialize_data)
	{
		estimator->serialize(counters->mutable_percentile_data());
	}
	estimator->reset();
}

void coalesce_totals(tavrixproto::counter_proto_entry *counters,
                     const trovi_request_details &totals, uint32_t sampling_ratio)
{
	counters->set_ncalls(counters->ncalls() + totals.m_ncalls * sampling_ratio);
	counters->set_time_tot(counters->time_tot() + totals.m_time_tot * sampling_ratio);
	counters->set_time_max(std::max<uint64_t>(counters->time_max(), totals.m_time_max));
	counters->set_bytes_in(counters->bytes_in() + uint32_t(totals.m_bytes_in * sampling_ratio));
	counters->set_bytes_out(counters->bytes_out() +
	                        uint32_t(totals.m_bytes_out * sampling_ratio));
	counters->set_nerrors(counters->nerrors() + totals.m_nerrors * sampling_ratio);
}

trovi_request_details::percentile_writer
protocol_state_base::writer_for(tavrixproto::counter_proto_entry *counters) const
{
	const bool serialize_data = m_serialize_pctl_data;
	return [counters, serialize_data](std::shared_ptr<percentile> estimator)
	{ write_percentiles(counters, estimator, serialize_data); };
}

void protocol_state_base::write_record(tavrixproto::counter_proto_entry *counters,
                                       const trovi_request_details &record,
                                       uint32_t sampling_ratio) const
{
	record.to_protobuf(counters, sampling_ratio, writer_for(counters));
}
