// Capture files a hostile or broken writer can make, read at three sizes
// beside an anchor in the same run:
// - many compressed sections, one after the other: the read's time stays
//   linear in the file, beside zlib inflating the same file and the read of
//   the same events in one section;
// - more threads, descriptors of one thread, or users than the reader keeps:
//   the read's peak memory (in a fresh process) stays that of what is kept,
//   beside the same file read with caps that keep everything.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "capture/morv_codes.h"
#include "events/zek_event_info.h"
#include "fds/morv_fdinfo.h"
#include "fresh_process_memory.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_reader.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_state.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_handle.h"
#include "users/morv_userlist.h"

namespace
{
using bench_handle = tvx_bench::savefile_handle;

std::string temp_file(const std::string &name)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir != nullptr ? dir : "/tmp") + "/savefile_bounds_bench_" +
	       std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> read_all(const std::string &path)
{
	std::vector<uint8_t> out;
	FILE *f = fopen(path.c_str(), "rb");
	if(f == nullptr)
	{
		return out;
	}
	uint8_t buf[65536];
	size_t n;
	while((n = fread(buf, 1, sizeof(buf), f)) > 0)
	{
		out.insert(out.end(), buf, buf + n);
	}
	fclose(f);
	return out;
}

bool write_all(const std::string &path, const std::vector<uint8_t> &data)
{
	FILE *f = fopen(path.c_str(), "wb");
	if(f == nullptr)
	{
		return false;
	}
	const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
	return fclose(f) == 0 && ok;
}

morv_threadinfo *add_thread(morv_scan_state *scan, uint64_t tid)
{
	morv_threadinfo *t = morv_proc_alloc(scan);
	t->pid = tid;
	t->ptid = 1;
	snprintf(t->comm, sizeof(t->comm), "worker");
	snprintf(t->exe, sizeof(t->exe), "/usr/bin/worker");
	snprintf(t->exepath, sizeof(t->exepath), "/usr/bin/worker");
	snprintf(t->cwd, sizeof(t->cwd), "/srv/app");
	memcpy(t->args, "-c\0/etc/app.conf", 17);
	t->args_len = 17;
	memcpy(t->env, "HOME=/srv\0LANG=C", 17);
	t->env_len = 17;
	t->fdlimit = 1024;
	return morv_proc_add(scan, tid, t) == 0 ? t : nullptr;
}

bool add_files(morv_scan_state *scan, morv_threadinfo *t, int64_t count)
{
	for(int64_t fd = 0; fd < count; fd++)
	{
		auto *f = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
		f->fd = fd;
		f->ino = 1000 + static_cast<uint64_t>(fd);
		f->type = MORV_FD_FILE_V2;
		snprintf(f->info.regularinfo.fname, sizeof(f->info.regularinfo.fname),
		         "/var/log/app/part-%lld.log", static_cast<long long>(fd));
		if(morv_fd_add(scan, t, f) != 0)
		{
			return false;
		}
	}
	return true;
}

void add_users(morv_scan_state *scan, uint32_t count)
{
	auto *list = static_cast<morv_userlist *>(calloc(1, sizeof(morv_userlist)));
	list->nusers = count;
	list->ngroups = count;
	list->users = static_cast<morv_userinfo *>(calloc(count, sizeof(morv_userinfo)));
	list->groups = static_cast<morv_groupinfo *>(calloc(count, sizeof(morv_groupinfo)));
	for(uint32_t i = 0; i < count; i++)
	{
		morv_userinfo &u = list->users[i];
		u.uid = 10000 + i;
		u.gid = 10000 + i;
		snprintf(u.name, sizeof(u.name), "user%u", i);
		snprintf(u.homedir, sizeof(u.homedir), "/home/user%u", i);
		snprintf(u.shell, sizeof(u.shell), "/bin/sh");
		list->groups[i].gid = 10000 + i;
		snprintf(list->groups[i].name, sizeof(list->groups[i].name), "group%u", i);
	}
	scan->m_userlist = list;
}

