// The inspector's event pipeline on capture files of a busy host (see
// capture_generator.h), each figure beside its anchor in the same run:
// - open and the next() loop beside the capture library's own read of the
//   same file, for 1x, 4x and 16x the base thread count (1,250) at 1,000,000
//   events and for 1x and 16x the base event count (250,000) at 5,000 threads,
//   and beside that read plus the thread and descriptor lookups per event in
//   the capture library's tables; and the capture library's read itself
//   beside read() of the same file and a pass over its bytes, at 1x, 4x and
//   16x the base thread count;
// - beside the least-state consumer (least_state.h) on the same read, at
//   1x, 4x and 16x the base thread count, after a check that it agrees with
//   the inspector on every event's thread and descriptor;
// - the same loop with the filter "proc.name=bash and fd.name contains /etc",
//   beside the loop without it and the capture read, at 1x, 4x and 16x the
//   base thread count;
// - one formatted line per event beside snprintf of the same fields taken
//   from the raw records and the capture library's process table;
// - a compiled filter evaluated on one bound event beside a hand-written
//   predicate over the same fields;
// - resident memory per thread and per descriptor after loading 50,000
//   threads with 20 descriptors each, by the inspector and by the capture
//   library's open alone, beside the records' own bytes, and the peak of
//   the inspector's open beside the state after it (also at 1/16 and 1/4
//   of those threads);
// - the inspector's open of a file of state alone (its import of threads
//   and descriptors) beside the capture library's own read of the same
//   file, at 3,125, 12,500 and 50,000 threads with 20 descriptors each and
//   with none (state_instructions.sh counts them per thread and per
//   descriptor).
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "capture_generator.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "format/trovi_evt_formatter.h"
#include "fresh_process_memory.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "least_state.h"
#include "least_state_check.h"
#include "proc/morv_hash.h"
#include "proc/morv_threadinfo.h"
#include "rings/morv_next.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr const char *c_filter = "proc.name=bash and fd.name contains /etc";
constexpr const char *c_format = "%evt.num %proc.name %evt.type %fd.name";

capture_shape shape_of(const benchmark::State &state)
{
	return capture_shape_scaled(static_cast<uint32_t>(state.range(0)),
	                            static_cast<uint32_t>(state.range(1)));
}

