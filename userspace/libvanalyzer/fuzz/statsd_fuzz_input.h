// One fuzz input through the statsd paths: as statsite output lines into a
// record (parse_line, to_protobuf), as a statsite output stream into the
// proxy (read_metrics, from a memory stream), and as an application's
// datagram for a container (send_container_metric, format check on when the
// first byte is odd). Shared by the libFuzzer target and the seeded-mutation
// test, so both drive the same path and check the same invariants.
#pragma once

#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "inspector/statsd_metric.h"
#include "statsd/statsite_proxy.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

namespace statsd_fuzz
{
inline void check(bool condition)
{
	if(!condition)
	{
		std::abort();
	}
}

inline void parse_lines(const std::string &text)
{
	statsd_metric metric;
	size_t start = 0;
	while(start < text.size())
	{
		size_t end = text.find('\n', start);
		end = end == std::string::npos ? text.size() : end + 1;
		const std::string line = text.substr(start, end - start);
		start = end;
		try
		{
			if(!metric.parse_line(line))
			{
				metric = statsd_metric();
				metric.parse_line(line);
			}
		}
		catch(const statsd_metric::parse_exception &)
		{
		}
		tavrixproto::statsd_metric proto;
		metric.to_protobuf(&proto);
		check(proto.name() == metric.name());
		check(proto.tags_size() == static_cast<int>(metric.tags().size()));
		check(!metric.to_debug_string().empty());
	}
}

// The number of records read.
inline size_t read_stream(const std::string &text)
{
	size_t records = 0;
	if(text.empty())
	{
		return records;
	}
	FILE *stream = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
	if(stream == nullptr)
	{
		return records;
	}
	{
		statsite_proxy proxy({nullptr, stream});
		for(int read = 0; read < 3; ++read)
		{
			for(const auto &entry : proxy.read_metrics(nullptr))
			{
				check(std::get<0>(entry.second).size() <=
				      std::get<1>(entry.second));
				records += std::get<0>(entry.second).size();
				for(const statsd_metric &metric : std::get<0>(entry.second))
				{
					check(metric.container_id() == entry.first);
				}
			}
		}
	}
	fclose(stream);
	return records;
}

inline void send_datagram(const std::string &text, bool check_format)
{
	type_config<bool> *check_setting =
	    configuration_manager::instance()->get_mutable_config<bool>("statsite_check_format");
	check_setting->set(check_format);
	FILE *sink = fopen("/dev/null", "w");
	if(sink == nullptr)
	{
		return;
	}
	{
		statsite_proxy proxy({sink, nullptr});
		proxy.send_container_metric("fuzz:1", text.data(), text.size());
		proxy.send_metric(text.data(), text.size());
	}
	fclose(sink);
	check_setting->set(false);
}

// The number of records the proxy read from the input.
inline size_t run(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	parse_lines(text);
	const size_t records = read_stream(text);
	send_datagram(text, size > 0 && (data[0] & 1) != 0);
	return records;
}

// Captured texts the fuzzer and the mutation test start from.
inline const char *const c_seeds[] = {
    "counts.abc+1$hits#a:1,b=2,c|1.000000|100\n",
    "counts.$hits|1.000000|100\ncounts.hits|2.000000|100\ncounts.x|3.000000|101\n",
    ("timers.lat.sum|10|100\ntimers.lat.count|2|100\ntimers.lat.p95|9.5|100\n"
     "timers.lat.median|5|100\ngauges.$queue.depth|3|100\n"),
    "sets.web+1$users#env:prod|12|100\ntimers.x.p99999999999|inf|100\ntimers.x.p50|nan|100\n",
    "web.requests:1|c\nweb.latency:12|ms|@0.5\nqueue:3|g\nusers:alice|s",
    "counts.x#a,,b|1|100\ncounts|1|100\ncounts.x|1\n",
};
} // namespace statsd_fuzz
