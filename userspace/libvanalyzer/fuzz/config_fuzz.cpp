// libFuzzer target of the analyzer's configuration parsers (build and run
// with run_config_fuzz.sh): the first byte picks the parser, the rest is its
// text. Annotation and label texts go through the Prometheus token
// substitution and rule parameters; stat, status and memory.stat texts
// through the /proc readers' line parsers. Any text is refused or parsed
// without reading past it, and every parsed port is a real one.
#include "containers/trovi_container_info.h"
#include "procfs/procfs_scanner_utils.h"
#include "records/analyzer_thread.h"
#include "rules/prometheus.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
void fuzz_rule_texts(const std::string &text)
{
	static const prometheus_conf s_conf;
	trovi_container_info container;
	container.m_id = "c1";
	const size_t split = text.find('\n');
	container.m_labels["app"] = text.substr(0, split);
	container.m_labels[text.substr(0, std::min<size_t>(split, 16))] = "v";
	trovi_container_info::container_port_mapping mapping;
	mapping.m_host_port = 8080;
	mapping.m_container_port = 80;
	container.m_port_mappings.push_back(mapping);

	const std::string result =
	    prometheus_conf::subst_tokens(text, &container, nullptr, {"container", "c1"});
	if(result.size() > text.size() * (container.m_labels["app"].size() + 2) + 2)
	{
		abort();
	}

	object_filter_config::filter_rule rule;
	rule.m_include = true;
	rule.m_config.m_port = text;
	rule.m_config.m_port_subst = object_filter_config::has_tokens(text);
	rule.m_config.m_tags["t"] = text;
	rule.m_config.m_tags_subst = rule.m_config.m_port_subst;
	thread_analyzer_info thread(nullptr, nullptr, 1);
	thread.m_listening_ports =
	    std::make_unique<std::set<uint16_t>>(std::set<uint16_t>{80, 8080});
	prometheus_conf::prom_params_t params;
	if(s_conf.get_rule_params(rule, &thread, &container, nullptr, false, params))
	{
		for(uint16_t port : params.m_ports)
		{
			if(port != 80 && port != 8080)
			{
				abort();
			}
		}
	}
}

void fuzz_proc_texts(uint8_t kind, const std::string &text)
{
	proc_metrics::mem_metrics metrics;
	double jiffies = 0;
	switch(kind % 3)
	{
	case 0:
		if(procfs_scanner_utils::parse_stat_line(text, &jiffies, &metrics) && jiffies < 0)
		{
			abort();
		}
		break;
	case 1:
		procfs_scanner_utils::parse_status_text(text, &metrics);
		break;
	default:
	{
		// memory.stat lines as the cgroup reader scans them.
		char name[64];
		long value = 0;
		size_t start = 0;
		while(start <= text.size())
		{
			size_t end = text.find('\n', start);
			end = end == std::string::npos ? text.size() : end;
			const std::string line =
			    text.substr(start, std::min<size_t>(end - start, 127));
			if(sscanf(line.c_str(), "%63s %ld", name, &value) == 2 && strlen(name) > 63)
			{
				abort();
			}
			start = end + 1;
		}
		uint32_t out = 0;
		procfs_scanner_utils::get_procfs_status(text, "total_inactive_file", &out);
		break;
	}
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	// A copy of exactly the input, so reading past it is caught.
	const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
	if(data[0] < 0x80)
	{
		fuzz_rule_texts(text);
	}
	else
	{
		fuzz_proc_texts(data[0], text);
	}
	return 0;
}
