// Per-event costs of output formats and a filter over the built-in field
// families, each beside its anchor in the same run: the format
// "%evt.num %evt.type %proc.name %proc.pid" as text beside snprintf of the
// same four values and as JSON beside Json::FastWriter of the same object;
// the filter proc.name=bash and evt.type=open beside a hand-written test of
// the same fields; and the user and group fields, formatted beside snprintf
// of the table entries' values, and in a filter beside a hand-written test.
// The filter runs and the hand-written tests are functions of their own, so
// that an instruction profile can count each per call.
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"
#include "format/trovi_evt_formatter.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "users/trovi_usergroup_manager.h"

#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char *FORMAT = "%evt.num %evt.type %proc.name %proc.pid";
constexpr int64_t PID = 1234;
constexpr uint16_t OPEN_EXIT = 3;
constexpr const char *USER_FORMAT = "%user.name %user.uid %group.name %user.loginname";
constexpr uint32_t UID = 1000, GID = 1000;

// An inspector with one bash process and an open exit event of it.
class bench_setup
{
public:
	bench_setup() : m_inspector(new trovi()), m_record(4096), m_evt(m_inspector.get())
	{
		auto *tinfo = new trovi_threadinfo(m_inspector.get());
		tinfo->m_tid = tinfo->m_pid = PID;
		tinfo->m_comm = "bash";
		tinfo->m_exe = "/bin/bash";
		trovi_usergroup_manager &users = *m_inspector->m_usergroup_manager;
		users.add_user("", UID, GID, "alice", "/home/alice", "/bin/zsh", false);
		users.add_group("", GID, "staff", false);
		tinfo->set_group(GID);
		tinfo->set_user(UID);
		tinfo->set_loginuser(UID);
		if(!m_inspector->add_thread(tinfo))
		{
			delete tinfo;
			abort();
		}
		char error[MORV_ERROR_BUF_LEN] = "";
		size_t encoded = 0;
		if(morv_event_encode_params(m_record.data(), m_record.size(), &encoded, error,
		                            OPEN_EXIT, 5, int64_t(3), "/etc/passwd", uint32_t(1),
		                            uint32_t(0), uint32_t(0)) != MORV_SUCCESS)
		{
			fprintf(stderr, "%s\n", error);
			abort();
		}
		m_record.resize(encoded);
		zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(m_record.data());
		morv_event_set_ts(hdr, 1000000000);
		morv_event_set_tid(hdr, PID);
		m_evt.bind(hdr, 0, 42);
	}
	trovi *inspector() { return m_inspector.get(); }
	trovi_evt *evt() { return &m_evt; }
	trovi_filter_check_list &list() { return m_list; }

private:
	std::unique_ptr<trovi> m_inspector;
	std::vector<uint8_t> m_record;
	trovi_evt m_evt;
	trovi_filter_check_list m_list;
};

// One line formatted per iteration, the last shown as the label.
void format_loop(benchmark::State &state, gen_event_formatter::output_format kind,
                 const char *format)
{
	bench_setup setup;
	trovi_evt_formatter formatter(setup.inspector(), setup.list());
	formatter.set_format(kind, format);
	std::string out;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(formatter.tostring(setup.evt(), &out));
	}
	state.SetLabel(out);
}

// The compiled filter run on the bound event per iteration.
void filter_loop(benchmark::State &state, const char *text)
{
	bench_setup setup;
	auto factory = std::make_shared<trovi_filter_factory>(setup.inspector(), setup.list());
	trovi_filter_compiler compiler(factory, text);
	std::unique_ptr<trovi_filter> filter(compiler.compile());
	bool passed = false;
	for(auto _ : state)
	{
		passed = filter->run(setup.evt());
		benchmark::DoNotOptimize(passed);
	}
	state.SetLabel(passed ? "passes" : "refused");
}

void bm_format_text(benchmark::State &state)
{
	format_loop(state, gen_event_formatter::OF_NORMAL, FORMAT);
}

