/*
 * Tests what an infrastructure_state takes from its settings and start-up, and what it answers
 * before and after the first events. Settings live in a process-wide configuration manager, so a
 * test calls load first and then make, which builds an unsubscribed state on a temporary install
 * root. Calling init or receive_hosts_metadata fills the host queue, which the tests read back
 * directly, without a refresh. Cluster id tests write namespaces straight into the store, or a
 * backup file into the install root. Log lines are captured and serve as evidence where a result
 * alone would not tell the cause.
 */
#include "agent_platform_scope.h"
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "persistent_state/persistent_state.h"
#include "tavrix.pb.h"
#include "test_files.h"
#include "test_peers.h"
#include "time_units.h"
#include "utils/trovi_host.h"
#include "utils/trovi_utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
// The analyzer's own setting, which the state reads by key.
type_config<std::string> c_tags("", "Set of key-value tags assigned to this agent", "tags", "", "");

// Replaces the whole configuration: a key missing from the text goes back to its default, so
// load("") resets everything it set before.
void load(const std::string &yaml)
{
	configuration_manager::instance()->init_config(yaml_configuration(yaml));
}

// Stands in for the platform's sleep, so waits return at once.
void skip_sleeps(uint64_t) {}

class infrastructure_state_test : public ::testing::Test
{
protected:
	// The configuration manager outlives the test, so settings left in place would leak into the
	// next one.
	~infrastructure_state_test() override { load(""); }

	// Call load before this, since paths, URL and backup options are expected to be in force when
	// the state is built. An empty cluster name means that none is configured.
	std::unique_ptr<infrastructure_state> make(const std::string &cluster_name = "")
	{
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		params.customer_id = "customer";
		params.k8s_cluster_name = cluster_name;
		return std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                              nullptr, nullptr, false);
	}

	// Expects exactly one queued event, the own host, and copies its tags into an ordered map that
	// can be compared as a whole.
	static std::map<std::string, std::string> host_tags(const infrastructure_state &state)
	{
		const auto events = state.queued_host_events();
		EXPECT_EQ(1u, events.size());
		// EXPECT_EQ does not stop the function, and ASSERT_EQ cannot be used in one that returns a
		// value, so this check keeps front() off an empty list.
		if(events.empty())
		{
			return {};
		}
		EXPECT_EQ(tavrixproto::ADDED, events.front().type());
		const auto &tags = events.front().object().tags();
		return std::map<std::string, std::string>(tags.begin(), tags.end());
	}

	tvx_test::log_capture m_log;
	tvx_test::temp_dir m_root{"infrastructure_state_test"};
	// States hold a pointer to this inspector. They are locals of the tests and so are gone before
	// the fixture's members.
	trovi m_inspector;
};

// Gives 0 when the path cannot be read, which the tests use to mean that it does not exist yet.
mode_t mode_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}
} // namespace

TEST_F(infrastructure_state_test, relative_paths_are_taken_from_the_install_root)
{
	// "token" is relative and ends up below the install root, while "/a" is absolute and stays as
	// it is.
	load("k8s_bt_auth_token: token\nk8s_ca_certificate: /a\nk8s_uri: https://api:6443\n");
	auto state = make();
	EXPECT_EQ(m_root.path() + "/token", state->get_k8s_bt_auth_token());
	EXPECT_EQ("/a", state->get_k8s_ca_certificate());
	// An unset path must stay empty: joined to the root it would name a folder and look
	// configured.
	EXPECT_EQ("", state->get_k8s_ssl_certificate());
	EXPECT_EQ("", state->get_k8s_ssl_key());
	EXPECT_EQ("https://api:6443", state->get_k8s_url());
	EXPECT_EQ(m_root.path() + "/certs/ca.pem", state->normalize_path("certs/ca.pem"));
}

