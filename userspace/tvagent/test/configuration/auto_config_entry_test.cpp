#include "configuration_fixture.h"
#include "test_files.h"

#include "auto_config/tvagent_auto_configuration.h"
#include "auto_config/tvagent_yaml_auto_configuration.h"
#include "running_state/running_state.h"

#include <Poco/SHA1Engine.h>

#include <fstream>
#include <sstream>

namespace
{

const char *const s_empty_digest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string sha1_hex(const std::string &bytes)
{
	Poco::SHA1Engine engine;
	engine.update(bytes);
	return Poco::DigestEngine::digestToHex(engine.digest());
}

using tvx_test::read_file;

class auto_config_entry : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// An installed layout: the automatic files live beside the main file.
		m_root.write("etc/tvagent.yaml", "dumpdir: /main\n");
		tvagent::running_state::instance().reset_for_test();
	}
	void TearDown() override { tvagent::running_state::instance().reset_for_test(); }

	temp_root m_root;
};

} // namespace

TEST_F(auto_config_entry, unsupported_file_names_are_refused)
{
	auto config = load_installed(m_root);
	for(const char *name :
	    {"tvagent.yaml", "tvagent.default.yaml", "", "etc/tvagent.auto.yaml"})
	{
		std::string error;
		EXPECT_EQ(-1, config->save_auto_config(name, "a: 1\n", error)) << name;
		EXPECT_EQ(std::string("Auto config filename ") + name +
		              " is not a supported auto configuration file type",
		          error);
	}
	EXPECT_NE(18, tvagent::running_state::instance().exit_code());
}

TEST_F(auto_config_entry, each_supported_name_reaches_its_own_handler)
{
	auto config = load_installed(m_root);
	const std::string header = tvagent_yaml_auto_configuration::s_file_header;
	const std::string etc = m_root.path() + "/etc/";

	std::string error;
	EXPECT_EQ(1, config->save_auto_config("tvagent.auto.yaml", "a: 1\n", error)) << error;
	EXPECT_EQ(header + "a: 1\n", read_file(etc + "tvagent.auto.yaml"));
	EXPECT_EQ(18, tvagent::running_state::instance().exit_code());

	tvagent::running_state::instance().reset_for_test();
	EXPECT_EQ(1, config->save_auto_config("tvagent.auto.injected.yaml", "b: 2\n", error))
	    << error;
	EXPECT_EQ(header + "b: 2\n", read_file(etc + "tvagent.auto.injected.yaml"));
	EXPECT_EQ(header + "a: 1\n", read_file(etc + "tvagent.auto.yaml"));

	// Each handler keeps its own digest.
	EXPECT_EQ(0, config->save_auto_config("tvagent.auto.yaml", "a: 1\n", error));
	EXPECT_EQ(0, config->save_auto_config("tvagent.auto.injected.yaml", "b: 2\n", error));
	EXPECT_EQ(1, config->save_auto_config("tvagent.auto.injected.yaml", "a: 1\n", error));

	EXPECT_EQ(-1,
	          config->save_auto_config("tvagent.auto.yaml", "collector: elsewhere\n", error));
	EXPECT_EQ("Overriding key=collector on autoconfig is forbidden", error);
	EXPECT_EQ(header + "a: 1\n", read_file(etc + "tvagent.auto.yaml"));
}

TEST_F(auto_config_entry, handlers_start_from_the_files_found_at_init)
{
	m_root.write("etc/tvagent.auto.yaml", "dumpdir: /x\n");
	auto config = load_installed(m_root);
	EXPECT_EQ(sha1_hex("dumpdir: /x\n"),
	          config->m_auto_configs.at("tvagent.auto.yaml")->digest());
	EXPECT_EQ(s_empty_digest,
	          config->m_auto_configs.at("tvagent.auto.injected.yaml")->digest());
}

TEST_F(auto_config_entry, changing_directory_recomputes_both_digests)
{
	m_root.write("etc/tvagent.auto.yaml", "a: 1\n");
	m_root.write("etc/tvagent.auto.injected.yaml", "b: 1\n");
	m_root.write("other/tvagent.auto.injected.yaml", "c: 1\n");
	auto config = load_installed(m_root);
	const std::string main_before = config->m_config_file;

	config->set_auto_config_directory(m_root.path() + "/other");
	EXPECT_EQ(s_empty_digest, config->m_auto_configs.at("tvagent.auto.yaml")->digest());
	EXPECT_EQ(sha1_hex("c: 1\n"),
	          config->m_auto_configs.at("tvagent.auto.injected.yaml")->digest());
	EXPECT_EQ(m_root.path() + "/other/tvagent.auto.yaml",
	          config->m_auto_configs.at("tvagent.auto.yaml")->config_path());
	// The layered configuration is not rebuilt.
	EXPECT_EQ(main_before, config->m_config_file);

	config->set_auto_config_directory(m_root.path() + "/missing");
	EXPECT_EQ(s_empty_digest, config->m_auto_configs.at("tvagent.auto.yaml")->digest());
	EXPECT_EQ(s_empty_digest,
	          config->m_auto_configs.at("tvagent.auto.injected.yaml")->digest());

	// A push now lands in the new directory.
	config->set_auto_config_directory(m_root.path() + "/other");
	std::string error;
	EXPECT_EQ(1, config->save_auto_config("tvagent.auto.yaml", "d: 1\n", error)) << error;
	EXPECT_EQ(tvagent_yaml_auto_configuration::s_file_header + "d: 1\n",
	          read_file(m_root.path() + "/other/tvagent.auto.yaml"));
	EXPECT_EQ("a: 1\n", read_file(m_root.path() + "/etc/tvagent.auto.yaml"));
}