// An event of thread tid: open of a path, as a capture holds it.
std::vector<uint8_t> open_event(uint64_t ts, uint64_t tid)
{
	const char path[] = "/var/log/app/part-1.log";
	const uint16_t type = 2;
	const uint32_t nparams = 1;
	const uint16_t l0 = sizeof(path);
	const uint32_t len = 26 + 2 + sizeof(path);
	std::vector<uint8_t> e(len);
	memcpy(e.data(), &ts, 8);
	memcpy(e.data() + 8, &tid, 8);
	memcpy(e.data() + 16, &len, 4);
	memcpy(e.data() + 20, &type, 2);
	memcpy(e.data() + 22, &nparams, 4);
	memcpy(e.data() + 26, &l0, 2);
	memcpy(e.data() + 28, path, sizeof(path));
	return e;
}

// Writes h's tables and events events into path (plain); false on failure.
bool write_capture(benchmark::State &bench, bench_handle &h, const std::string &path, int events)
{
	h.state.m_machine_info.num_cpus = 8;
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), MORV_COMPRESSION_NONE, true);
	if(d == nullptr)
	{
		bench.SkipWithError(h.lasterr);
		return false;
	}
	for(int i = 0; i < events; i++)
	{
		const auto e = open_event(1700000000000000000ULL + i, 100 + i % 10);
		if(morv_dump(&h.state, d, reinterpret_cast<const zek_evt_hdr *>(e.data()), i % 8,
		             0) != MORV_SUCCESS)
		{
			bench.SkipWithError(h.lasterr);
			morv_dump_close(d);
			return false;
		}
	}
	morv_dump_close(d);
	return true;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t> &plain)
{
	z_stream z = {};
	// 31: a gzip header and trailer around the deflate stream.
	deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
	std::vector<uint8_t> out(deflateBound(&z, plain.size()) + 32);
	z.next_in = const_cast<Bytef *>(plain.data());
	z.avail_in = static_cast<uInt>(plain.size());
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(out.size());
	deflate(&z, Z_FINISH);
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

// --- many sections ---

// What each section holds, and how many sections the smallest file has.
struct section_shape
{
	int sections;
	int events;
	uint64_t threads;
	int64_t files; // of each thread
};

// A busy host's sections, and the smallest a writer makes (one thread, one
// event), of which a file of a few hundred kB holds 100,000 at 16x.
const section_shape c_busy{250, 100, 10, 16};
const section_shape c_tiny{6250, 1, 1, 0};

// sections captures of shape's tables and events events each, one after the
// other, compressed as one stream; the uncompressed size.
int64_t write_sections(benchmark::State &bench, const std::string &path, const section_shape &shape,
                       int sections, int events)
{
	const std::string one = path + ".one";
	{
		bench_handle h;
		for(uint64_t tid = 100; tid < 100 + shape.threads; tid++)
		{
			morv_threadinfo *t = add_thread(&h.scan, tid);
			if(t == nullptr || !add_files(&h.scan, t, shape.files))
			{
				bench.SkipWithError("the tables were not built");
				return 0;
			}
		}
		if(!write_capture(bench, h, one, events))
		{
			return 0;
		}
	}
	const std::vector<uint8_t> section = read_all(one);
	unlink(one.c_str());
	std::vector<uint8_t> plain;
	plain.reserve(section.size() * sections);
	for(int i = 0; i < sections; i++)
	{
		plain.insert(plain.end(), section.begin(), section.end());
	}
	if(!write_all(path, gzip(plain)))
	{
		bench.SkipWithError("the file was not written");
		return 0;
	}
	return static_cast<int64_t>(plain.size());
}

// Events of every section of the file, through restarts; -1 on failure.
int64_t read_sections(const std::string &path)
{
	bench_handle h;
	h.scan.m_capture = true;
	if(morv_savefile_attach_reader(&h.state, morv_reader_open_file(path.c_str()), 0) !=
	   MORV_SUCCESS)
	{
		return -1;
	}
	int64_t events = 0;
	for(;;)
	{
		zek_evt_hdr *event = nullptr;
		uint16_t cpuid = 0;
		int rc;
		while((rc = morv_next_offline(&h.state, &event, &cpuid)) == MORV_SUCCESS)
		{
			benchmark::DoNotOptimize(event);
			events++;
		}
		if(rc == MORV_EOF)
		{
			return events;
		}
		if(rc != MORV_UNEXPECTED_BLOCK)
		{
			return -1;
		}
		morv_proc_free_table(&h.scan);
		if(morv_savefile_restart(&h.state) != MORV_SUCCESS)
		{
			return -1;
		}
	}
}

int64_t inflate_file(const std::string &path)
{
	gzFile f = gzopen(path.c_str(), "rb");
	if(f == nullptr)
	{
		return -1;
	}
	static uint8_t buf[1 << 16];
	int64_t total = 0;
	int n;
	while((n = gzread(f, buf, sizeof(buf))) > 0)
	{
		total += n;
	}
	gzclose(f);
	return total;
}

void report_file(benchmark::State &bench, int64_t plain_bytes, const std::string &path)
{
	bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * plain_bytes);
	bench.counters["file_MB"] = static_cast<double>(plain_bytes) / 1e6;
	bench.counters["stored_MB"] = static_cast<double>(read_all(path).size()) / 1e6;
}

