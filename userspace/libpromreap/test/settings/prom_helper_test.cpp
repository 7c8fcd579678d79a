/*
 * Checks how the scraping settings are read from YAML, corrected by their own hooks and by
 * validate_config, and then used by the small helper routines. The settings are process-wide
 * objects, so every test that depends on them first calls load(), which reads all listed keys and
 * then runs their hooks. validate_config works afterwards on the same values and may change them
 * again. Tests that alter settings finish with load(""), which puts the defaults back for whatever
 * runs next.
 */
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "log_capture.h"
#include "prom_helper.h"
#include "promreap_conf.h"
#include "setting_scope.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The settings that load() resets. One missing here would keep its value from an earlier test. The
// order of this list has no effect, as load() sorts the keys.
const char *const c_keys[] = {"use_promreap",          "prometheus.prom_service_discovery",
                              "promreap_address",      "promreap_fastproto",
                              "promreap_optimized",    "promreap_enable_cache",
                              "promreap_allow_bypass", "promreap_connect_delay"};

// Loads the scraping settings from one YAML text, hooks after every load in key order.
void load(const std::string &yaml)
{
	tvx_test::temp_dir dir("promhelper");
	const std::string file = dir.path() + "/agent.yaml";
	tvx_test::write_file(file, yaml);
	yaml_configuration config({file});
	configuration_manager *manager = configuration_manager::instance();
	// A map, so the hooks run in sorted key order: promreap_enable_cache before
	// promreap_optimized, and use_promreap last.
	std::map<std::string, configuration_unit *> units;
	for(const char *key : c_keys)
	{
		units[key] = manager->get_mutable_configuration_unit(key);
		// A failed ASSERT leaves load() only; the calling test carries on, though it is marked as
		// failed.
		ASSERT_NE(nullptr, units[key]) << key;
	}
	// Every unit is read before the first hook runs, because a hook looks at the values of other
	// settings and must not see those of the previous load.
	for(auto &unit : units)
	{
		unit.second->init(config);
	}
	for(auto &unit : units)
	{
		unit.second->post_init();
	}
}

// Keeps the given order and any repeated names, which the label checks in the last test rely on.
agent_promreap::Sample
sample_with(std::initializer_list<std::pair<const char *, const char *>> labels)
{
	agent_promreap::Sample s;
	for(const auto &l : labels)
	{
		agent_promreap::Label *label = s.add_labels();
		label->set_name(l.first);
		label->set_value(l.second);
	}
	return s;
}
} // namespace

TEST(prom_helper, settings_are_registered_with_their_defaults)
{
	// An empty text names no key, so each setting falls back to its default.
	load("");
	EXPECT_TRUE(prom_helper::c_use_promreap.get_value());
	EXPECT_EQ("unix:/run/promreap.sock", prom_helper::c_promreap_sock.get_value());
	EXPECT_EQ("127.0.0.1:9990", prom_helper::c_promreap_web_sock.get_value());
	EXPECT_EQ(10, prom_helper::c_promreap_connect_interval.get_value());
	EXPECT_EQ(10, prom_helper::c_promreap_connect_delay.get_value());
	EXPECT_EQ(60, prom_helper::c_promreap_stats_log_interval.get_value());
	EXPECT_TRUE(prom_helper::c_allow_bypass.get_value());
	EXPECT_FALSE(prom_helper::c_export_fastproto->get_value());
	EXPECT_TRUE(prom_helper::c_promreap_enable_cache->hidden());
	EXPECT_FALSE(prom_helper::c_promreap_optimize_memory->hidden());
}

TEST(prom_helper, hooks_turn_off_what_their_partners_do_not_allow)
{
	tvx_test::log_capture log;
	// The cache hook runs before the optimized one, so it sees it still on.
	load("promreap_optimized: true\npromreap_enable_cache: true\n");
	// Service discovery is not switched on here, so the optimized hook turns its setting off. The
	// cache hook had already run and stays on.
	EXPECT_FALSE(prom_helper::c_promreap_optimize_memory->get_value());
	EXPECT_TRUE(prom_helper::c_promreap_enable_cache->get_value());
	EXPECT_TRUE(log.contains("Memory optimized promreap enabled without promreap or service "
	                         "discovery, disabling"));

	// Now the optimized setting is at its default, off, when the cache hook looks, so the cache is
	// refused.
	load("promreap_enable_cache: true\n");
	EXPECT_FALSE(prom_helper::c_promreap_enable_cache->get_value());
	EXPECT_TRUE(log.contains("promreap_cache enabled without promreap optimized, disabling"));

	load("use_promreap: false\npromreap_fastproto: true\n");
	EXPECT_FALSE(prom_helper::c_export_fastproto->get_value());

	// Scraping is on by default and discovery is on in the text, so both conditions hold and the
	// setting survives its hook.
	load("promreap_optimized: true\nprometheus:\n  prom_service_discovery: true\n");
	EXPECT_TRUE(prom_helper::c_promreap_optimize_memory->get_value());
	load("");
}

