// The loader's test fixture: a fake kernel with four online CPUs, a live
// eBPF handle over four devices and a probe file of the usual shape.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bpf/morv_bpf.h"
#include "fake_bpf_kernel.h"
#include "morv_sim_rings.h"
#include "probe_builder.h"
#include "test_files.h"

namespace probe_test
{

// A probe file in a private temporary directory, removed afterwards.
struct probe_file
{
	tvx_test::temp_dir m_dir{"morv_probe"};
	std::string m_path = m_dir.path() + "/probe.o";
};

// A probe of the usual shape: the standard maps, one filler, one raw
// tracepoint, one tracepoint and the page-fault tracepoint.
inline builder standard_probe()
{
	builder b;
	b.add_standard_maps();
	b.add_program("raw_tracepoint/filler/sys_open_x", map_loading_program(),
	              {{0, "event_info"}});
	b.add_program("raw_tracepoint/sys_enter", map_loading_program(), {{0, "settings"}});
	b.add_program("tracepoint/sched/sched_process_fork", map_loading_program(),
	              {{0, "perf_map"}});
	b.add_program("tracepoint/exceptions/page_fault_user", map_loading_program());
	return b;
}

struct bpf_loader : ::testing::Test
{
	fake_kernel m_kernel;
	probe_file m_file;
	morv_sim::live_handle m_h{4, true};

	bpf_loader()
	{
		m_h->m_ncpus = 4;
		for(uint32_t c = 1; c < 4; c++)
		{
			m_kernel.set_online(c, true);
		}
		m_kernel.add_tracepoint("sched/sched_process_fork", 312);
		for(bool &interest : m_h->m_syscalls_of_interest)
		{
			interest = true;
		}
	}
	~bpf_loader() override { morv_bpf_close(m_h.get()); }

	int32_t load(builder b)
	{
		b.write(m_file.m_path);
		return morv_bpf_load(m_h.get(), m_file.m_path.c_str());
	}
	int map_fd(size_t index) { return m_kernel.m_map_order.at(index); }
};

} // namespace probe_test