TEST_F(infrastructure_state_test, the_default_backup_folder_is_made_under_the_install_root)
{
	// Built, the state writes nothing; its first backup makes the folder.
	load("k8s_infrastate_backup_enabled: true\n");
	// One time serves both states below, so their backups do not depend on how long the test
	// takes.
	const uint64_t now = trovi_utils::get_current_time_ns();
	auto state = make();
	EXPECT_EQ(0u, mode_of(m_root.path() + "/infrastate"));
	state->set_corvell_ready(true);
	tavrixproto::k8s_state out;
	state->get_state(&out, now);
	EXPECT_TRUE(S_ISDIR(mode_of(m_root.path() + "/infrastate")));
	// The mask drops the file type bits and keeps the permissions. Folder and file are open to
	// their owner alone: 0700 and 0600.
	EXPECT_EQ(0700u, mode_of(m_root.path() + "/infrastate") & 0777);
	EXPECT_EQ(0600u, mode_of(m_root.path() + "/infrastate/global.vorps") & 0777);

	const std::string configured = m_root.path() + "/elsewhere";
	// The configured path is absolute and is used as given. It also has to appear with the first
	// backup, not when the state is built.
	load("k8s_infrastate_backup_enabled: true\nk8s_infrastate_backup_path: " + configured +
	     "\n");
	auto other = make();
	EXPECT_EQ(0u, mode_of(configured));
	other->set_corvell_ready(true);
	other->get_state(&out, now);
	EXPECT_TRUE(S_ISDIR(mode_of(configured)));
}

TEST_F(infrastructure_state_test, a_fresh_state_is_healthy_unsubscribed_and_without_machine_id)
{
	auto state = make();
	EXPECT_TRUE(state->healthy());
	EXPECT_FALSE(state->subscribed());
	// True although init has not been called, so inited() does not tell whether the machine id is
	// set.
	EXPECT_TRUE(state->inited());
	EXPECT_EQ("", state->get_machine_id());
	EXPECT_EQ(0u, state->store().size());
	EXPECT_TRUE(state->queued_host_events().empty());
}

TEST_F(infrastructure_state_test, init_queues_the_host_with_its_name_mac_and_agent_tags)
{
	auto state = make();
	// Splits the tags at commas, then at the colon: "role:web" becomes the host tag agent.tag.role
	// with value web.
	state->init("M", "role:web,env:prod");
	EXPECT_EQ("M", state->get_machine_id());
	const auto events = state->queued_host_events();
	ASSERT_EQ(1u, events.size());
	EXPECT_EQ("host", events.front().object().uid().kind());
	EXPECT_EQ("M", events.front().object().uid().id());
	// The maps are compared whole, so an extra tag would fail too. No cluster name is configured
	// here, hence no kubernetes.cluster.name.
	EXPECT_EQ((std::map<std::string, std::string>{{"host.hostName", trovi_gethostname()},
	                                              {"host.mac", "M"},
	                                              {"agent.tag.role", "web"},
	                                              {"agent.tag.env", "prod"}}),
	          host_tags(*state));
	EXPECT_EQ(0u, state->store().size()) << "applied at the next refresh";
}

TEST_F(infrastructure_state_test, the_scrape_interface_answers_as_the_state)
{
	auto state = make("prod-cluster");
	state->init("M", "");
	// The same object asked through its base type has to give the same answers as when it is asked
	// directly.
	prom_infra_iface *prom = state.get();
	EXPECT_EQ(state->get_machine_id(), prom->get_machine_id());
	EXPECT_EQ("prod-cluster", prom->get_k8s_cluster_name());
	EXPECT_EQ(state->get_k8s_cluster_id(), prom->get_k8s_cluster_id());
	EXPECT_EQ(state->find_local_ip("10.0.0.9", nullptr),
	          prom->find_local_ip("10.0.0.9", nullptr));
}

