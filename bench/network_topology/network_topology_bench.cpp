// The network topology's per-connection costs: the first model's intake of a
// communication already complete (two table lookups) and of a new one that
// resolves both owners, beside finding a tuple in a hash map with the
// connection tables' hash; the second model's handling of a message of a
// known key, beside rendering two addresses and finding the text key; and a
// report of 10,000 communications, beside serialising it.
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "connections/ip4t_hash.h"
#include "connections/trovi_conn_message.h"
#include "connections/trovi_connection_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/common_logger.h"
#include "records/analyzer_thread.h"
#include "security/secure_netsec.h"
#include "security/secure_netsec_handler.h"
#include "security/secure_netsec_v2.h"
#include "tavrix.pb.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <secure.pb.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Pod indices run from 0 to 1023. Report entry i pairs client i % 1024 with server i / 1024, so
// 10,000 entries give distinct pairs with servers 0 to 9.
constexpr uint32_t c_pods = 1024;
constexpr uint32_t c_report_size = 10000;

// Discards the summary it is handed, so no delivery cost enters the timings.
class null_handler : public secure_netsec_handler
{
public:
	void secure_netsec_data_ready(uint64_t, const secure::K8SCommunicationSummary *) override {}
};

uint32_t address(uint32_t index)
{
	return htonl(0x0A000000u + index + 1);
}

// Expects network byte order, as address() returns it. INET_ADDRSTRLEN includes the terminator, so
// the longest dotted address fits.
std::string text(uint32_t net)
{
	char out[INET_ADDRSTRLEN];
	in_addr in{};
	in.s_addr = net;
	inet_ntop(AF_INET, &in, out, sizeof(out));
	return out;
}

// Takes pod indices, not addresses. The addresses are stored in network order while the ports stay
// plain host integers.
morv_ipv4_tuple tuple_of(uint32_t client, uint32_t server, uint16_t sport)
{
	morv_ipv4_tuple t{};
	t.sip = address(client);
	t.dip = address(server);
	t.sport = sport;
	t.dport = 8080;
	t.l4proto = 2;
	return t;
}

/** An inspector with two containers, a state of c_pods pods each owned by a deployment. */
struct setup
{
	// Threads are added before the connection looks them up, and the state exists before groups
	// are loaded into it. Keep that order when adding steps.
	setup()
	{
		// Logging at info, as an agent runs: no debug text is built.
		Poco::Logger &logger = Poco::Logger::get("network_topology_bench");
		logger.setChannel(Poco::AutoPtr<Poco::NullChannel>(new Poco::NullChannel()));
		g_log = std::make_unique<common_logger>(
		    &logger, nullptr, Poco::Message::PRIO_INFORMATION, Poco::Message::PRIO_FATAL,
		    std::vector<std::string>(), std::vector<std::string>());
		configuration_manager::instance()->init_config(yaml_configuration(
		    std::string("network_topology:\n  randomize_start: false\n")));
		network_topology_feature.set_enabled(true);
		add_thread(100, "curl", "c1");
		add_thread(200, "nginx", "c2");
		char root[] = "/tmp/netsec_bench_XXXXXX";
		infrastructure_state::parameters params;
		// mkdtemp replaces the X characters in place, so the template has to be a writable array
		// and not a string literal.
		params.root_dir = mkdtemp(root);
		infra = std::make_shared<infrastructure_state>(std::move(params), &inspector,
		                                               &netsec, nullptr, false);
		for(uint32_t i = 0; i < c_pods; ++i)
		{
			const std::string n = std::to_string(i);
			add_group("k8s_deployment", "dep-" + n, "", "",
			          {{"kubernetes.deployment.name", n}});
			add_group("k8s_pod", "pod-" + n, text(address(i)), "dep-" + n, {});
		}
		// These ids are the container ids given to the two threads above.
		add_group("container", "c1", "", "", {});
		add_group("container", "c2", "", "", {});
		netsec.set_infrastructure_state(infra);
		conn.m_client_tid = conn.m_client_pid = 100;
		conn.m_server_tid = conn.m_server_pid = 200;
		conn.m_refcount = 2;
		// The connection's ends are the curl thread in c1 and the nginx thread in c2, whichever
		// tuple a benchmark passes with it.
		conn.m_client_thread = inspector.get_thread_ref(100, false, true, false);
		conn.m_server_thread = inspector.get_thread_ref(200, false, true, false);
	}

