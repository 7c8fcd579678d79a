// Per-event costs of descriptor and container fields, each beside its anchor
// in the same run: the filter fd.net=10.0.0.0/8 or fd.sport in (80, 443, 8080)
// beside a hand-written test of the same tuple bytes (descriptor lookup
// included; in a second anchor the thread's lookup from the event too), and
// container.name extraction beside a find in an std::unordered_map under an
// std::mutex.
#include "capture/morv_codes.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int64_t PID = 1234;
constexpr int64_t FD = 4;
constexpr uint16_t READ_ENTER = 6;
constexpr const char *CONTAINER_ID = "0123456789ab";

// Returns the address in network byte order, as inet_pton writes it. Addresses, network and mask
// all come from here, so they can be masked and compared without swapping bytes.
uint32_t ip(const char *text)
{
	uint32_t a = 0;
	inet_pton(AF_INET, text, &a);
	return a;
}

// An inspector with one process in a container, a TCP socket from
// 192.168.1.5:40000 to 1.2.3.4:443 as fd 4, and a read of it.
class bench_setup
{
public:
	bench_setup() : m_inspector(new trovi()), m_record(4096), m_evt(m_inspector.get())
	{
		auto *tinfo = new trovi_threadinfo(m_inspector.get());
		tinfo->m_tid = tinfo->m_pid = PID;
		tinfo->m_comm = "curl";
		tinfo->m_container_id = CONTAINER_ID;
		// The record is deleted here only when add_thread refuses it; after a success the
		// inspector holds it and it must not be freed here.
		if(!m_inspector->add_thread(tinfo))
		{
			delete tinfo;
			abort();
		}
		trovi_fdinfo_t socket;
		socket.m_type = MORV_FD_IPV4;
		socket.m_sockinfo.m_ipv4info.sip = ip("192.168.1.5");
		socket.m_sockinfo.m_ipv4info.dip = ip("1.2.3.4");
		// Ports are plain host-order numbers, unlike the addresses above.
		socket.m_sockinfo.m_ipv4info.sport = 40000;
		socket.m_sockinfo.m_ipv4info.dport = 443;
		socket.m_sockinfo.m_ipv4info.l4proto = MORV_L4_TCP;
		socket.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		m_tinfo = m_inspector->find_thread_test(PID, true);
		m_tinfo->add_fd(FD, socket);
		// Set by hand, since the read is only bound and not processed here; tuple_passes takes the
		// descriptor number from this field.
		m_tinfo->m_lastevent_fd = FD;

		auto container = std::make_shared<trovi_container_info>();
		container->m_id = CONTAINER_ID;
		container->m_name = "web";
		m_inspector->m_container_manager.add_container(container);

		char error[MORV_ERROR_BUF_LEN] = "";
		size_t encoded = 0;
		// The count 2 must match the values after it: FD as 64 bits, 100 as 32.
		if(morv_event_encode_params(m_record.data(), m_record.size(), &encoded, error,
		                            READ_ENTER, 2, FD, uint32_t(100)) != MORV_SUCCESS)
		{
			fprintf(stderr, "%s\n", error);
			abort();
		}
		// Cut to the encoded length before hdr is taken. hdr points into this buffer, so the
		// vector must not grow while hdr is in use.
		m_record.resize(encoded);
		zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(m_record.data());
		morv_event_set_ts(hdr, 1000000000);
		// Must be the id of the thread added above, or the lookup from the event would not find
		// it.
		morv_event_set_tid(hdr, PID);
		m_evt.bind(hdr, 0, 42);
	}
	trovi *inspector() { return m_inspector.get(); }
	trovi_evt *evt() { return &m_evt; }
	trovi_threadinfo *tinfo() { return m_tinfo; }
	trovi_filter_check_list &list() { return m_list; }

private:
	// Declared before m_evt, which is constructed with its pointer; members are destroyed in
	// reverse, so the inspector also outlives the event.
	std::unique_ptr<trovi> m_inspector;
	std::vector<uint8_t> m_record;
	trovi_evt m_evt;
	trovi_threadinfo *m_tinfo = nullptr;
	trovi_filter_check_list m_list;
};

