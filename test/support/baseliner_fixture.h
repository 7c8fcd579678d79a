// A baseliner fed as the agent feeds it from a capture file: the test puts
// processes with their descriptors and events into a file through the
// capture library's writer; the run opens an inspector on it, whose parser
// tells a listener that forwards to the baseliner's hooks, and hands every
// event to process_event. The scan opens the same file on its own thread.
#pragma once

#include "analyzer/trovi_analyzer.h"
#include "capture/morv_capture.h"
#include "capture/morv_handle.h"
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "event_types.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "profiling.pb.h"
#include "recording_fd_listener.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "security/baseliner.h"
#include "security/secure_profiling_data_ready_handler.h"
#include "security/secure_profiling_internal_metrics.h"
#include "settings/config.h"
#include "test_files.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "time_units.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace baseliner_test
{
constexpr uint64_t T0 = 1700000000000000000ull;

template <typename T> void put(std::vector<uint8_t> &out, T v)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
	out.insert(out.end(), p, p + sizeof(v));
}

inline std::vector<uint8_t> ipv4_tuple(uint32_t sip, uint16_t sport, uint32_t dip, uint16_t dport)
{
	std::vector<uint8_t> t{2};
	put(t, sip);
	put(t, sport);
	put(t, dip);
	put(t, dport);
	return t;
}

inline std::vector<uint8_t> ipv4_address(uint32_t ip, uint16_t port)
{
	std::vector<uint8_t> t{2};
	put(t, ip);
	put(t, port);
	return t;
}