void bm_snprintf_anchor(benchmark::State &state)
{
	bench_setup setup;
	trovi_evt *evt = setup.evt();
	trovi_threadinfo *tinfo = evt->get_thread_info();
	std::string out;
	char buf[256];
	for(auto _ : state)
	{
		const int n =
		    snprintf(buf, sizeof(buf), "%llu %s %s %lld",
		             static_cast<unsigned long long>(evt->m_evtnum), evt->get_name(),
		             tinfo->m_comm.c_str(), static_cast<long long>(tinfo->m_pid));
		out.assign(buf, static_cast<size_t>(n));
		benchmark::DoNotOptimize(out.data());
	}
	state.SetLabel(out);
}

void bm_format_json(benchmark::State &state)
{
	format_loop(state, gen_event_formatter::OF_JSON, FORMAT);
}

void bm_fastwriter_anchor(benchmark::State &state)
{
	bench_setup setup;
	trovi_evt *evt = setup.evt();
	trovi_threadinfo *tinfo = evt->get_thread_info();
	Json::FastWriter writer;
	std::string out;
	for(auto _ : state)
	{
		Json::Value object(Json::objectValue);
		object["evt.num"] = static_cast<Json::UInt64>(evt->m_evtnum);
		object["evt.type"] = evt->get_name();
		object["proc.name"] = tinfo->m_comm;
		object["proc.pid"] = static_cast<Json::Int64>(tinfo->m_pid);
		out = writer.write(object);
		benchmark::DoNotOptimize(out.data());
	}
	state.SetLabel(out.substr(0, out.size() - 1));
}

void bm_filter_name_and_type(benchmark::State &state)
{
	filter_loop(state, "proc.name=bash and evt.type=open");
}

// The thread is looked up per event, as the filter's checks look it up.
[[gnu::noinline]] bool name_and_type_by_hand(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	return tinfo != nullptr && tinfo->m_comm == "bash" && strcmp(evt->get_name(), "open") == 0;
}

// A hand-written test run on the bound event per iteration.
void hand_loop(benchmark::State &state, bool (*test)(trovi_evt *))
{
	bench_setup setup;
	bool passed = false;
	for(auto _ : state)
	{
		passed = test(setup.evt());
		benchmark::DoNotOptimize(passed);
	}
	state.SetLabel(passed ? "passes" : "refused");
}

void bm_hand_name_and_type(benchmark::State &state)
{
	hand_loop(state, name_and_type_by_hand);
}

void bm_format_user_text(benchmark::State &state)
{
	format_loop(state, gen_event_formatter::OF_NORMAL, USER_FORMAT);
}

void bm_snprintf_user_anchor(benchmark::State &state)
{
	bench_setup setup;
	trovi_usergroup_manager &users = *setup.inspector()->m_usergroup_manager;
	const morv_userinfo *user = users.get_user("", UID);
	const morv_groupinfo *group = users.get_group("", GID);
	std::string out;
	char buf[1024];
	for(auto _ : state)
	{
		const int n = snprintf(buf, sizeof(buf), "%s %u %s %s", user->name, user->uid,
		                       group->name, user->name);
		out.assign(buf, static_cast<size_t>(n));
		benchmark::DoNotOptimize(out.data());
	}
	state.SetLabel(out);
}

void bm_filter_user_and_group(benchmark::State &state)
{
	filter_loop(state, "user.name=alice and group.gid=1000");
}

[[gnu::noinline]] bool user_and_group_by_hand(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	return tinfo != nullptr && strcmp(tinfo->m_user.name(), "alice") == 0 &&
	       tinfo->m_group.gid() == 1000;
}

void bm_hand_user_and_group(benchmark::State &state)
{
	hand_loop(state, user_and_group_by_hand);
}
} // namespace

BENCHMARK(bm_format_text);
BENCHMARK(bm_snprintf_anchor);
BENCHMARK(bm_format_json);
BENCHMARK(bm_fastwriter_anchor);
BENCHMARK(bm_filter_name_and_type);
BENCHMARK(bm_hand_name_and_type);
BENCHMARK(bm_format_user_text);
BENCHMARK(bm_snprintf_user_anchor);
BENCHMARK(bm_filter_user_and_group);
BENCHMARK(bm_hand_user_and_group);

BENCHMARK_MAIN();