void bm_filter_net_or_ports(benchmark::State &state)
{
	bench_setup setup;
	auto factory = std::make_shared<trovi_filter_factory>(setup.inspector(), setup.list());
	trovi_filter_compiler compiler(factory, "fd.net=10.0.0.0/8 or fd.sport in (80, 443, 8080)");
	// Compiled once outside the loop, so only run is timed.
	std::unique_ptr<trovi_filter> filter(compiler.compile());
	bool passed = false;
	for(auto _ : state)
	{
		passed = filter->run(setup.evt());
		benchmark::DoNotOptimize(passed);
	}
	// The label shows the last result, so a filter and anchor that disagree can be noticed; for
	// this socket both should pass.
	state.SetLabel(passed ? "passes" : "refused");
}

// A function of its own, so that an instruction profile can count it per call.
[[gnu::noinline]] bool tuple_passes(trovi_threadinfo *tinfo)
{
	// Converted on the first call only; later calls pay just the check that the static is
	// initialised.
	static const uint32_t net = ip("10.0.0.0");
	static const uint32_t mask = ip("255.0.0.0");
	// The descriptor must be in the table, as the result is dereferenced at once; bench_setup adds
	// it.
	const trovi_fdinfo_t *fdinfo = tinfo->get_fd(tinfo->m_lastevent_fd);
	const morv_ipv4_tuple &t = fdinfo->m_sockinfo.m_ipv4info;
	return (t.sip & mask) == net || (t.dip & mask) == net || t.dport == 80 || t.dport == 443 ||
	       t.dport == 8080;
}

void bm_tuple_anchor(benchmark::State &state)
{
	bench_setup setup;
	// Fetched before the loop, which keeps the thread lookup out of this anchor's time.
	trovi_threadinfo *tinfo = setup.tinfo();
	bool passed = false;
	for(auto _ : state)
	{
		passed = tuple_passes(tinfo);
		benchmark::DoNotOptimize(passed);
	}
	state.SetLabel(passed ? "passes" : "refused");
}

// The same test from the event alone, as the filter starts: the thread
// looked up per event, then its descriptor.
[[gnu::noinline]] bool event_tuple_passes(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	return tinfo != nullptr && tuple_passes(tinfo);
}

// The time beyond bm_tuple_anchor's is the thread lookup, with its null test and one more call.
void bm_event_tuple_anchor(benchmark::State &state)
{
	bench_setup setup;
	bool passed = false;
	for(auto _ : state)
	{
		passed = event_tuple_passes(setup.evt());
		benchmark::DoNotOptimize(passed);
	}
	state.SetLabel(passed ? "passes" : "refused");
}

void bm_container_name(benchmark::State &state)
{
	bench_setup setup;
	std::unique_ptr<trovi_filter_check> check(
	    setup.list().new_filter_check_from_fldname("container.name", setup.inspector(), true));
	// Selects the field within the check, so it has to come before extract.
	check->parse_field_name("container.name", true, false);
	uint32_t len = 0;
	uint8_t *value = nullptr;
	for(auto _ : state)
	{
		value = check->extract(setup.evt(), &len);
		benchmark::DoNotOptimize(value);
	}
	// The value is a pointer and a length, so the string is built from len and does not rely on a
	// terminator.
	state.SetLabel(value != nullptr ? std::string(reinterpret_cast<char *>(value), len)
	                                : "<no value>");
}

void bm_locked_map_anchor(benchmark::State &state)
{
	bench_setup setup;
	std::unordered_map<std::string, std::shared_ptr<const trovi_container_info>> table;
	auto container = std::make_shared<trovi_container_info>();
	container->m_id = CONTAINER_ID;
	container->m_name = "web";
	table[CONTAINER_ID] = container;
	std::mutex lock;
	trovi_threadinfo *tinfo = setup.tinfo();
	std::string name;
	for(auto _ : state)
	{
		// Declared outside the locked block so that the shared reference keeps the container alive
		// after the unlock; the name is then copied without holding the mutex. With a single
		// thread the lock is never contended.
		std::shared_ptr<const trovi_container_info> found;
		{
			std::lock_guard<std::mutex> guard(lock);
			auto it = table.find(tinfo->m_container_id);
			if(it != table.end())
			{
				found = it->second;
			}
		}
		name = found != nullptr ? found->m_name : std::string();
		benchmark::DoNotOptimize(name.data());
	}
	state.SetLabel(name);
}
} // namespace

BENCHMARK(bm_filter_net_or_ports);
BENCHMARK(bm_tuple_anchor);
BENCHMARK(bm_event_tuple_anchor);
BENCHMARK(bm_container_name);
BENCHMARK(bm_locked_map_anchor);

BENCHMARK_MAIN();