void per_event(benchmark::State &state, uint64_t events)
{
	state.counters["ns_per_event"] = benchmark::Counter(
	    static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.SetItemsProcessed(static_cast<int64_t>(events));
}

// One pass of each kind is a function of its own, so that an instruction
// profile can take each pass whole (what the compiler inlined into it too)
// and nothing of the benchmark around it.

// mode 0: plain loop, 1: with the filter, 2: one formatted line per event.
// The events read (with those the filter dropped: they were read and
// parsed); the formatted lines' bytes are added to *bytes.
[[gnu::noinline]] uint64_t inspector_pass(const std::string &path, int mode, uint64_t *bytes)
{
	{
		trovi inspector;
		if(mode == 1)
		{
			inspector.set_filter(c_filter);
		}
		inspector.open(path);
		std::unique_ptr<trovi_evt_formatter> formatter;
		if(mode == 2)
		{
			formatter = std::make_unique<trovi_evt_formatter>(
			    &inspector, std::string(c_format), g_filterlist);
		}
		std::string line;
		trovi_evt *evt = nullptr;
		int32_t rc;
		while((rc = inspector.next(&evt)) != MORV_EOF)
		{
			if(rc != MORV_SUCCESS)
			{
				continue;
			}
			if(formatter)
			{
				formatter->tostring(evt, &line);
				*bytes += line.size();
			}
		}
		return inspector.get_num_events();
	}
}

void inspector_loop(benchmark::State &state, int mode)
{
	const std::string &path = capture_file_for(shape_of(state));
	uint64_t events = 0;
	uint64_t bytes = 0;
	for(auto _ : state)
	{
		events += inspector_pass(path, mode, &bytes);
	}
	benchmark::DoNotOptimize(bytes);
	per_event(state, events);
}

void bm_next_loop(benchmark::State &state)
{
	inspector_loop(state, 0);
}

void bm_next_loop_filtered(benchmark::State &state)
{
	inspector_loop(state, 1);
}

void bm_next_loop_formatted(benchmark::State &state)
{
	inspector_loop(state, 2);
}

// The descriptor's name in a capture-library record, as a formatter shows it.
const char *raw_fd_name(const morv_fdinfo *fd)
{
	switch(fd->type)
	{
	case MORV_FD_FILE_V2:
		return fd->info.regularinfo.fname;
	case MORV_FD_UNIX:
		return fd->info.unix_socket_info.fname;
	case MORV_FD_IPV4:
	case MORV_FD_IPV6:
	case MORV_FD_IPV4_SERVER:
	case MORV_FD_IPV6_SERVER:
		return "";
	default:
		return fd->info.fname;
	}
}

// What the capture library's own loop does per event: read it; also find
// the event's thread and, for a descriptor event, its process's descriptor
// record in the library's tables (the least state work any consumer of the
// events does); and also print the formatter's fields from those records.
enum class morv_work
{
	read,
	lookup,
	format,
};

// The events read, or -1 with the reason in error.
[[gnu::noinline]] int64_t morv_pass(const std::string &path, morv_work work, uint64_t *bytes,
                                    std::string *error)
{
	{
		char text[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		morv_t *reader = morv_open_offline(path.c_str(), text, &rc);
		if(reader == nullptr)
		{
			*error = text;
			return -1;
		}
		int64_t events = 0;
		morv_threadinfo *table = morv_get_proc_table(reader);
		zek_evt_hdr *record = nullptr;
		uint16_t cpu = 0;
		char line[4096];
		morv_param params[ZEK_MAX_EVENT_PARAMS];
		while(morv_next(reader, &record, &cpu) == MORV_SUCCESS)
		{
			++events;
			if(work == morv_work::read)
			{
				benchmark::DoNotOptimize(record);
				continue;
			}
			const zek_event_info *info = morv_event_getinfo(record);
			uint64_t tid = morv_event_get_tid(record);
			morv_threadinfo *thread = nullptr;
			HASH_FIND(hh, table, &tid, sizeof(tid), thread);
			const char *comm = thread != nullptr ? thread->comm : "<NA>";
			const char *fd_name = "<NA>";
			if(thread != nullptr && info != nullptr &&
			   (info->flags & ZEK_EF_USES_FD) != 0 &&
			   morv_event_decode_params(record, params) > 0 &&
			   params[0].len == sizeof(int64_t))
			{
				int64_t fd = 0;
				memcpy(&fd, params[0].buf, sizeof(fd));
				uint64_t pid = thread->pid;
				morv_threadinfo *main = nullptr;
				HASH_FIND(hh, table, &pid, sizeof(pid), main);
				morv_fdinfo *fdi = nullptr;
				if(main != nullptr)
				{
					HASH_FIND(hh, main->fdlist, &fd, sizeof(fd), fdi);
				}
				fd_name = fdi != nullptr ? raw_fd_name(fdi) : fd_name;
			}
			if(work == morv_work::lookup)
			{
				benchmark::DoNotOptimize(comm);
				benchmark::DoNotOptimize(fd_name);
				continue;
			}
			const int n = snprintf(line, sizeof(line), "%llu %s %s %s",
			                       static_cast<unsigned long long>(events), comm,
			                       info != nullptr ? info->name : "", fd_name);
			*bytes += static_cast<uint64_t>(n);
		}
		morv_close(reader);
		return events;
	}
}

void morv_loop(benchmark::State &state, morv_work work)
{
	const std::string &path = capture_file_for(shape_of(state));
	uint64_t events = 0;
	uint64_t bytes = 0;
	for(auto _ : state)
	{
		std::string error;
		const int64_t n = morv_pass(path, work, &bytes, &error);
		if(n < 0)
		{
			state.SkipWithError(error.c_str());
			return;
		}
		events += static_cast<uint64_t>(n);
	}
	benchmark::DoNotOptimize(bytes);
	per_event(state, events);
}

// read() of the whole file in chunks of a size a buffered reader would take,
// and with pass, a sum of every byte read too (a function of its own for
// each, for the profile). The bytes of the file.
template <bool pass> [[gnu::noinline]] uint64_t read_pass(const std::string &path, uint64_t *sum)
{
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if(fd < 0)
	{
		return 0;
	}
	static std::vector<uint8_t> s_buffer(1 << 16);
	uint64_t total = 0;
	for(;;)
	{
		const ssize_t n = read(fd, s_buffer.data(), s_buffer.size());
		if(n <= 0)
		{
			break;
		}
		total += static_cast<uint64_t>(n);
		if constexpr(pass)
		{
			uint64_t s = 0;
			for(ssize_t i = 0; i < n; ++i)
			{
				s += s_buffer[static_cast<size_t>(i)];
			}
			*sum += s;
		}
	}
	close(fd);
	return total;
}

template <bool pass> void read_loop(benchmark::State &state)
{
	const std::string &path = capture_file_for(shape_of(state));
	const uint64_t per_pass = capture_events_in(path);
	uint64_t events = 0;
	uint64_t sum = 0;
	for(auto _ : state)
	{
		if(read_pass<pass>(path, &sum) == 0)
		{
			state.SkipWithError("the file could not be read");
			return;
		}
		events += per_pass;
	}
	benchmark::DoNotOptimize(sum);
	per_event(state, events);
}

void bm_anchor_read(benchmark::State &state)
{
	read_loop<false>(state);
}

void bm_anchor_byte_pass(benchmark::State &state)
{
	read_loop<true>(state);
}

void bm_anchor_morv_next(benchmark::State &state)
{
	morv_loop(state, morv_work::read);
}

void bm_floor_morv_lookups(benchmark::State &state)
{
	morv_loop(state, morv_work::lookup);
}

void bm_anchor_morv_snprintf(benchmark::State &state)
{
	morv_loop(state, morv_work::format);
}

// The capture library's read plus the least state any consumer keeps.
void bm_least_state(benchmark::State &state)
{
	const std::string &path = capture_file_for(shape_of(state));
	uint64_t events = 0;
	for(auto _ : state)
	{
		std::string error;
		const int64_t n = least_state_run(path, &error);
		if(n < 0)
		{
			state.SkipWithError(error.c_str());
			return;
		}
		events += static_cast<uint64_t>(n);
	}
	per_event(state, events);
}

// The least state is a fair measure only while it agrees with the inspector.
void bm_least_state_agreement(benchmark::State &state)
{
	least_state_agreement agreement;
	for(auto _ : state)
	{
		agreement = check_least_state(capture_file_for(shape_of(state)));
	}
	state.counters["comparisons"] = static_cast<double>(agreement.comparisons);
	state.counters["disagreements"] = static_cast<double>(agreement.disagreements);
	if(agreement.disagreements != 0)
	{
		state.SkipWithError(agreement.first.c_str());
	}
}

// A read of /etc/passwd by bash, bound once.
struct filter_fixture
{
	filter_fixture() : m_record(256), m_thread(&m_inspector), m_evt(&m_inspector)
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		size_t size = 0;
		morv_event_encode_params(m_record.data(), m_record.size(), &size, error, 6, 2,
		                         int64_t{3}, 64u);
		m_record.resize(size);
		morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(m_record.data()), 1);
		trovi_fdinfo_t file;
		file.m_type = MORV_FD_FILE;
		file.add_filename("/etc/passwd");
		m_thread.m_tid = m_thread.m_pid = 1;
		m_thread.m_comm = "bash";
		m_thread.add_fd(3, file);
		m_evt.bind(reinterpret_cast<zek_evt_hdr *>(m_record.data()), 0, 1);
		m_evt.m_tinfo = &m_thread;
		m_evt.m_fdinfo = m_thread.get_fd(3);
	}
	trovi m_inspector;
	std::vector<uint8_t> m_record;
	trovi_threadinfo m_thread;
	trovi_evt m_evt;
};

