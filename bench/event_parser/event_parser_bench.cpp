// Cost of the event parser per enter and exit pair, beside its anchor in the
// same run: an open and a close of a 40-byte path (record added, close
// marked, removal applied at the next event as the event loop does), a pair
// without a handler, and the least a parser must do per pair: copy the enter
// record and look the thread up in a hash map of shared records; and reads
// and writes of 100 bytes on a connected TCP socket beside copying their
// records; and clone exits of a process with 12 to 192 descriptors, a fork
// beside a thread clone that copies no descriptor table.
#include "capture/morv_codes.h"
#include "events/morv_event.h"
#include "events/zek_flag_names.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
// Shared references count atomically once a process had a second thread,
// as the agent always has.
const bool s_multithreaded = []
{
	std::thread([] {}).join();
	return true;
}();

constexpr int64_t TID = 100;
constexpr int64_t FD = 3;
const char PATH[] = "/var/lib/service/data/records/segment.db"; // 40 bytes

template <typename... args> std::vector<uint8_t> record(uint16_t type, args... a)
{
	std::vector<uint8_t> out(512);
	size_t encoded = 0;
	char error[MORV_ERROR_BUF_LEN];
	if(morv_event_encode_params(out.data(), out.size(), &encoded, error, type, sizeof...(a),
	                            a...) != MORV_SUCCESS)
	{
		abort();
	}
	out.resize(encoded);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(out.data()), TID);
	return out;
}

// One event as the event loop runs it: deferred removals, parse, cleanup.
void run(trovi &inspector, std::vector<uint8_t> &rec, uint64_t ts)
{
	zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(rec.data());
	morv_event_set_ts(hdr, ts);
	if(!inspector.m_fd_removals->empty())
	{
		std::shared_ptr<trovi_threadinfo> owner =
		    inspector.get_thread_ref(inspector.m_fd_removal_thread, false, true, false);
		for(int64_t fd : *inspector.m_fd_removals)
		{
			owner->remove_fd(fd);
		}
		inspector.m_fd_removals->clear();
	}
	inspector.m_last_event_ts = ts;
	inspector.m_event.bind(hdr, 0, ts);
	inspector.m_parser->process_event(&inspector.m_event);
	inspector.m_parser->event_cleanup(&inspector.m_event);
}

void add_process(trovi &inspector)
{
	auto *tinfo = new trovi_threadinfo(&inspector);
	tinfo->m_tid = tinfo->m_pid = TID;
	tinfo->m_cwd = "/";
	inspector.add_thread(tinfo);
}

