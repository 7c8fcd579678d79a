// libFuzzer target of the network topology (build and run with
// run_netsec_fuzz.sh): the first byte picks what the rest is fed to: 0 a
// CIDR text into parse_k8s_cidr, 1 a time-stamp tag value into tag_ts,
// otherwise container-group bytes through add_cg, as the infrastructure
// state calls it, and a report. A broken invariant aborts with its
// description.
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/secure_netsec.h"
#include "security/secure_netsec_cg.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_handler.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <secure.pb.h>
#include <tavrix.pb.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
constexpr uint64_t c_ns_per_s = 1000000000ULL;

void fail(const char *fault)
{
	fprintf(stderr, "%s\n", fault);
	abort();
}

/**
 * Checks that every report serialises and parses back: a group's texts need
 * not be UTF-8, which the report's string fields require of what they carry.
 */
class parsing_handler : public secure_netsec_handler
{
public:
	void secure_netsec_data_ready(uint64_t, const secure::K8SCommunicationSummary *s) override
	{
		std::string bytes;
		if(!s->SerializeToString(&bytes))
		{
			fail("a report does not serialise");
		}
		secure::K8SCommunicationSummary back;
		if(!back.ParseFromString(bytes))
		{
			fail("a report does not parse back");
		}
		if(s->clusters_size() != 1)
		{
			fail("a report holds other than one cluster");
		}
	}
};

struct topology
{
	topology()
	{
		auto *thread = new thread_analyzer_info(&inspector, nullptr, 1);
		thread->init();
		thread->m_tid = thread->m_pid = 42;
		thread->m_comm = "curl";
		thread->m_container_id = "c1";
		inspector.add_thread(thread);
		infrastructure_state::parameters params;
		params.root_dir = root.path();
		infra = std::make_shared<infrastructure_state>(std::move(params), &inspector,
		                                               &netsec, nullptr, false);
		netsec.set_infrastructure_state(infra);
		netsec.init(nullptr);
		conn.m_client_tid = conn.m_client_pid = 42;
		conn.m_client_thread = inspector.get_thread_ref(42, false, true, false);
		t.sip = inet_addr("10.0.0.1");
		t.dip = inet_addr("10.0.0.2");
		t.sport = 40000;
		t.dport = 443;
		t.l4proto = 2;
	}

	// First, so it goes last: the state may write into it until it goes.
	tvx_test::temp_dir root{"netsec_fuzz"};
	trovi inspector;
	parsing_handler handler;
	secure_netsec netsec{handler};
	std::shared_ptr<infrastructure_state> infra;
	trovi_connection conn{1};
	morv_ipv4_tuple t{};
	uint64_t ts = 1700000000ULL * c_ns_per_s;
};

topology &the_topology()
{
	static topology s_topology;
	return s_topology;
}

void cidr(const std::string &text)
{
	uint32_t ip = 0;
	uint32_t mask = 0;
	if(!parse_k8s_cidr(text, &ip, &mask))
	{
		return;
	}
	if((mask & (~mask >> 1)) != 0 && mask != 0xFFFFFFFFu)
	{
		fail("a mask that is not a prefix");
	}
	if((ip & ~mask) != 0)
	{
		fail("host bits beyond the prefix");
	}
}

void tag(const std::string &value)
{
	tavrixproto::container_group cg;
	cg.mutable_uid()->set_kind("k8s_pod");
	cg.mutable_uid()->set_id("p");
	(*cg.mutable_tags())["kubernetes.pod.meta.creationTimestamp"] = value;
	const secure_netsec_cg pod(cg, *the_topology().infra);
	if(pod.pod_creation_tp() % 1000000 != 0)
	{
		fail("a time stamp that is no whole number of milliseconds");
	}
}

void group(const uint8_t *data, size_t size)
{
	tavrixproto::container_group cg;
	if(!cg.ParseFromArray(data, static_cast<int>(size)))
	{
		return;
	}
	topology &top = the_topology();
	secure_netsec_cg_iface &iface = top.netsec;
	iface.add_cg(cg);
	top.netsec.add_connection(top.conn, top.t);
	top.ts += 200 * c_ns_per_s;
	top.netsec.flush(top.ts);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	configuration_manager::instance()->init_config(
	    yaml_configuration(std::string("network_topology:\n  randomize_start: false\n")));
	network_topology_feature.set_enabled(true);
	the_topology();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return 0;
	}
	const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
	switch(data[0])
	{
	case 0:
		cidr(rest);
		break;
	case 1:
		tag(rest);
		break;
	default:
		group(data + 1, size - 1);
		break;
	}
	return 0;
}