void bm_compiled_filter(benchmark::State &state)
{
	filter_fixture f;
	trovi_filter_compiler compiler(&f.m_inspector, c_filter);
	std::unique_ptr<trovi_filter> filter(compiler.compile());
	if(!filter->run(&f.m_evt))
	{
		state.SkipWithError("the filter does not match its event");
	}
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(filter->run(&f.m_evt));
	}
	state.SetItemsProcessed(state.iterations());
}

// A function of its own, so that an instruction profile can count it per call.
[[gnu::noinline]] bool hand_written(const trovi_evt &evt)
{
	return evt.m_tinfo != nullptr && evt.m_tinfo->m_comm == "bash" && evt.m_fdinfo != nullptr &&
	       evt.m_fdinfo->tostring().find("/etc") != std::string::npos;
}

void bm_anchor_predicate(benchmark::State &state)
{
	filter_fixture f;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(hand_written(f.m_evt));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

constexpr const char *c_load_option = "--measure-load=";
constexpr const char *c_peak_option = "--measure-peak=";
constexpr const char *c_morv_load_option = "--measure-morv-load=";

// Growth of the resident set (or of its peak, with c_peak_option) while a
// fresh process (this program started again with the option) loads the
// file's state, so that memory the benchmark freed earlier cannot hide the
// growth.
long load_growth_kb(const std::string &path, const char *option = c_load_option)
{
	return tvx_bench::growth_in_fresh_process(std::string(option) + path);
}

// The child's side: prints the growth in kB of the resident set after the
// open, or of its peak during the open.
int measure_load(const char *path, bool peak)
{
	try
	{
		const long before = tvx_bench::resident_kb();
		trovi inspector;
		inspector.open(path);
		printf("%ld\n", (peak ? tvx_bench::peak_kb() : tvx_bench::resident_kb()) - before);
		return 0;
	}
	catch(const std::exception &e)
	{
		fprintf(stderr, "loading %s: %s\n", path, e.what());
		return 1;
	}
}

// The child's side for the capture library alone: prints the growth in kB
// of the resident set after its open of the file, tables read.
int measure_morv_load(const char *path)
{
	const long before = tvx_bench::resident_kb();
	char text[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path, text, &rc);
	if(reader == nullptr)
	{
		fprintf(stderr, "loading %s: %s\n", path, text);
		return 1;
	}
	printf("%ld\n", tvx_bench::resident_kb() - before);
	morv_close(reader);
	return 0;
}

constexpr uint32_t c_memory_threads = 50000;
constexpr uint32_t c_memory_fds = 20;

capture_shape memory_shape(uint32_t fds, uint32_t threads = c_memory_threads)
{
	capture_shape shape;
	shape.events = 1;
	shape.threads = threads;
	shape.threads_per_process = 1;
	shape.fds_per_process = fds;
	return shape;
}

// The threads the inspector's open of path imported.
[[gnu::noinline]] uint64_t import_pass(const std::string &path)
{
	trovi inspector;
	inspector.open(path);
	return inspector.m_thread_manager->m_threadtable.size();
}

// The threads the capture library's open of path read, or 0 with the reason
// in error.
[[gnu::noinline]] uint64_t morv_open_pass(const std::string &path, std::string *error)
{
	char text[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), text, &rc);
	if(reader == nullptr)
	{
		*error = text;
		return 0;
	}
	uint64_t threads = HASH_COUNT(morv_get_proc_table(reader));
	morv_close(reader);
	return threads;
}