void bm_open_close_pairs(benchmark::State &state)
{
	trovi inspector;
	add_process(inspector);
	std::vector<uint8_t> open_e = record(2, PATH, 1u, 0u);
	std::vector<uint8_t> open_x = record(3, uint64_t(FD), PATH, 1u, 0u, 0u);
	std::vector<uint8_t> close_e = record(4, uint64_t(FD));
	std::vector<uint8_t> close_x = record(5, uint64_t(0));
	uint64_t ts = 1;
	for(auto _ : state)
	{
		run(inspector, open_e, ++ts);
		run(inspector, open_x, ++ts);
		run(inspector, close_e, ++ts);
		run(inspector, close_x, ++ts);
	}
	state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(bm_open_close_pairs);

void bm_pair_without_handler(benchmark::State &state)
{
	trovi inspector;
	add_process(inspector);
	std::vector<uint8_t> listen_e = record(24, uint64_t(FD), 128u);
	std::vector<uint8_t> listen_x = record(25, uint64_t(0));
	uint64_t ts = 1;
	for(auto _ : state)
	{
		run(inspector, listen_e, ++ts);
		run(inspector, listen_x, ++ts);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_pair_without_handler);

// Read and write exits on a connected IPv4 TCP socket carrying 100 bytes
// each, enters included (items are exits).
void bm_socket_read_write(benchmark::State &state)
{
	trovi inspector;
	add_process(inspector);
	std::vector<uint8_t> socket_e = record(18, 2u, 1u, 0u);
	std::vector<uint8_t> socket_x = record(19, uint64_t(FD));
	uint8_t tuple[13] = {2};
	const uint32_t sip = 0x0100000a, dip = 0x0200000a;
	const uint16_t sport = 40000, dport = 80;
	memcpy(tuple + 1, &sip, 4);
	memcpy(tuple + 5, &sport, 2);
	memcpy(tuple + 7, &dip, 4);
	memcpy(tuple + 11, &dport, 2);
	std::vector<uint8_t> connect_e =
	    record(22, uint64_t(FD), static_cast<const void *>(tuple), size_t(7));
	std::vector<uint8_t> connect_x =
	    record(23, uint64_t(0), static_cast<const void *>(tuple), sizeof(tuple), uint64_t(FD));
	const std::string payload(100, 'x');
	std::vector<uint8_t> read_e = record(6, uint64_t(FD), 100u);
	std::vector<uint8_t> read_x =
	    record(7, uint64_t(100), static_cast<const void *>(payload.data()), payload.size());
	std::vector<uint8_t> write_e = record(8, uint64_t(FD), 100u);
	std::vector<uint8_t> write_x =
	    record(9, uint64_t(100), static_cast<const void *>(payload.data()), payload.size());
	uint64_t ts = 1;
	for(std::vector<uint8_t> *setup : {&socket_e, &socket_x, &connect_e, &connect_x})
	{
		run(inspector, *setup, ++ts);
	}
	for(auto _ : state)
	{
		run(inspector, read_e, ++ts);
		run(inspector, read_x, ++ts);
		run(inspector, write_e, ++ts);
		run(inspector, write_x, ++ts);
	}
	state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(bm_socket_read_write);

// The anchor of the socket case: a copy of each of the four records.
void bm_anchor_copy_rw_records(benchmark::State &state)
{
	const std::string payload(100, 'x');
	std::vector<uint8_t> read_e = record(6, uint64_t(FD), 100u);
	std::vector<uint8_t> read_x =
	    record(7, uint64_t(100), static_cast<const void *>(payload.data()), payload.size());
	std::unique_ptr<char[]> saved(new char[4096]);
	for(auto _ : state)
	{
		for(std::vector<uint8_t> *rec : {&read_e, &read_x, &read_e, &read_x})
		{
			memcpy(saved.get(), rec->data(), rec->size());
			benchmark::DoNotOptimize(saved.get());
		}
	}
	state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(bm_anchor_copy_rw_records);

// Clone exits of a process with state.range(0) descriptors, as its side of
// the clone reports them, each child removed again: a fork (the child gets
// the descriptors) beside a thread clone (it shares its process's table, so
// it copies none) as the anchor. With fork_then_open the child opens a file
// once, which is when a fork's table is copied.
constexpr int64_t CHILD = 101;

std::vector<uint8_t> clone_exit(uint32_t flags)
{
	const char args[] = "-c\0run";
	return record(223, int64_t(CHILD), "/bin/child", static_cast<const void *>(args),
	              sizeof(args), int64_t(TID), int64_t(TID), int64_t(1), "/", int64_t(1024),
	              uint64_t(1), uint64_t(2), 30u, 40u, 50u, "child",
	              static_cast<const void *>(""), size_t(0), flags, 1000u, 1000u, int64_t(TID),
	              int64_t(-1));
}

void clones(benchmark::State &state, uint32_t flags, bool then_open)
{
	trovi inspector;
	add_process(inspector);
	std::shared_ptr<trovi_threadinfo> parent =
	    inspector.get_thread_ref(TID, false, true, false);
	for(int64_t fd = 0; fd < state.range(0); ++fd)
	{
		trovi_fdinfo_t file;
		file.m_type = MORV_FD_FILE_V2;
		file.add_filename(PATH);
		parent->add_fd(fd, file);
	}
	std::vector<uint8_t> clone_x = clone_exit(flags);
	std::vector<uint8_t> open_x = record(3, uint64_t(1000), PATH, 1u, 0u, 0u);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(open_x.data()), CHILD);
	uint64_t ts = 1;
	for(auto _ : state)
	{
		run(inspector, clone_x, ++ts);
		if(then_open)
		{
			run(inspector, open_x, ++ts);
		}
		inspector.remove_thread(CHILD, true);
	}
	state.SetItemsProcessed(state.iterations());
}

void bm_fork(benchmark::State &state)
{
	clones(state, 0, false);
}
BENCHMARK(bm_fork)->Name("clone/fork")->Arg(12)->Arg(48)->Arg(192);

void bm_fork_then_open(benchmark::State &state)
{
	clones(state, 0, true);
}
BENCHMARK(bm_fork_then_open)->Name("clone/fork_then_child_open")->Arg(12)->Arg(48)->Arg(192);

void bm_anchor_thread_clone(benchmark::State &state)
{
	clones(state, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES, false);
}
BENCHMARK(bm_anchor_thread_clone)->Name("clone/anchor_thread_clone")->Arg(12)->Arg(48)->Arg(192);

void bm_anchor_copy_and_lookup(benchmark::State &state)
{
	std::unordered_map<int64_t, std::shared_ptr<int>> threads;
	for(int64_t tid = 0; tid < 1000; ++tid)
	{
		threads[tid] = std::make_shared<int>(0);
	}
	std::vector<uint8_t> enter = record(2, PATH, 1u, 0u);
	std::unique_ptr<char[]> saved(new char[4096]);
	for(auto _ : state)
	{
		memcpy(saved.get(), enter.data(), enter.size());
		benchmark::DoNotOptimize(saved.get());
		std::shared_ptr<int> found = threads.find(TID)->second;
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(bm_anchor_copy_and_lookup);
} // namespace

BENCHMARK_MAIN();
