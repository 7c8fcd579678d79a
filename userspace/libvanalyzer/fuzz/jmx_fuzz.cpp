// libFuzzer target of the Java metrics helper's reply (build and run with
// run_jmx_fuzz.sh): the first byte picks filtering and the write limit, the
// rest is the reply as it arrives on the queue. Every reply is refused or
// parsed into records, and writing them never exceeds the limit nor keeps
// more attributes than the reply offered.
#include "jmx/jmx_proxy.h"
#include "limits/metric_limits.h"

#include "tavrix.pb.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	static const std::shared_ptr<metric_limits> s_limits = std::make_shared<metric_limits>(
	    std::vector<user_configured_filter>{{"*.drop*", false}, {"keep*", true}, {"x*", false}},
	    16, 60);
	const uint8_t options = data[0];
	const std::shared_ptr<metric_limits> limits = (options & 1) != 0 ? s_limits : nullptr;
	const unsigned limit = options >> 1;
	const jmx_proxy::process_map_t processes =
	    jmx_proxy::parse_metrics(reinterpret_cast<const char *>(data + 1), size - 1, limits);
	for(const auto &entry : processes)
	{
		const java_process &process = entry.second;
		size_t kept = 0;
		for(const java_bean &bean : process.beans())
		{
			if(bean.attributes().empty() ||
			   bean.attributes().size() > bean.total_metrics())
			{
				abort();
			}
			kept += bean.attributes().size();
		}
		if(kept > process.total_metrics() || entry.first != process.pid())
		{
			abort();
		}
		tavrixproto::java_info out;
		const unsigned written =
		    process.to_protobuf(&out, 1 + options % 5, limit, "process", 1500);
		if(written > limit || written > kept)
		{
			abort();
		}
		out.SerializeAsString();
	}
	return 0;
}