// A file of state alone: the argument's threads, with or without their
// descriptors.
const std::string &state_file(const benchmark::State &state)
{
	return capture_file_for(memory_shape(state.range(1) != 0 ? c_memory_fds : 0,
	                                     static_cast<uint32_t>(state.range(0))));
}

void bm_import(benchmark::State &state)
{
	const std::string &path = state_file(state);
	uint64_t threads = 0;
	for(auto _ : state)
	{
		threads = import_pass(path);
	}
	state.counters["threads"] = static_cast<double>(threads);
}

void bm_anchor_morv_open(benchmark::State &state)
{
	const std::string &path = state_file(state);
	uint64_t threads = 0;
	for(auto _ : state)
	{
		std::string error;
		threads = morv_open_pass(path, &error);
		if(threads == 0)
		{
			state.SkipWithError(error.c_str());
			return;
		}
	}
	state.counters["threads"] = static_cast<double>(threads);
}

// The growth of a load of threads with and without their descriptors as
// the state's total and its bytes per thread and per descriptor.
void set_record_counters(benchmark::State &state, long total, long threads_only)
{
	state.counters["total_MB"] = static_cast<double>(total) / 1024.0;
	state.counters["B_per_thread"] =
	    1024.0 * static_cast<double>(threads_only) / c_memory_threads;
	state.counters["B_per_fd"] = 1024.0 * static_cast<double>(total - threads_only) /
	                             (static_cast<double>(c_memory_threads) * c_memory_fds);
}