	void add_thread(int64_t tid, const std::string &comm, const std::string &container)
	{
		auto *thread = new thread_analyzer_info(&inspector, nullptr, 1);
		thread->init();
		// Equal tid and pid make the thread the main thread of its process. The identity is set
		// before the inspector receives the thread.
		thread->m_tid = thread->m_pid = tid;
		thread->m_comm = comm;
		thread->m_container_id = container;
		inspector.add_thread(thread);
	}

	void add_group(const std::string &kind, const std::string &id, const std::string &ip,
	               const std::string &deployment,
	               const std::vector<std::pair<std::string, std::string>> &tags)
	{
		tavrixproto::congroup_update_event evt;
		evt.set_type(tavrixproto::ADDED);
		tavrixproto::container_group *cg = evt.mutable_object();
		cg->mutable_uid()->set_kind(kind);
		cg->mutable_uid()->set_id(id);
		// An empty address or deployment means the group has none, and no blank entry is added.
		// The container groups use this for both.
		if(!ip.empty())
		{
			cg->add_ip_addresses(ip);
		}
		if(!deployment.empty())
		{
			auto *parent = cg->add_parents();
			parent->set_kind("k8s_deployment");
			parent->set_id(deployment);
		}
		for(const auto &tag : tags)
		{
			(*cg->mutable_tags())[tag.first] = tag.second;
		}
		infra->load_single_event(evt, false);
	}

	// Declaration order matters: netsec is constructed from handler, and infra is given pointers
	// to inspector and netsec. Members are destroyed in reverse, so this object's hold on infra
	// goes before the objects it points to.
	trovi inspector;
	null_handler handler;
	secure_netsec netsec{handler};
	std::shared_ptr<infrastructure_state> infra;
	trovi_connection conn{1};
};

// Built on the first call and shared by the benchmarks that ask for it. Callers fetch it before
// their timed loop, and those that fill the first model clear what an earlier one left.
setup &the_setup()
{
	static setup s_setup;
	return s_setup;
}

/** A table of c_report_size tuples, as the connection tables hash them. */
std::unordered_map<morv_ipv4_tuple, int, ip4t_hash, ip4t_cmp> &tuple_table()
{
	static std::unordered_map<morv_ipv4_tuple, int, ip4t_hash, ip4t_cmp> s_table;
	if(s_table.empty())
	{
		for(uint32_t i = 0; i < c_report_size; ++i)
		{
			// Source port 0 is part of each key, so a lookup has to use 0 too. The last entry,
			// 9999, is client 783 and server 9.
			s_table.emplace(tuple_of(i % c_pods, i / c_pods, 0), int(i));
		}
	}
	return s_table;
}

void add_connection_complete(benchmark::State &state)
{
	setup &s = the_setup();
	s.netsec.clear();
	const morv_ipv4_tuple t = tuple_of(1, 2, 40000);
	// The first call creates the communication outside the timed loop, so the iterations measure
	// only repeats of it.
	s.netsec.add_connection(s.conn, t);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(s.netsec.add_connection(s.conn, t));
	}
	state.SetLabel("ns per connection");
}
BENCHMARK(add_connection_complete);

void tuple_find_twice_anchor(benchmark::State &state)
{
	const auto &table = tuple_table();
	// This key is present as entry 2 * 1024 + 1 = 2049, so both finds are hits.
	morv_ipv4_tuple t = tuple_of(1, 2, 0);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find(t));
		benchmark::DoNotOptimize(table.find(t));
	}
}
BENCHMARK(tuple_find_twice_anchor);

void add_connection_new_resolving_owners(benchmark::State &state)
{
	setup &s = the_setup();
	s.netsec.clear();
	uint32_t server = 0;
	for(auto _ : state)
	{
		// After 1024 connections every pair has been used. Clearing the model makes the same pairs
		// new again, and the pause keeps that work out of the timing.
		if(server == c_pods)
		{
			state.PauseTiming();
			s.netsec.clear();
			server = 0;
			state.ResumeTiming();
		}
		// Client and server indices add up to 1023, an odd number, so they are never the same pod
		// and no pair repeats within a pass.
		benchmark::DoNotOptimize(
		    s.netsec.add_connection(s.conn, tuple_of(c_pods - 1 - server, server, 40000)));
		++server;
	}
	state.SetLabel("ns per connection");
}
BENCHMARK(add_connection_new_resolving_owners);

