// Plug-in costs, each beside its anchor in the same run: one string field
// per event through the plug-in field family beside calling the plug-in's
// extract function through its pointer, and 100-byte plug-in events read
// through the capture library beside memcpy of the same bytes.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "filter/trovi_filter_check.h"
#include "inspector/trovi.h"
#include "plugin/tq_plugin_api.h"
#include "plugin/trovi_plugin.h"
#include "rings/morv_next.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

namespace
{

std::vector<uint8_t> plugin_record(uint32_t plugin_id, const std::string &payload)
{
	const uint32_t total = MORV_PLUGIN_EVENT_OVERHEAD + static_cast<uint32_t>(payload.size());
	std::vector<uint8_t> rec(total);
	uint8_t *p = rec.data();
	const uint64_t ts = 1000, tid = UINT64_MAX;
	const uint16_t type = MORV_PLUGIN_EVENT_TYPE;
	const uint32_t nparams = 2, id_len = 4, data_len = static_cast<uint32_t>(payload.size());
	memcpy(p, &ts, 8);
	memcpy(p + 8, &tid, 8);
	memcpy(p + 16, &total, 4);
	memcpy(p + 20, &type, 2);
	memcpy(p + 22, &nparams, 4);
	memcpy(p + ZEK_EVT_HDR_LEN, &id_len, 4);
	memcpy(p + ZEK_EVT_HDR_LEN + 4, &data_len, 4);
	memcpy(p + ZEK_EVT_HDR_LEN + 8, &plugin_id, 4);
	memcpy(p + MORV_PLUGIN_EVENT_OVERHEAD, payload.data(), payload.size());
	return rec;
}

void plugin_field_through_check(benchmark::State &state)
{
	trovi inspector;
	auto plugin = inspector.register_plugin(BENCH_PLUGIN_PATH, "");
	std::unique_ptr<trovi_filter_check> proto(trovi_plugin::new_filtercheck(plugin));
	std::unique_ptr<trovi_filter_check> check(proto->allocate_new());
	check->set_inspector(&inspector);
	check->parse_field_name("p.s", false, true);
	std::vector<uint8_t> rec = plugin_record(plugin->id(), std::string(100, 'v'));
	trovi_evt evt(&inspector);
	evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, 1);
	std::vector<extract_value> values;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(check->extract(&evt, values));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plugin_field_through_check);

void plugin_field_anchor_direct_call(benchmark::State &state)
{
	void *handle = dlopen(BENCH_PLUGIN_PATH, RTLD_LAZY);
	auto fn =
	    reinterpret_cast<tq_plugin_extract_fields_fn>(dlsym(handle, "plugin_extract_fields"));
	const std::string payload(100, 'v');
	tq_plugin_event event{1, reinterpret_cast<const uint8_t *>(payload.data()), 100, 1000};
	int state_token = 0;
	for(auto _ : state)
	{
		tq_plugin_extract_field request{};
		request.field_name = "p.s";
		request.field_type = TQ_PLUGIN_FIELD_CHARBUF;
		benchmark::DoNotOptimize(fn(&state_token, &event, 1, &request));
		benchmark::DoNotOptimize(request.results);
	}
	state.SetItemsProcessed(state.iterations());
	dlclose(handle);
}
BENCHMARK(plugin_field_anchor_direct_call);

void plugin_events_through_capture(benchmark::State &state)
{
	std::string error;
	auto plugin = trovi_plugin::create(BENCH_PLUGIN_PATH, "", error);
	morv_open_args args{};
	args.mode = MORV_MODE_PLUGIN;
	args.input_plugin = plugin->as_morv_source();
	args.input_plugin_params = "endless";
	char text[256];
	int32_t rc = 0;
	morv_t *handle = morv_open(text, &rc, args);
	if(handle == nullptr)
	{
		state.SkipWithError(text);
		return;
	}
	zek_evt_hdr *ev = nullptr;
	uint16_t cpu = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(morv_next(handle, &ev, &cpu));
		benchmark::DoNotOptimize(ev);
	}
	state.SetItemsProcessed(state.iterations());
	morv_close(handle);
}
BENCHMARK(plugin_events_through_capture);

void plugin_events_anchor_memcpy(benchmark::State &state)
{
	std::vector<uint8_t> src(100, 'a'), dst(100 + MORV_PLUGIN_EVENT_OVERHEAD);
	for(auto _ : state)
	{
		memcpy(dst.data() + MORV_PLUGIN_EVENT_OVERHEAD, src.data(), src.size());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plugin_events_anchor_memcpy);

} // namespace

BENCHMARK_MAIN();