void bm_resident_after_load(benchmark::State &state)
{
	const std::string &with_fds = capture_file_for(memory_shape(c_memory_fds));
	const std::string &without_fds = capture_file_for(memory_shape(0));
	long total = 0;
	long threads_only = 0;
	long peak = 0;
	for(auto _ : state)
	{
		total = load_growth_kb(with_fds);
		threads_only = load_growth_kb(without_fds);
		peak = load_growth_kb(with_fds, c_peak_option);
	}
	set_record_counters(state, total, threads_only);
	state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
	state.counters["peak_per_state"] =
	    total > 0 ? static_cast<double>(peak) / static_cast<double>(total) : 0.0;
}

// The same for the capture library's own tables.
void bm_morv_resident_after_load(benchmark::State &state)
{
	const std::string &with_fds = capture_file_for(memory_shape(c_memory_fds));
	const std::string &without_fds = capture_file_for(memory_shape(0));
	long total = 0;
	long threads_only = 0;
	for(auto _ : state)
	{
		total = load_growth_kb(with_fds, c_morv_load_option);
		threads_only = load_growth_kb(without_fds, c_morv_load_option);
	}
	set_record_counters(state, total, threads_only);
}

// The peak of the open beside the state after it, at threads (of 20
// descriptors each) given by the argument.
void bm_open_peak(benchmark::State &state)
{
	const std::string &path =
	    capture_file_for(memory_shape(c_memory_fds, static_cast<uint32_t>(state.range(0))));
	long after = 0;
	long peak = 0;
	for(auto _ : state)
	{
		after = load_growth_kb(path);
		peak = load_growth_kb(path, c_peak_option);
	}
	state.counters["state_MB"] = static_cast<double>(after) / 1024.0;
	state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
	state.counters["peak_per_state"] =
	    after > 0 ? static_cast<double>(peak) / static_cast<double>(after) : 0.0;
}

// The records' own bytes: the file's state block size per thread and per
// descriptor, read from the two files' sizes.
void bm_anchor_record_bytes(benchmark::State &state)
{
	const std::string &with_fds = capture_file_for(memory_shape(c_memory_fds));
	const std::string &without_fds = capture_file_for(memory_shape(0));
	const std::string &empty = capture_file_for(
	    []
	    {
		    capture_shape s = memory_shape(0);
		    s.threads = 1;
		    return s;
	    }());
	auto size_of = [](const std::string &p)
	{
		FILE *f = fopen(p.c_str(), "rb");
		fseek(f, 0, SEEK_END);
		const long n = ftell(f);
		fclose(f);
		return static_cast<double>(n);
	};
	double per_thread = 0;
	double per_fd = 0;
	for(auto _ : state)
	{
		const double base = size_of(empty);
		const double threads = size_of(without_fds);
		per_thread = (threads - base) / c_memory_threads;
		per_fd = (size_of(with_fds) - threads) /
		         (static_cast<double>(c_memory_threads) * c_memory_fds);
	}
	state.counters["B_per_thread"] = per_thread;
	state.counters["B_per_fd"] = per_fd;
}
} // namespace

void shaped(benchmark::internal::Benchmark *b, int64_t events_x, int64_t threads_x)
{
	b->ArgNames({"events_x", "threads_x"})
	    ->Args({events_x, threads_x})
	    ->Iterations(1)
	    ->Unit(benchmark::kMillisecond);
}