TEST_F(infrastructure_state_test, an_agent_tag_without_one_colon_is_logged_and_skipped)
{
	auto state = make();
	// "bad" has no colon and "a:b:c" has two, so both are skipped. ":x" has exactly one and is
	// kept with an empty key, which gives the tag "agent.tag." with value x.
	state->init("M", "bad,role:web,a:b:c,:x");
	EXPECT_EQ(1u, m_log.count("infra_state: Could not split agent tag bad into key/value"));
	EXPECT_EQ(1u, m_log.count("infra_state: Could not split agent tag a:b:c into key/value"));
	// The total of two shows that the other two entries were accepted without a complaint.
	EXPECT_EQ(2u, m_log.count("Could not split agent tag"));
	const auto tags = host_tags(*state);
	EXPECT_EQ("web", tags.at("agent.tag.role"));
	EXPECT_EQ("x", tags.at("agent.tag."));
}

TEST_F(infrastructure_state_test, a_known_cluster_name_joins_the_host_tags)
{
	auto state = make("prod-1");
	// The name given at construction is added to the host event by init, even with no agent tags.
	state->init("M", "");
	EXPECT_EQ("prod-1", host_tags(*state).at("kubernetes.cluster.name"));
	EXPECT_TRUE(m_log.contains("Setting kubernetes.cluster.name: prod-1"));
}

TEST_F(infrastructure_state_test, the_cluster_name_comes_from_the_agent_tags_when_not_configured)
{
	// The tag may follow other tags and a blank, as in "env:prod, cluster:alpha". In "cluster:
	// alpha-2" the blank is skipped and the value ends before the hyphen, giving "alpha".
	// "mycluster:alpha" must not match, as the key has to be the whole word. A configured name
	// beats the tag.
	struct
	{
		std::string tags;
		std::string configured;
		std::string name;
	} cases[] = {
	    {"env:prod, cluster:alpha", "", "alpha"},
	    {"cluster: alpha-2", "", "alpha"},
	    {"mycluster:alpha", "", ""},
	    {"cluster:alpha", "configured", "configured"},
	};
	for(const auto &c : cases)
	{
		// Set before the state is made and asked, because the state looks this setting up by its
		// key.
		c_tags.set(c.tags);
		auto state = make(c.configured);
		EXPECT_EQ(c.name, state->get_k8s_cluster_name()) << c.tags;
		// Decided once: a later change of the tags is not seen.
		c_tags.set("cluster:changed");
		EXPECT_EQ(c.name, state->get_k8s_cluster_name()) << c.tags;
	}
	// c_tags is a global object, so its value has to be cleared for the tests that follow.
	c_tags.set("");
}

TEST_F(infrastructure_state_test, the_cluster_id_is_the_uid_of_the_default_namespace)
{
	auto state = make();
	EXPECT_EQ("", state->get_k8s_cluster_id());
	{
		// The inner block ends write access to the entry before the cluster id is looked up in the
		// store.
		auto other = state->store().add_or_get_write({"k8s_namespace", "uid-kube"});
		(*other->mutable_tags())["kubernetes.namespace.name"] = "kube-system";
	}
	// A namespace alone is not enough; its name tag must be "default". The empty answer is not
	// kept, as the lookup below succeeds.
	EXPECT_EQ("", state->get_k8s_cluster_id());
	{
		auto def = state->store().add_or_get_write({"k8s_namespace", "uid-default"});
		(*def->mutable_tags())["kubernetes.namespace.name"] = "default";
	}
	EXPECT_EQ("uid-default", state->get_k8s_cluster_id());
	state->store().clear();
	EXPECT_EQ("uid-default", state->get_k8s_cluster_id()) << "kept once known";
}

TEST_F(infrastructure_state_test, with_backups_on_the_backed_up_cluster_id_wins)
{
	{
		// Puts a backup into the folder that the state uses by default. It is written before the
		// state exists, and the block ends the writer first.
		persistent_state writer(m_root.path() + "/infrastate", 10, 60);
		tavrixproto::k8s_state local;
		local.set_cluster_id("from-backup");
		writer.store_local(trovi_utils::get_current_time_ns(), local);
	}
	load("k8s_infrastate_backup_enabled: true\n");
	auto state = make();
	{
		// The store offers a different id, so the answer shows which of the two sources was used.
		auto def = state->store().add_or_get_write({"k8s_namespace", "uid-default"});
		(*def->mutable_tags())["kubernetes.namespace.name"] = "default";
	}
	EXPECT_EQ("from-backup", state->get_k8s_cluster_id());
	EXPECT_TRUE(m_log.contains("Retrieved cluster id from backup file: from-backup"));
}

