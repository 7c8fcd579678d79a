#pragma once
// The network topology's neighbours as the tests use them: a recording report
// handler and counters sink, a wall clock set by hand, threads of an
// inspector without capture, the real connection manager and an
// infrastructure state filled with the groups the companion would send.

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "congroup_builder.h"
#include "connections/trovi_connection_manager.h"
#include "feature_switch.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "records/analyzer_thread.h"
#include "security/secure_netsec.h"
#include "security/secure_netsec_handler.h"
#include "security/secure_netsec_internal_metrics.h"
#include "security/secure_netsec_obj.h"
#include "test_files.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <secure.pb.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx_test
{

constexpr uint64_t c_s = 1000000000ULL;
constexpr uint64_t c_start_ns = 1700000000ULL * c_s;

inline void load_settings(const std::string &yaml)
{
	configuration_manager::instance()->init_config(yaml_configuration(yaml));
}

/** A network-order address of dotted text. */
inline uint32_t net_ip(const std::string &text)
{
	in_addr addr{};
	inet_pton(AF_INET, text.c_str(), &addr);
	return addr.s_addr;
}

/** The report's number form: first octet most significant. */
inline uint32_t host_ip(const std::string &text)
{
	return ntohl(net_ip(text));
}

inline morv_ipv4_tuple tuple(const std::string &client, uint16_t sport, const std::string &server,
                             uint16_t dport, uint8_t l4 = 2)
{
	morv_ipv4_tuple t{};
	t.sip = net_ip(client);
	t.dip = net_ip(server);
	t.sport = sport;
	t.dport = dport;
	t.l4proto = l4;
	return t;
}

class recording_netsec_sink : public secure_netsec_internal_metrics
{
public:
	void set_secure_netsec_internal_metrics(int sent, uint64_t flush_ms) override
	{
		m_internal.emplace_back(sent, flush_ms);
	}
	void set_secure_netsec_sent_counters(int a, int b, int c, int d, int e, int f, int g,
	                                     int h) override
	{
		m_counters.push_back({a, b, c, d, e, f, g, h});
	}

	std::vector<std::pair<int, uint64_t>> m_internal;
	std::vector<std::array<int, 8>> m_counters;
};

class recording_netsec_handler : public secure_netsec_handler
{
public:
	void secure_netsec_data_ready(uint64_t ts,
	                              const secure::K8SCommunicationSummary *s) override
	{
		m_reports.emplace_back(ts, *s);
	}

	std::vector<std::pair<uint64_t, secure::K8SCommunicationSummary>> m_reports;
};

/** The wall clock of the trovi library, in nanoseconds, set by the test. */
class wall_clock
{
public:
	explicit wall_clock(uint64_t ns)
	{
		set(ns);
		m_platform.change([](libtrovi::trovi_platform &table)
		                  { table.realtime_ns = [] { return now(); }; });
	}
	void set(uint64_t ns) { now() = ns; }
	void advance(uint64_t ns) { now() += ns; }
	uint64_t get() const { return now(); }

private:
	static uint64_t &now()
	{
		static uint64_t s_now;
		return s_now;
	}

	trovi_platform_scope m_platform;
};

/**
 * Feature 20 on, settings of the test (the first report not delayed unless
 * asked), the clock at a fixed time, the component with its sink.
 */
class netsec_test : public ::testing::Test
{
protected:
	netsec_test() { settings(""); }
	~netsec_test() override
	{
		m_netsec.reset();
		m_infra.reset();
		load_settings("");
	}

	/** The topology's settings (lines under network_topology:), the first report at once. */
	void settings(const std::string &topology_lines, const std::string &other = "")
	{
		const bool random = topology_lines.find("randomize_start") != std::string::npos;
		load_settings(std::string("network_topology:\n") +
		              (random ? "" : "  randomize_start: false\n") + topology_lines +
		              other);
	}

	/** An infrastructure state told to the component, which the state tells of groups. */
	infrastructure_state &make_infra()
	{
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		m_infra = std::make_shared<infrastructure_state>(std::move(params), &m_inspector,
		                                                 m_netsec.get(), nullptr, false);
		m_netsec->set_infrastructure_state(m_infra);
		return *m_infra;
	}

	void add_group(const group &g)
	{
		tavrixproto::congroup_update_event evt;
		evt.set_type(tavrixproto::ADDED);
		*evt.mutable_object() = g.cg;
		m_infra->load_single_event(evt, false);
	}

	/** The main thread of a process (or a thread of it), in the inspector's table. */
	thread_analyzer_info *add_thread(int64_t tid, int64_t pid, const std::string &comm,
	                                 const std::string &container)
	{
		auto *thread = new thread_analyzer_info(&m_inspector, nullptr, 1);
		thread->init();
		thread->m_tid = tid;
		thread->m_pid = pid;
		thread->m_comm = comm;
		thread->m_exe = "/bin/" + comm;
		thread->m_container_id = container;
		EXPECT_TRUE(m_inspector.add_thread(thread));
		return thread;
	}

	std::shared_ptr<trovi_threadinfo> ref(int64_t tid)
	{
		return m_inspector.get_thread_ref(tid, false, true, false);
	}

	/** A record with the local sides of the given threads (0: the side is remote). */
	trovi_connection connection(int64_t client_tid, int64_t server_tid,
	                            uint64_t ts = c_start_ns)
	{
		trovi_connection conn(ts);
		conn.m_refcount = 1;
		if(client_tid != 0)
		{
			conn.m_client_tid = conn.m_client_pid = client_tid;
			conn.m_client_thread = ref(client_tid);
		}
		if(server_tid != 0)
		{
			conn.m_server_tid = conn.m_server_pid = server_tid;
			conn.m_server_thread = ref(server_tid);
		}
		return conn;
	}

	/** The one report's one cluster. */
	const secure::K8SClusterCommunication &reported(size_t index = 0) const
	{
		return m_handler.m_reports.at(index).second.clusters(0);
	}

	/** A fresh component with the sink, init with the manager. */
	void start(bool with_manager = true)
	{
		m_netsec->init(with_manager ? &m_manager : nullptr);
	}

	feature_switch m_feature{NETWORK_TOPOLOGY, true};
	log_capture m_log;
	wall_clock m_clock{c_start_ns};
	temp_dir m_root{"netsec"};
	trovi m_inspector;
	trovi_connection_manager m_manager{&m_inspector, false, {}, false};
	recording_netsec_handler m_handler;
	recording_netsec_sink m_sink;
	std::unique_ptr<secure_netsec> m_netsec = make_netsec();
	std::shared_ptr<infrastructure_state> m_infra;

private:
	std::unique_ptr<secure_netsec> make_netsec()
	{
		auto netsec = std::make_unique<secure_netsec>(m_handler);
		netsec->set_internal_metrics(&m_sink);
		return netsec;
	}
};

} // namespace tvx_test