inline std::vector<uint8_t> ipv6_address(uint16_t port)
{
	std::vector<uint8_t> t{10};
	t.insert(t.end(), {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
	put(t, port);
	return t;
}

/** An inspector whose capture counters a test may set. */
class counted_inspector : public trovi
{
public:
	void get_capture_stats(morv_stats *stats) const override
	{
		trovi::get_capture_stats(stats);
		stats->n_evts = m_events;
		stats->n_drops_buffer = m_drops;
	}
	uint64_t m_events = 0;
	uint64_t m_drops = 0;
};

/** Keeps a copy of every fingerprint handed over. */
class recording_profiling_handler : public secure_profiling_data_ready_handler
{
public:
	void secure_profiling_data_ready(uint64_t ts,
	                                 const secure::profiling::fingerprint *fp) override
	{
		m_ts.push_back(ts);
		m_reports.push_back(*fp);
	}
	std::vector<uint64_t> m_ts;
	std::vector<secure::profiling::fingerprint> m_reports;
};

/** Keeps the counters of the hand-overs. */
class recording_profiling_metrics : public secure_profiling_internal_metrics
{
public:
	void set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms) override
	{
		m_sent.push_back(sent);
		m_flush_ms = flush_ms;
	}
	std::vector<int> m_sent;
	uint64_t m_flush_ms = 0;
};

/** Calls the baseliner's hooks the way the analyzer's listener does. */
class forwarding_listener : public recording_fd_listener
{
public:
	void on_connect(trovi_evt *evt, uint8_t *packed) override
	{
		recording_fd_listener::on_connect(evt, packed);
		m_baseliner->on_connect(evt);
	}
	void on_accept(trovi_evt *evt, int64_t newfd, uint8_t *packed, trovi_fdinfo_t *fd) override
	{
		recording_fd_listener::on_accept(evt, newfd, packed, fd);
		m_baseliner->on_accept(evt, fd);
	}
	void on_file_open(trovi_evt *evt, const std::string &path, uint32_t flags) override
	{
		recording_fd_listener::on_file_open(evt, path, flags);
		m_baseliner->on_file_open(evt, path, flags);
	}
	void on_clone(trovi_evt *evt, trovi_threadinfo *child) override
	{
		recording_fd_listener::on_clone(evt, child);
		m_baseliner->on_new_proc(evt, child);
	}
	void on_execve(trovi_evt *evt) override
	{
		recording_fd_listener::on_execve(evt);
		m_baseliner->on_new_proc(evt, evt->get_thread_info(false));
	}
	void on_bind(trovi_evt *evt) override
	{
		recording_fd_listener::on_bind(evt);
		m_baseliner->on_bind(evt);
	}

	trovi_baseliner *m_baseliner = nullptr;
};

class baseliner_fixture : public ::testing::Test
{
protected:
	~baseliner_fixture() override
	{
		m_analyzer.reset();
		m_inspector.reset();
	}

	/** A main thread of the file's process list; its program is named after comm. */
	trovi_threadinfo *process(int64_t pid, const std::string &comm, int64_t ptid = 1)
	{
		auto *tinfo = new trovi_threadinfo(m_writer.get());
		tinfo->m_tid = tinfo->m_pid = pid;
		tinfo->m_ptid = ptid;
		tinfo->m_comm = comm;
		tinfo->m_exe = "/bin/" + comm;
		// The arguments every clone below gives its child: same program.
		tinfo->m_args = {"-c", "run"};
		tinfo->m_cwd = "/";
		tinfo->m_user.set_uid(1000);
		EXPECT_TRUE(m_writer->add_thread(tinfo));
		return tinfo;
	}

	static trovi_fdinfo_t file_fd(const std::string &name, uint32_t open_flags)
	{
		trovi_fdinfo_t fd;
		fd.m_type = MORV_FD_FILE_V2;
		fd.add_filename(name);
		fd.m_openflags = open_flags;
		return fd;
	}

	void event(built_event e)
	{
		ASSERT_FALSE(e.empty());
		m_events.push_back(std::move(e));
	}
	uint64_t at(uint64_t offset_ns) const { return T0 + offset_ns; }

	// A clone of parent that starts child_pid running comm.
	void clone(int64_t parent, int64_t child_pid, const std::string &comm, uint64_t ts)
	{
		const std::string args("-c\0run\0", 7);
		for(bool in_child : {false, true})
		{
			const int64_t tid = in_child ? child_pid : parent;
			event(build_event(CLONE_X, ts, tid, 0, in_child ? int64_t(0) : child_pid,
			                  "/bin/" + comm, event_bytes(args), tid, tid,
			                  in_child ? parent : 1, "/", int64_t(1024), uint64_t(1),
			                  uint64_t(2), uint32_t(30), uint32_t(40), uint32_t(50),
			                  comm, event_bytes("", 0), uint32_t(0), uint32_t(1000),
			                  uint32_t(1000), tid, tid));
		}
	}

	void socket(int64_t pid, int64_t fd, uint32_t domain, uint32_t type, uint64_t ts)
	{
		event(build_event(SOCKET_E, ts, pid, 0, domain, type, uint32_t(0)));
		event(build_event(SOCKET_X, ts, pid, 0, fd));
	}

	void bind(int64_t pid, int64_t fd, const std::vector<uint8_t> &address, uint64_t ts)
	{
		event(build_event(BIND_E, ts, pid, 0, fd));
		event(build_event(BIND_X, ts, pid, 0, int64_t(0), event_bytes(address)));
	}

	void open_file(int64_t pid, int64_t res, const std::string &path, uint32_t flags,
	               uint64_t ts)
	{
		event(build_event(OPEN_E, ts, pid, 0, path, flags, uint32_t(0)));
		event(build_event(OPEN_X, ts, pid, 0, res, path, flags, uint32_t(0), uint32_t(0)));
	}

	std::string write_file()
	{
		const std::string path =
		    m_dir.path() + "/run" + std::to_string(m_files++) + ".scap";
		morv_dumper *dumper =
		    morv_dump_open(&m_writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr);
		m_writer->m_thread_manager->dump_threads_to_file(dumper);
		// A reader wants at least one event after the state.
		if(m_events.empty())
		{
			event(build_event(0, T0, 1, 0, uint16_t(39), uint16_t(39)));
		}
		for(built_event &e : m_events)
		{
			EXPECT_EQ(
			    morv_dump(&m_writer->m_capture->m_file, dumper, e.header(), e.m_cpu, 0),
			    0);
		}
		morv_dump_close(dumper);
		return path;
	}

	/** Opens the file and makes the analyzer with its baseliner, set up as at capture start. */
	trovi_baseliner &open()
	{
		const std::string path = write_file();
		m_analyzer.reset();
		m_inspector.reset(new counted_inspector());
		m_inspector->open(path);
		trovi_configuration config;
		config.set_machine_id("00:11:22:33:44:55");
		config.set_customer_id("customer");
		m_analyzer.reset(new trovi_analyzer(m_inspector.get(), config));
		trovi_baseliner &baseliner = *m_analyzer->get_baseliner();
		m_listener.m_baseliner = &baseliner;
		baseliner.register_callbacks(&m_listener);
		baseliner.init();
		return baseliner;
	}

	/** Reads every event of the file; the baseliner starts before the first unless told not to.
	 */
	trovi_baseliner &run(bool start = true)
	{
		trovi_baseliner &baseliner = open();
		if(start)
		{
			baseliner.start_baseline_calculation();
		}
		trovi_evt *evt = nullptr;
		int32_t rc;
		while((rc = m_inspector->next(&evt)) != MORV_EOF)
		{
			if(rc == MORV_SUCCESS)
			{
				baseliner.process_event(evt);
			}
		}
		return baseliner;
	}

	/** The report of the run's tables. */
	const secure::profiling::fingerprint &report(trovi_baseliner &baseliner)
	{
		baseliner.emit_as_protobuf(0);
		return *baseliner.get_fingerprint(0);
	}

	/** The values of one sub-category of a program's category and phase, "" when absent. */
	static std::vector<std::string> values(const secure::profiling::fingerprint &fp,
	                                       const std::string &comm, const std::string &category,
	                                       bool startup, const std::string &sub)
	{
		for(const auto &prog : fp.progs())
		{
			if(prog.comm() != comm)
			{
				continue;
			}
			for(const auto &cat : prog.cats())
			{
				if(cat.name() != category)
				{
					continue;
				}
				for(const auto &container :
				    startup ? cat.startup_subcats() : cat.regular_subcats())
				{
					for(const auto &s : container.subcats())
					{
						if(s.name() == sub)
						{
							return {s.d().begin(), s.d().end()};
						}
					}
				}
			}
		}
		return {};
	}

	static const secure::profiling::program_fingerprint *
	program(const secure::profiling::fingerprint &fp, const std::string &comm)
	{
		for(const auto &prog : fp.progs())
		{
			if(prog.comm() == comm)
			{
				return &prog;
			}
		}
		return nullptr;
	}

	tvx_test::temp_dir m_dir{"baseliner"};
	trovi_nodriver_inspector m_writer;
	std::vector<built_event> m_events;
	int m_files = 0;
	forwarding_listener m_listener;
	std::unique_ptr<counted_inspector> m_inspector;
	std::unique_ptr<trovi_analyzer> m_analyzer;
};
} // namespace baseliner_test