TEST_F(infrastructure_state_test, an_unreachable_api_server_leaves_the_id_to_the_store)
{
	tvx_test::write_file(m_root.path() + "/token", "t\n");
	// The URL points at a local port taken from free_port, where the request is meant to find no
	// server.
	load("k8s_uri: https://127.0.0.1:" + std::to_string(tvx_test::free_port()) +
	     "\nk8s_bt_auth_token: token\nk8s_ca_certificate: /nonexistent-ca.pem\n");
	ASSERT_TRUE(feature_manager::instance().enable(K8S_STATE_BE_PUSH, true));
	tvagent::agent_platform table{};
	table.sleep_ns = skip_sleeps;
	std::unique_ptr<infrastructure_state> state;
	{
		// The replaced sleep has to be in force while the state is built, since that is when the
		// cluster id is asked for.
		agent_platform_scope scope(table);
		state = make();
	}
	// The feature manager is shared by the whole process, so the feature is switched off again
	// before the checks, where a failure could end the test.
	feature_manager::instance().disable(K8S_STATE_BE_PUSH, true);
	EXPECT_TRUE(m_log.contains("[K8S_BE_PUSH] Unable to retrieve kubernetes cluster id"));
	// The failed request leaves the id empty without settling it, so the default namespace stored
	// next still supplies "u1".
	EXPECT_EQ("", state->get_k8s_cluster_id());
	{
		auto def = state->store().add_or_get_write({"k8s_namespace", "u1"});
		(*def->mutable_tags())["kubernetes.namespace.name"] = "default";
	}
	EXPECT_EQ("u1", state->get_k8s_cluster_id());
}

TEST_F(infrastructure_state_test, host_metadata_is_queued_through_the_receiver_interface)
{
	auto state = make();
	// Host metadata is delivered through this interface, so the test uses it in place of the
	// concrete type.
	tvagent::security_host_metadata_receiver &receiver = *state;
	tavrixproto::orchestrator_events events;
	events.add_events()->mutable_object()->mutable_uid()->set_id("h1");
	events.add_events()->mutable_object()->mutable_uid()->set_id("h2");
	receiver.receive_hosts_metadata(events);
	const auto queued = state->queued_host_events();
	ASSERT_EQ(2u, queued.size());
	// Events keep their order of arrival: the second one is last in the queue.
	EXPECT_EQ("h2", queued.back().object().uid().id());
	EXPECT_TRUE(m_log.contains("infra_state: 2 hosts metadata received. Unlock."));
}

TEST_F(infrastructure_state_test, container_records_come_from_the_container_manager)
{
	auto state = make();
	// An unknown id gives a null pointer, which callers have to check for.
	EXPECT_EQ(nullptr, state->get_container_info("c1"));
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "c1";
	m_inspector.m_container_manager.add_container(info);
	// The record is asked for through the interface, whereas the first lookup used the state
	// itself.
	infrastructure_state_iface &iface = *state;
	ASSERT_NE(nullptr, iface.get_container_info("c1"));
	EXPECT_EQ("c1", iface.get_container_info("c1")->m_id);
}