void tuple_find_anchor(benchmark::State &state)
{
	const auto &table = tuple_table();
	uint32_t i = 0;
	for(auto _ : state)
	{
		// Clients 0 to 1023 with server 0 are the table's first 1024 entries, so every lookup
		// hits, each on a different key from the one before.
		benchmark::DoNotOptimize(table.find(tuple_of(i % c_pods, 0, 0)));
		++i;
	}
}
BENCHMARK(tuple_find_anchor);

void on_conn_event_known_key(benchmark::State &state)
{
	setup &s = the_setup();
	trovi_connection_manager manager(&s.inspector, false, {}, false);
	secure_netsec_v2 v2(&manager, s.infra.get(), s.netsec);
	const trovi_conn_message msg{2, tuple_of(1, 2, 40000), &s.conn, false};
	// Creates the record before timing starts. The check below confirms there is exactly one,
	// since otherwise the loop would not be measuring a known key.
	v2.on_conn_event(msg);
	if(v2.new_conns().size() != 1)
	{
		state.SkipWithError("no record made");
		return;
	}
	for(auto _ : state)
	{
		v2.on_conn_event(msg);
	}
	state.SetLabel("ns per message");
}
BENCHMARK(on_conn_event_known_key);

void inet_ntop_string_find_anchor(benchmark::State &state)
{
	std::unordered_map<std::string, int> table;
	for(uint32_t i = 0; i < c_report_size; ++i)
	{
		table.emplace(text(address(i % c_pods)) + "@c1-" + text(address(i / c_pods)) +
		                  ":8080@c2",
		              int(i));
	}
	const morv_ipv4_tuple t = tuple_of(1, 2, 40000);
	for(auto _ : state)
	{
		std::string key = text(t.sip);
		key += "@c1-";
		key += text(t.dip);
		key += ":8080@c2";
		benchmark::DoNotOptimize(table.find(key));
	}
}
BENCHMARK(inet_ntop_string_find_anchor);

/** The first model filled with c_report_size communications. */
void fill_report(secure_netsec &netsec)
{
	netsec.clear();
	k8s_cluster_communication &model = netsec.mutable_model();
	for(uint32_t i = 0; i < c_report_size; ++i)
	{
		k8s_communication comm;
		comm.m_key = tuple_of(i % c_pods, i / c_pods, 0);
		comm.m_client_ports.insert(40000);
		comm.m_client_side = true;
		// The key holds network order and the message takes host order, hence the conversion.
		comm.m_msg.set_client_ipv4(ntohl(comm.m_key.sip));
		comm.m_msg.set_server_ipv4(ntohl(comm.m_key.dip));
		comm.m_msg.set_server_port(8080);
		comm.m_msg.set_l4_protocol(6);
		comm.m_msg.set_client_comm("curl");
		comm.m_msg.set_server_comm("nginx");
		comm.m_msg.set_client_owner_uid("dep-" + std::to_string(i % c_pods));
		comm.m_msg.set_server_owner_uid("dep-" + std::to_string(i / c_pods));
		// Keys are distinct across the loop, so each call inserts and the egress map ends with
		// c_report_size entries.
		model.insert_or_update_communication(model.m_egresses, comm.m_key, comm);
	}
}

void report_of_10000(benchmark::State &state)
{
	setup &s = the_setup();
	fill_report(s.netsec);
	for(auto _ : state)
	{
		s.netsec.serialize_protobuf();
		secure::K8SCommunicationSummary *summary = s.netsec.get_netsec_summary(0);
		benchmark::DoNotOptimize(summary);
		// Empties the summary so that the next iteration does not start from the previous report.
		// This clearing is part of the measured time.
		summary->Clear();
	}
	s.netsec.clear();
	state.SetLabel("per report");
}
BENCHMARK(report_of_10000)->Unit(benchmark::kMicrosecond);

void serialize_report_anchor(benchmark::State &state)
{
	setup &s = the_setup();
	fill_report(s.netsec);
	s.netsec.serialize_protobuf();
	// A copy, not a reference, so the message stays intact when the model is cleared on the next
	// line.
	const secure::K8SCommunicationSummary summary = *s.netsec.get_netsec_summary(0);
	s.netsec.clear();
	std::string bytes;
	for(auto _ : state)
	{
		summary.SerializeToString(&bytes);
		benchmark::DoNotOptimize(bytes);
	}
}
BENCHMARK(serialize_report_anchor)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
