// The merge of one kind's stored files: precedence, the three kinds of
// top-level key and the validation of scrape jobs.
#include "config_fixture.h"

using namespace config_test;

namespace
{
int store(prom_config_file_manager &m, int priority, const std::string &name,
          const std::string &content, int kind = tavrixproto::PROM_LOCAL_CONFIG)
{
	return m.store_config(prom_config_file_manager::LOCAL_FILE, kind, priority, name, content);
}
} // namespace

TEST_F(config_fixture, a_job_in_two_files_comes_from_the_smaller_priority)
{
	store(*m_manager, 20, "a.yaml", job("x", "  scrape_interval: 20s\n"));
	store(*m_manager, 10, "z.yaml", job("x", "  scrape_interval: 10s\n"));
	store(*m_manager, 30, "b.yaml", job("y", "  scrape_interval: 1s\n"));
	store(*m_manager, 30, "a.yaml", job("y", "  scrape_interval: 2s\n"));
	ASSERT_TRUE(m_manager->merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	const YAML::Node document = merged();
	EXPECT_EQ((std::vector<std::string>{"x", "y"}), job_names(document));
	EXPECT_EQ("10s", document["scrape_configs"][0]["scrape_interval"].as<std::string>());
	EXPECT_EQ("2s", document["scrape_configs"][1]["scrape_interval"].as<std::string>());
	EXPECT_EQ(10, m_manager->get_job_priority("x"));
	EXPECT_EQ(30, m_manager->get_job_priority("y"));
	EXPECT_EQ(50, m_manager->get_job_priority("never"));
}

TEST_F(config_fixture, global_key_by_key_and_other_keys_whole)
{
	store(*m_manager, 1, "a.yaml", "global:\n  scrape_interval: 1s\nrule_files: [a]\n");
	store(*m_manager, 2, "b.yaml",
	      "global:\n  scrape_interval: 2s\n  scrape_timeout: 9s\nrule_files: [b, c]\n");
	ASSERT_TRUE(m_manager->merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	const YAML::Node document = merged();
	EXPECT_EQ("1s", document["global"]["scrape_interval"].as<std::string>());
	EXPECT_EQ("9s", document["global"]["scrape_timeout"].as<std::string>());
	ASSERT_EQ(1u, document["rule_files"].size());
	EXPECT_EQ("a", document["rule_files"][0].as<std::string>());
}

TEST_F(config_fixture, bearer_fields)
{
	struct
	{
		bool upgrade;
		std::string fields;
		bool kept;
		std::string credentials;      // authorization.credentials, when kept
		std::string credentials_file; // authorization.credentials_file, when kept
	} cases[] = {
	    {false, "  bearer_token: t\n  bearer_token_file: /f\n", false, "", ""},
	    {true, "  bearer_token: t\n  bearer_token_file: /f\n", false, "", ""},
	    {true, "  bearer_token: t\n  authorization:\n    type: Bearer\n", true, "t", ""},
	    {true, "  bearer_token_file: /f\n", true, "", "/f"},
	    {false, "  bearer_token: t\n", true, "", ""},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.fields);
		c_prom_handle_upgrade.set(c.upgrade);
		prom_config_file_manager &m = restart();
		store(m, 1, "a.yaml", job("j", c.fields));
		ASSERT_TRUE(m.merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
		const YAML::Node document = merged();
		ASSERT_EQ(c.kept, document.IsMap() && document["scrape_configs"].IsDefined());
		if(!c.kept)
		{
			continue;
		}
		const YAML::Node j = document["scrape_configs"][0];
		if(!c.upgrade)
		{
			EXPECT_EQ("t", j["bearer_token"].as<std::string>());
			continue;
		}
		EXPECT_FALSE(j["bearer_token"]);
		EXPECT_FALSE(j["bearer_token_file"]);
		if(!c.credentials.empty())
		{
			EXPECT_EQ(c.credentials,
			          j["authorization"]["credentials"].as<std::string>());
			EXPECT_EQ("Bearer", j["authorization"]["type"].as<std::string>());
		}
		if(!c.credentials_file.empty())
		{
			EXPECT_EQ(c.credentials_file,
			          j["authorization"]["credentials_file"].as<std::string>());
		}
	}
	EXPECT_TRUE(
	    m_log.contains("bearer_token_file and bearer_token are mutually exclusive fields"));
}

TEST_F(config_fixture, tls_files_must_exist)
{
	write("certs/c.pem", "cert");
	store(*m_manager, 1, "a.yaml",
	      "scrape_configs:\n- job_name: missing\n  tls_config:\n    cert_file: " +
	          path("no.pem") + "\n- job_name: present\n  tls_config:\n    cert_file: " +
	          path("certs/c.pem") + "\n- job_name: listed\n  tls_config:\n    key_file: [a]\n");
	ASSERT_TRUE(m_manager->merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	EXPECT_EQ(std::vector<std::string>{"present"}, job_names(merged()));
	EXPECT_TRUE(m_log.contains("Validation of Job missing, failed. Skipping"));
}

TEST_F(config_fixture, only_files_that_are_not_maps_give_an_empty_document)
{
	store(*m_manager, 1, "empty.yaml", "");
	store(*m_manager, 2, "list.yaml", "- a\n- b\n");
	ASSERT_TRUE(m_manager->merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	EXPECT_TRUE(merged().IsNull());
	EXPECT_EQ("", tvx_test::read_file(path("etc/promreap.yaml")));
}

TEST_F(config_fixture, each_kind_goes_to_its_own_file_and_a_failed_kind_stops_the_rest)
{
	store(*m_manager, 1, "c.yaml", "groups: [c]\n", tavrixproto::PROM_CLUSTER_CONFIG);
	store(*m_manager, 1, "r.yaml", "groups: [r]\n", tavrixproto::PROM_CLUSTER_RULES);
	write("var/run", "blocks the directory");
	EXPECT_FALSE(m_manager->merge_and_save_configs());
	EXPECT_TRUE(m_manager->have_changes(tavrixproto::PROM_CLUSTER_CONFIG));
	EXPECT_TRUE(m_manager->have_changes(tavrixproto::PROM_CLUSTER_RULES));
	EXPECT_TRUE(m_log.contains("Failed to write merged file promcc_conf.yaml"));
	std::filesystem::remove(path("var/run"));
	EXPECT_TRUE(m_manager->merge_and_save_configs());
	EXPECT_EQ("c", merged("var/run/promcc_conf.yaml")["groups"][0].as<std::string>());
	EXPECT_EQ("r", merged("var/run/promcc_rules.yaml")["groups"][0].as<std::string>());
	EXPECT_FALSE(m_manager->have_changes());
	EXPECT_FALSE(m_manager->merge_and_save_configs(0));
}