TEST_F(infrastructure_state_test, the_settings_take_their_keys_and_two_mended_defaults)
{
	// Keys are part of what users write in their configuration, so renaming one makes existing
	// files lose their effect. A new setting belongs in this list, with the totals below adjusted.
	const char *keys[] = {"orch_queue_len",
	                      "orch_gc",
	                      "orch_inf_wait_time_s",
	                      "orch_tick_interval_ms",
	                      "orch_low_ticks_needed",
	                      "orch_low_evt_threshold",
	                      "orch_filter_empty",
	                      "orch_batch_msgs_queue_len",
	                      "orch_batch_msgs_tick_interval_ms",
	                      "k8s_ssl_verify_certificate",
	                      "k8s_bt_auth_token",
	                      "k8s_extra_resources.include",
	                      "k8s_pod_status_reason_strings",
	                      "k8s_terminated_pod_enabled",
	                      "k8s_terminated_pod_enabled_if_delegated",
	                      "k8s_completed_jobs_enabled",
	                      "k8s_event_counts_log_time",
	                      "k8s_uri",
	                      "k8s_ca_certificate",
	                      "k8s_ssl_cert",
	                      "k8s_ssl_key",
	                      "k8s_timeout_s",
	                      "k8s_ssl_key_password",
	                      "k8s_ssl_cert_type",
	                      "k8s_autodetect",
	                      "infra_state.corvell_refresh_interval",
	                      "k8s_max_rnd_conn_delay",
	                      "k8s_min_rnd_conn_delay",
	                      "k8s_per_node_conn_delay",
	                      "k8s_cluster_size",
	                      "thin_corvell_enabled",
	                      "k8s_coldstart.enabled",
	                      "k8s_coldstart.max_wait_for_lock_sec",
	                      "k8s_coldstart.max_parallel_cold_start",
	                      "k8s_coldstart.max_cold_start_duration",
	                      "k8s_coldstart.lease_duration",
	                      "k8s_coldstart.renew_deadline",
	                      "k8s_coldstart.retry_period",
	                      "k8s_coldstart.namespace",
	                      "k8s_coldstart.enforce_leader_election",
	                      "congroup_ttl_s",
	                      "network_topology.pod_prefix_for_cidr_retrieval",
	                      "clear_policy_scope_cache.enabled",
	                      "k8s_state_be_push.timeout",
	                      "k8s_state_be_push.enforce",
	                      "k8s_state_be_push.override",
	                      "k8s_allow_list_kinds",
	                      "k8s_delegation_election",
	                      "k8s_infrastate_backup_enabled",
	                      "kubelet.enabled",
	                      "kubelet.host",
	                      "kubelet.port",
	                      "kubelet.frequency",
	                      "kubelet.use_http",
	                      "k8s_delegated_nodes",
	                      "infrastructure_state.delegator_node_retry_delay_s",
	                      "infra_state.perf_print_interval"};
	// Guards the list itself: a key dropped from it by accident would otherwise go unnoticed.
	EXPECT_EQ(57u, sizeof(keys) / sizeof(keys[0]));
	size_t hidden = 0;
	for(const char *key : keys)
	{
		const configuration_unit *unit =
		    configuration_manager::instance()->get_configuration_unit(key);
		// Has to be an ASSERT, because the next line uses the pointer.
		ASSERT_NE(nullptr, unit) << key;
		hidden += unit->hidden() ? 1 : 0;
	}
	EXPECT_EQ(7u, hidden);
	EXPECT_EQ(18u, infrastructure_state::c_k8s_allow_list_kinds->get_value().size());
	const auto &kinds = infrastructure_state::c_k8s_allow_list_kinds->get_value();
	// Hosts come in through the metadata queue, and "host" is kept out of the allowed kinds.
	EXPECT_EQ(0, std::count(kinds.begin(), kinds.end(), std::string("host")));

	EXPECT_TRUE(infrastructure_state::c_k8s_ssl_verify_certificate.get_value());
	// Gives both settings a value other than their default: false in place of true, and -1 in
	// place of 1. A negative node count has to be accepted without a parse error.
	yaml_configuration mended("k8s_ssl_verify_certificate: false\nk8s_delegated_nodes: -1\n");
	configuration_manager::instance()->init_config(mended);
	// The message is evaluated just when the check fails, so front() is not called on an empty
	// list.
	EXPECT_TRUE(mended.errors().empty()) << mended.errors().front();
	EXPECT_FALSE(infrastructure_state::c_k8s_ssl_verify_certificate.get_value());
	EXPECT_EQ(-1, c_delegated_node_count.get_value());
	load("");
	EXPECT_EQ(1, c_delegated_node_count.get_value());
}
