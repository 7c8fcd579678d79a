// libFuzzer target of the eBPF probe loader (build and run with
// run_bpf_probe_fuzz.sh): any object file, against the fake kernel, loads
// or fails with a text, never reading or writing out of bounds.
// BPF_FUZZ_SEED_DIR=<dir> writes a valid probe there as a first seed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "bpf/morv_bpf.h"
#include "fake_bpf_kernel.h"
#include "morv_sim_rings.h"
#include "probe_builder.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const char *seed_dir = getenv("BPF_FUZZ_SEED_DIR");
	if(seed_dir != nullptr)
	{
		probe_test::builder b;
		b.add_standard_maps();
		b.add_program("raw_tracepoint/filler/sys_open_x", probe_test::map_loading_program(),
		              {{0, "event_info"}});
		b.add_program("raw_tracepoint/sys_enter", probe_test::map_loading_program(),
		              {{0, "settings"}});
		b.add_program("tracepoint/sched/sched_process_fork",
		              probe_test::map_loading_program(), {{0, "perf_map"}});
		b.write(std::string(seed_dir) + "/standard_probe.o");
	}
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int fd = memfd_create("probe", MFD_CLOEXEC);
	if(fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
	{
		abort();
	}
	std::string path = "/proc/self/fd/" + std::to_string(fd);
	{
		probe_test::fake_kernel kernel;
		kernel.m_cpus = 1;
		kernel.add_tracepoint("sched/sched_process_fork", 312);
		morv_sim::live_handle h(1, true);
		h->m_ncpus = 1;
		if(morv_bpf_load(h.get(), path.c_str()) != MORV_SUCCESS && h->m_lasterr[0] == 0)
		{
			abort(); // a failure always says why
		}
		morv_bpf_close(h.get());
	}
	close(fd);
	return 0;
}