// one_section: the same events in a single section, the read without restarts.
void bm_sections_read(benchmark::State &bench, section_shape shape, bool one_section)
{
	const int sections = shape.sections * static_cast<int>(bench.range(0));
	const std::string path = temp_file("sections.cap.gz");
	const int64_t plain = one_section
	                          ? write_sections(bench, path, shape, 1, sections * shape.events)
	                          : write_sections(bench, path, shape, sections, shape.events);
	for(auto _ : bench)
	{
		if(read_sections(path) != static_cast<int64_t>(sections) * shape.events)
		{
			bench.SkipWithError("events lost");
			break;
		}
	}
	bench.counters["sections"] = one_section ? 1 : sections;
	report_file(bench, plain, path);
	unlink(path.c_str());
}

void bm_sections_inflate(benchmark::State &bench, section_shape shape)
{
	const int sections = shape.sections * static_cast<int>(bench.range(0));
	const std::string path = temp_file("sections.cap.gz");
	const int64_t plain = write_sections(bench, path, shape, sections, shape.events);
	for(auto _ : bench)
	{
		if(inflate_file(path) != plain)
		{
			bench.SkipWithError("inflated size differs");
			break;
		}
	}
	bench.counters["sections"] = sections;
	report_file(bench, plain, path);
	unlink(path.c_str());
}

// --- tables past the caps ---

enum table_kind
{
	threads,
	descriptors,
	users
};

// The cap each kind is read with. Threads and users take a cap below the
// default so that the files stay small; descriptors of one thread the
// default.
uint32_t cap_of(table_kind kind)
{
	switch(kind)
	{
	case threads:
		return 2048;
	case descriptors:
		return MORV_FILE_MAX_FDS;
	case users:
		return 4096;
	}
	return 0;
}

// A file with scale times the cap of kind; false on failure.
bool write_tables(benchmark::State &bench, const std::string &path, table_kind kind, int scale)
{
	bench_handle h;
	const uint32_t count = cap_of(kind) * static_cast<uint32_t>(scale);
	const uint64_t thread_count = kind == threads ? count : 8;
	for(uint64_t tid = 100; tid < 100 + thread_count; tid++)
	{
		morv_threadinfo *t = add_thread(&h.scan, tid);
		if(t == nullptr || !add_files(&h.scan, t, kind == descriptors ? count : 4))
		{
			bench.SkipWithError("the tables were not built");
			return false;
		}
	}
	if(kind == users)
	{
		add_users(&h.scan, count);
	}
	return write_capture(bench, h, path, 10);
}

