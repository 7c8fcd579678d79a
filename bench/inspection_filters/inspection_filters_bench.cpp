// Per-event costs of compiled filters, each beside its anchor in the same
// run: a port tested against 1,000 listed ports beside
// std::unordered_set<uint16_t>::count, and a path tested with pmatch against
// 100 directories beside 100 component-wise prefix tests over
// std::string_view; and the parse plus compile of a 20-check filter. The
// anchors are functions of their own, so that an instruction profile can
// count each per call beside the filter's run.
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
// The value the bench family extracts for every event.
struct current_values
{
	uint16_t port = 0;
	std::string name;
};
current_values g_current;

const filtercheck_field_info s_fields[] = {
    {ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.port", "Port", ""},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.name", "Name", ""},
};

class bench_check : public trovi_filter_check
{
public:
	bench_check()
	{
		m_info.m_name = "fd";
		m_info.m_fields = s_fields;
		m_info.m_nfields = 2;
	}
	trovi_filter_check *allocate_new() override { return new bench_check(); }

	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *, uint32_t *len, bool) override
	{
		if(m_field_id == 0)
		{
			*len = sizeof(g_current.port);
			return reinterpret_cast<uint8_t *>(&g_current.port);
		}
		*len = static_cast<uint32_t>(g_current.name.size());
		return reinterpret_cast<uint8_t *>(g_current.name.data());
	}
};

class bench_filter
{
public:
	explicit bench_filter(const std::string &text)
	{
		m_list.add_filter_check(new bench_check());
		m_factory = std::make_shared<trovi_filter_factory>(nullptr, m_list);
		trovi_filter_compiler compiler(m_factory, text);
		m_filter.reset(compiler.compile());
		// One event record of the capture library's encoder, bound once: the
		// family's values do not depend on it.
		m_record.resize(256);
		char error[MORV_ERROR_BUF_LEN] = "";
		size_t encoded = 0;
		morv_event_encode_params(m_record.data(), m_record.size(), &encoded, error, 95, 0);
		m_evt.bind(reinterpret_cast<zek_evt_hdr *>(m_record.data()), 0, 1);
	}
	bool run() { return m_filter->run(&m_evt); }

private:
	filter_check_list m_list;
	std::shared_ptr<trovi_filter_factory> m_factory;
	std::unique_ptr<trovi_filter> m_filter;
	std::vector<uint8_t> m_record;
	trovi_evt m_evt;
};

std::vector<uint16_t> listed_ports()
{
	std::vector<uint16_t> ports;
	for(uint16_t p = 0; p < 1000; ++p)
	{
		ports.push_back(static_cast<uint16_t>(1024 + p * 7));
	}
	return ports;
}

// Half of them listed.
std::vector<uint16_t> probe_ports()
{
	std::vector<uint16_t> probes;
	for(uint16_t p = 0; p < 256; ++p)
	{
		probes.push_back(static_cast<uint16_t>(1024 + p * (p % 2 == 0 ? 7 : 5) + (p % 2)));
	}
	return probes;
}

std::vector<std::string> directories()
{
	std::vector<std::string> dirs;
	for(int j = 0; j < 100; ++j)
	{
		dirs.push_back("/srv/app" + std::to_string(j) + "/data");
	}
	return dirs;
}

std::vector<std::string> probe_paths()
{
	return {"/srv/app42/data/x/y.log", "/srv/app42/database/z",  "/usr/lib/x86_64/libc.so",
	        "/srv/app99/data",         "/srv/app7/data/a/b/c/d", "/etc/passwd"};
}

void bm_port_in_list(benchmark::State &state)
{
	std::string text = "fd.port in (";
	for(uint16_t p : listed_ports())
	{
		text += std::to_string(p) + ",";
	}
	text.back() = ')';
	bench_filter filter(text);
	const std::vector<uint16_t> probes = probe_ports();
	size_t i = 0;
	for(auto _ : state)
	{
		g_current.port = probes[i++ % probes.size()];
		benchmark::DoNotOptimize(filter.run());
	}
}

[[gnu::noinline]] bool listed(const std::unordered_set<uint16_t> &set, uint16_t port)
{
	return set.count(port) != 0;
}

void bm_unordered_set_count(benchmark::State &state)
{
	const std::vector<uint16_t> ports = listed_ports();
	const std::unordered_set<uint16_t> set(ports.begin(), ports.end());
	const std::vector<uint16_t> probes = probe_ports();
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(listed(set, probes[i++ % probes.size()]));
	}
}

void bm_pmatch_directories(benchmark::State &state)
{
	std::string text = "fd.name pmatch (";
	for(const std::string &d : directories())
	{
		text += d + ",";
	}
	text.back() = ')';
	bench_filter filter(text);
	const std::vector<std::string> paths = probe_paths();
	size_t i = 0;
	for(auto _ : state)
	{
		g_current.name = paths[i++ % paths.size()];
		benchmark::DoNotOptimize(filter.run());
	}
}

// The same decision as pmatch by testing every directory in turn.
[[gnu::noinline]] bool under_any(std::string_view path, const std::vector<std::string_view> &dirs)
{
	for(std::string_view dir : dirs)
	{
		if(path.size() >= dir.size() && path.compare(0, dir.size(), dir) == 0 &&
		   (path.size() == dir.size() || path[dir.size()] == '/'))
		{
			return true;
		}
	}
	return false;
}

void bm_component_prefix_tests(benchmark::State &state)
{
	const std::vector<std::string> dirs = directories();
	const std::vector<std::string_view> views(dirs.begin(), dirs.end());
	const std::vector<std::string> paths = probe_paths();
	size_t i = 0;
	for(auto _ : state)
	{
		// Copied as the filter's path is, so both sides pay the same.
		g_current.name = paths[i++ % paths.size()];
		benchmark::DoNotOptimize(under_any(g_current.name, views));
	}
}

void bm_parse_and_compile_20_checks(benchmark::State &state)
{
	std::string text;
	for(int j = 0; j < 20; ++j)
	{
		if(j != 0)
		{
			text += j % 5 == 0 ? " or " : " and ";
		}
		text += j % 2 == 0 ? "fd.port != " + std::to_string(1000 + j)
		                   : "not fd.name startswith /tmp/" + std::to_string(j);
	}
	text = "(" + text + ")";
	filter_check_list list;
	list.add_filter_check(new bench_check());
	auto factory = std::make_shared<trovi_filter_factory>(nullptr, list);
	for(auto _ : state)
	{
		trovi_filter_compiler compiler(factory, text);
		std::unique_ptr<trovi_filter> filter(compiler.compile());
		benchmark::DoNotOptimize(filter.get());
	}
}
} // namespace

BENCHMARK(bm_port_in_list);
BENCHMARK(bm_unordered_set_count);
BENCHMARK(bm_pmatch_directories);
BENCHMARK(bm_component_prefix_tests);
BENCHMARK(bm_parse_and_compile_20_checks)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