// Every measurement is registered next to its anchor, so both run on the same
// machine state. Shapes: event scale, thread scale (of 250,000 events and
// 1,250 threads).
int main(int argc, char **argv)
{
	if(argc == 2 && strncmp(argv[1], c_load_option, strlen(c_load_option)) == 0)
	{
		return measure_load(argv[1] + strlen(c_load_option), false);
	}
	if(argc == 2 && strncmp(argv[1], c_peak_option, strlen(c_peak_option)) == 0)
	{
		return measure_load(argv[1] + strlen(c_peak_option), true);
	}
	if(argc == 2 && strncmp(argv[1], c_morv_load_option, strlen(c_morv_load_option)) == 0)
	{
		return measure_morv_load(argv[1] + strlen(c_morv_load_option));
	}
	benchmark::RegisterBenchmark("memory/load_50k_threads_20_fds", bm_resident_after_load)
	    ->Iterations(1);
	benchmark::RegisterBenchmark("memory/morv_load_50k_threads_20_fds",
	                             bm_morv_resident_after_load)
	    ->Iterations(1);
	benchmark::RegisterBenchmark("memory/anchor_record_bytes", bm_anchor_record_bytes)
	    ->Iterations(1);
	// 1x, 4x and 16x of 3,125 threads; the last is the realistic host.
	benchmark::RegisterBenchmark("memory/open_peak_20_fds", bm_open_peak)
	    ->ArgName("threads")
	    ->Arg(c_memory_threads / 16)
	    ->Arg(c_memory_threads / 4)
	    ->Arg(c_memory_threads)
	    ->Iterations(1);
	// Each import beside the capture library's read of the same file.
	using bench_function = void (*)(benchmark::State &);
	const std::pair<const char *, bench_function> imports[] = {
	    {"open/import", bm_import}, {"open/anchor_morv_open", bm_anchor_morv_open}};
	for(const int64_t threads : {c_memory_threads / 16, c_memory_threads / 4, c_memory_threads})
	{
		for(const int64_t with_fds : {0, 1})
		{
			for(const auto &[name, run] : imports)
			{
				benchmark::RegisterBenchmark(name, run)
				    ->ArgNames({"threads", "fds"})
				    ->Args({threads, with_fds})
				    ->Iterations(1)
				    ->Unit(benchmark::kMillisecond);
			}
		}
	}
	const int64_t shapes[][2] = {{4, 1}, {4, 4}, {4, 16}, {1, 4}, {16, 4}};
	shaped(benchmark::RegisterBenchmark("check/least_state_agrees", bm_least_state_agreement),
	       4, 4);
	for(const auto &s : shapes)
	{
		shaped(benchmark::RegisterBenchmark("loop/next", bm_next_loop), s[0], s[1]);
		if(s[0] == 4)
		{
			shaped(benchmark::RegisterBenchmark("loop/least_state", bm_least_state),
			       s[0], s[1]);
		}
		shaped(benchmark::RegisterBenchmark("loop/anchor_morv_next", bm_anchor_morv_next),
		       s[0], s[1]);
		shaped(
		    benchmark::RegisterBenchmark("loop/floor_morv_lookups", bm_floor_morv_lookups),
		    s[0], s[1]);
		if(s[0] == 4)
		{
			shaped(benchmark::RegisterBenchmark("loop/anchor_read", bm_anchor_read),
			       s[0], s[1]);
			shaped(benchmark::RegisterBenchmark("loop/anchor_byte_pass",
			                                    bm_anchor_byte_pass),
			       s[0], s[1]);
		}
	}
	// Each beside the unfiltered loop and the capture read of its shape, at
	// 1x, 4x and 16x the base thread count. Its anchor has a name of its own:
	// a second "loop/anchor_morv_next" would be counted twice by a filter on
	// that shape.
	for(const int64_t threads_x : {1, 4, 16})
	{
		shaped(benchmark::RegisterBenchmark("loop/next_filtered", bm_next_loop_filtered), 4,
		       threads_x);
		shaped(benchmark::RegisterBenchmark("loop/next_beside_filtered", bm_next_loop), 4,
		       threads_x);
		shaped(benchmark::RegisterBenchmark("loop/anchor_morv_next_beside_filtered",
		                                    bm_anchor_morv_next),
		       4, threads_x);
	}
	shaped(benchmark::RegisterBenchmark("loop/next_formatted", bm_next_loop_formatted), 4, 4);
	shaped(benchmark::RegisterBenchmark("loop/anchor_morv_snprintf", bm_anchor_morv_snprintf),
	       4, 4);
	benchmark::RegisterBenchmark("filter/compiled_proc_name_fd_name", bm_compiled_filter);
	benchmark::RegisterBenchmark("filter/anchor_hand_written_predicate", bm_anchor_predicate);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