// One read of the file's tables and events, kind capped at cap (0: the
// default); the records kept of kind, or -1.
int64_t read_tables(const std::string &path, table_kind kind, uint32_t cap)
{
	bench_handle h;
	h.scan.m_capture = true;
	h.scan.m_file_max_threads = kind == threads ? cap : 0;
	h.scan.m_file_max_fds = kind == descriptors ? cap : 0;
	h.scan.m_file_max_users = kind == users ? cap : 0;
	if(morv_savefile_attach_reader(&h.state, morv_reader_open_file(path.c_str()), 0) !=
	   MORV_SUCCESS)
	{
		return -1;
	}
	zek_evt_hdr *event = nullptr;
	uint16_t cpuid = 0;
	while(morv_next_offline(&h.state, &event, &cpuid) == MORV_SUCCESS)
	{
		benchmark::DoNotOptimize(event);
	}
	switch(kind)
	{
	case threads:
		return HASH_COUNT(h.scan.m_proctable);
	case descriptors:
	{
		morv_threadinfo *t = morv_proc_find(&h.scan, 100);
		return t != nullptr ? HASH_COUNT(t->fdlist) : -1;
	}
	case users:
		return h.scan.m_userlist != nullptr ? h.scan.m_userlist->nusers : -1;
	}
	return -1;
}

constexpr const char *c_memory_option = "--measure-read=";

// The fresh process's side: prints the peak growth in kB of one read.
int measure_read(const char *arguments)
{
	int kind = 0;
	unsigned cap = 0;
	char path[4096] = {};
	if(sscanf(arguments, "%d,%u,%4095s", &kind, &cap, path) != 3)
	{
		return 1;
	}
	const long before = tvx_bench::resident_kb();
	if(read_tables(path, static_cast<table_kind>(kind), cap) < 0)
	{
		return 1;
	}
	printf("%ld\n", tvx_bench::peak_kb() - before);
	return 0;
}

// within_caps: the caps raised to what the file holds, so all of it is kept.
void bm_tables(benchmark::State &bench, table_kind kind, bool within_caps)
{
	const int scale = static_cast<int>(bench.range(0));
	const std::string path = temp_file("tables_" + std::to_string(kind) + ".cap");
	if(!write_tables(bench, path, kind, scale))
	{
		unlink(path.c_str());
		return;
	}
	const uint32_t cap = cap_of(kind) * static_cast<uint32_t>(within_caps ? scale : 1);
	int64_t kept = 0;
	for(auto _ : bench)
	{
		kept = read_tables(path, kind, cap);
		if(kept < 0)
		{
			bench.SkipWithError("the file did not read");
			break;
		}
	}
	const std::vector<uint8_t> file = read_all(path);
	bench.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
	bench.counters["in_file"] = static_cast<double>(cap_of(kind)) * scale;
	bench.counters["kept"] = static_cast<double>(kept);
	const long peak_kb = tvx_bench::growth_in_fresh_process(
	    std::string(c_memory_option) + std::to_string(static_cast<int>(kind)) + "," +
	    std::to_string(cap) + "," + path);
	bench.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
	unlink(path.c_str());
}

void sizes(benchmark::internal::Benchmark *b)
{
	b->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(bm_sections_read, busy_sections, c_busy, false)->Apply(sizes);
BENCHMARK_CAPTURE(bm_sections_read, busy_one_section_of_the_same_events, c_busy, true)
    ->Apply(sizes);
BENCHMARK_CAPTURE(bm_sections_inflate, busy_zlib_inflate, c_busy)->Apply(sizes);
BENCHMARK_CAPTURE(bm_sections_read, tiny_sections, c_tiny, false)->Apply(sizes);
BENCHMARK_CAPTURE(bm_sections_read, tiny_one_section_of_the_same_events, c_tiny, true)
    ->Apply(sizes);
BENCHMARK_CAPTURE(bm_sections_inflate, tiny_zlib_inflate, c_tiny)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, threads_past_the_cap, threads, false)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, threads_within_the_caps, threads, true)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, descriptors_past_the_cap, descriptors, false)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, descriptors_within_the_caps, descriptors, true)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, users_past_the_cap, users, false)->Apply(sizes);
BENCHMARK_CAPTURE(bm_tables, users_within_the_caps, users, true)->Apply(sizes);
} // namespace

int main(int argc, char **argv)
{
	if(argc == 2 && strncmp(argv[1], c_memory_option, strlen(c_memory_option)) == 0)
	{
		return measure_read(argv[1] + strlen(c_memory_option));
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