TEST(prom_helper, validate_config)
{
	tvx_test::log_capture log;
	promreap_conf conf;
	load("");
	// With false as first argument scraping and fastproto end up off, but the socket address still
	// gets the root directory in front of its path.
	prom_helper::validate_config(false, conf, "/opt/x");
	EXPECT_FALSE(prom_helper::c_use_promreap.get_value());
	EXPECT_FALSE(prom_helper::c_export_fastproto->get_value());
	EXPECT_EQ("unix:/opt/x/run/promreap.sock", prom_helper::c_promreap_sock.get_value());

	// A reload is needed, since the call before left use_promreap off and the address already
	// prefixed.
	load("promreap_fastproto: true\n");
	conf.m_ingest_raw = true;
	conf.m_ingest_calculated = true;
	prom_helper::validate_config(true, conf, "/opt/x/");
	EXPECT_TRUE(prom_helper::c_use_promreap.get_value());
	EXPECT_TRUE(prom_helper::c_export_fastproto->get_value());
	EXPECT_TRUE(log.contains("ingest_calculated is enabled but not supported"));
	// The root is joined as plain text, so its trailing slash gives a double one: "/opt/x/" +
	// "/run/promreap.sock". POSIX paths treat that as a single slash.
	EXPECT_EQ("unix:/opt/x//run/promreap.sock", prom_helper::c_promreap_sock.get_value());

	// Fastproto is still on from the previous call, so this shows that losing raw ingestion alone
	// turns it off.
	conf.m_ingest_raw = false;
	prom_helper::validate_config(true, conf, "/opt/x");
	EXPECT_FALSE(prom_helper::c_export_fastproto->get_value());

	// Only a unix address with an absolute path is prefixed; a relative path and a TCP address
	// stay as written.
	for(const char *kept : {"unix:run/p.sock", "127.0.0.1:1234"})
	{
		load(std::string("promreap_address: \"") + kept + "\"\n");
		prom_helper::validate_config(true, conf, "/opt/x");
		EXPECT_EQ(kept, prom_helper::c_promreap_sock.get_value());
	}
	load("");
}

TEST(prom_helper, unregistered_ten_second_flush_is_off_and_reported_once)
{
	// The feature manager registers the unit; take it away for this case.
	configuration_manager *manager = configuration_manager::instance();
	// The pointer is fetched while the unit is still registered, as it is needed at the end to
	// register it again.
	configuration_unit *unit = manager->get_mutable_configuration_unit("10s_flush_enable");
	ASSERT_NE(nullptr, unit);
	manager->deregister_config(unit);
	tvx_test::log_capture log;
	load("promreap_fastproto: true\n");
	EXPECT_FALSE(prom_helper::flush_10s_enabled());
	// Asked twice on purpose: the answer stays false, and the log may hold the message only once.
	EXPECT_FALSE(prom_helper::flush_10s_enabled());
	EXPECT_FALSE(prom_helper::can_use_metrics_request_callback());
	EXPECT_EQ(1u, log.count("setting 10s_flush_enable is not registered"));
	// Later tests look this unit up by name, so it has to be back before this one ends.
	manager->register_config(unit);
	load("");
}

TEST(prom_helper, the_ten_second_flush_is_read_from_the_registered_setting)
{
	load("promreap_fastproto: true\n");
	EXPECT_FALSE(prom_helper::flush_10s_enabled());
	{
		// The override lasts for this block only; the check after it expects the old value again.
		setting_scope<bool> flush_10s("10s_flush_enable", "", true);
		EXPECT_TRUE(prom_helper::flush_10s_enabled());
		EXPECT_TRUE(prom_helper::can_use_metrics_request_callback());
	}
	EXPECT_FALSE(prom_helper::flush_10s_enabled());
	load("");
}

TEST(prom_helper, routines)
{
	// An invalid type counts as raw, just like MT_RAW; the legacy types do not.
	EXPECT_TRUE(prom_helper::metric_type_is_raw(agent_promreap::Sample::MT_INVALID));
	EXPECT_TRUE(prom_helper::metric_type_is_raw(agent_promreap::Sample::MT_RAW));
	EXPECT_FALSE(prom_helper::metric_type_is_raw(agent_promreap::Sample::MT_LEGACY_GAUGE));
	EXPECT_FALSE(prom_helper::metric_type_is_raw(agent_promreap::Sample::MT_LEGACY_BUCKET));

	// Whole seconds are cut, not rounded: 2.999999999 s gives 2. In the stepped-back case a plain
	// unsigned subtraction of 5 s from 1 s would give about 18 billion seconds.
	EXPECT_EQ(2u, prom_helper::elapsed_s(0, 2999999999ULL));
	// A clock stepped back is no time at all, not a wrap.
	EXPECT_EQ(0u, prom_helper::elapsed_s(5000000000ULL, 1000000000ULL));

	const agent_promreap::Sample two = sample_with({{"job", "a"}, {"job", "b"}});
	// With a repeated name the first label wins; an absent name gives an empty string.
	EXPECT_EQ("a", prom_helper::get_label_value(two, "job"));
	EXPECT_EQ("", prom_helper::get_label_value(two, "instance"));

	agent_promreap::Sample s;
	// No label of that name exists yet, so one is appended.
	prom_helper::set_label_value(s.mutable_labels(), "pod_id", "p1");
	ASSERT_EQ(1, s.labels_size());
	EXPECT_EQ("p1", s.labels(0).value());
	agent_promreap::Sample t = sample_with({{"x", "1"}, {"pod_id", "old"}, {"pod_id", "old2"}});
	// Only the first match is overwritten, in place: the count stays 3 and the second pod_id keeps
	// "old2".
	prom_helper::set_label_value(t.mutable_labels(), "pod_id", "new");
	ASSERT_EQ(3, t.labels_size());
	EXPECT_EQ("new", t.labels(1).value());
	EXPECT_EQ("old2", t.labels(2).value());
}
