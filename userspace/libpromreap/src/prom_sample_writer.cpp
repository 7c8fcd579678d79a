/*
 * Converts the companion's samples into the exported schema: callers choose a type, for meta
 * samples through meta_raw_type, and write_raw passes it through prometheus_type_of while copying
 * name and labels.
 */
#include "prom_sample_writer.h"

#include "limits/metric_forwarding_configuration.h"

namespace prom_sample_writer
{
tavrixproto::prometheus_type prometheus_type_of(int raw)
{
	return tavrixproto::prometheus_type_IsValid(raw)
	           ? static_cast<tavrixproto::prometheus_type>(raw)
	           : tavrixproto::PROMETHEUS_TYPE_INVALID;
}

int meta_raw_type(const agent_promreap::Sample &meta)
{
	const int type = meta.raw_metric_type();
	return type == agent_promreap::Sample::RAW_INVALID ||
	               type == agent_promreap::Sample::RAW_UNKNOWN
	           ? agent_promreap::Sample::RAW_GAUGE
	           : type;
}

// Value and type come from the caller, not from the sample, so a computed value can go out under
// the sample's name and labels.
void write_raw(const agent_promreap::Sample &sample, double value, int type,
               tavrixproto::prom_metrics *proto)
{
	tavrixproto::prom_sample *out = proto->add_samples();
	out->set_metric_name(sample.metric_name());
	out->set_value(value);
	out->set_type(prometheus_type_of(type));
	for(const agent_promreap::Label &label : sample.labels())
	{
		tavrixproto::prom_label *tag = out->add_labels();
		tag->set_name(label.name());
		tag->set_value(label.value());
	}
}

uint32_t prometheus_limit()
{
	const int limit = metric_forwarding_configuration::s_instance.get_prometheus_limit();
	// Casting a negative limit directly would turn -1 into 4294967295, nearly no limit at all.
	return limit > 0 ? static_cast<uint32_t>(limit) : 0;
}
} // namespace prom_sample_writer
