#include "configuration_fixture.h"

#include "auto_config/tvagent_auto_configuration.h"
#include "case_names.h"
#include "config/yaml_configuration.h"

#include <unistd.h>

#include <climits>

namespace
{
struct prefix_case
{
	const char *name;
	const char *executable;
	const char *root;
};

void PrintTo(const prefix_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "executable", c.executable, "root", c.root);
}

class install_prefix : public ::testing::TestWithParam<prefix_case>
{
};

TEST_P(install_prefix, is_parent_of_executable_directory)
{
	EXPECT_EQ(GetParam().root, tvagent_configuration::install_prefix_of(GetParam().executable));
}

INSTANTIATE_TEST_SUITE_P(paths, install_prefix,
                         ::testing::Values(prefix_case{"installed", "/opt/x/bin/agent", "/opt/x"},
                                           prefix_case{"bin_directory", "/opt/x/bin/", "/opt/x"},
                                           prefix_case{"bare_name", "agent", ""},
                                           prefix_case{"relative_bin", "bin/agent", ""},
                                           prefix_case{"at_the_root", "/agent", ""},
                                           prefix_case{"root_bin", "/bin/agent", ""},
                                           prefix_case{"relative_path", "a/b/c/agent", "a/b"}),
                         tvx_test::case_name());

TEST(install_prefix_app, without_application_is_current_directory)
{
	EXPECT_EQ(".", tvagent_configuration::get_install_prefix(nullptr));
	fake_application app("/opt/x/bin/agent");
	EXPECT_EQ("/opt/x", tvagent_configuration::get_install_prefix(&app));
}

/** Switches the working directory for one test. */
class scoped_cwd
{
public:
	explicit scoped_cwd(const std::string &dir)
	{
		char buffer[PATH_MAX];
		m_old = getcwd(buffer, sizeof(buffer)) ? buffer : "/";
		EXPECT_EQ(0, chdir(dir.c_str()));
	}
	~scoped_cwd() { (void)chdir(m_old.c_str()); }

private:
	std::string m_old;
};

TEST(locations, installed_layout_puts_all_five_files_under_root)
{
	temp_root root;
	auto config = load_installed(root);
	const std::string r = root.path();
	EXPECT_EQ(r, config->m_root_dir);
	EXPECT_EQ(r + "/etc/tvagent.yaml", config->m_config_file);
	EXPECT_EQ(r + "/etc/tvagent.default.yaml", config->m_defaults_file);
	EXPECT_EQ(r + "/etc/kubernetes/config/tvagent.yaml", config->configmap_file());
	ASSERT_EQ(2u, config->m_auto_configs.size());
	EXPECT_EQ(r + "/etc/tvagent.auto.yaml",
	          config->m_auto_configs.at("tvagent.auto.yaml")->config_path());
	EXPECT_EQ(r + "/etc/tvagent.auto.injected.yaml",
	          config->m_auto_configs.at("tvagent.auto.injected.yaml")->config_path());
	EXPECT_EQ(r, tvagent_configuration::c_root_dir.get_value());
	EXPECT_EQ(r + "/logs", config->m_log_location);
	// All five files were missing: one info line each.
	EXPECT_EQ(5u, config->get_raw_config()->infos().size());
}

TEST(locations, without_installed_layout_uses_current_directory)
{
	temp_root root;
	temp_root cwd;
	cwd.write("tvagent.yaml", "k8s_cluster_name: from-cwd\n");
	root.write("etc/tvagent.yaml", "k8s_cluster_name: from-root\n");
	scoped_cwd in(cwd.path());
	for(bool use_installed : {false, true})
	{
		// use_installed false with an existing root, or true with a root that does not
		// exist.
		fake_application app(use_installed ? "/nonexistent/tvagent-root/bin/agent"
		                                   : root.executable());
		tvagent_configuration config;
		config.init(&app, use_installed, nullptr);
		EXPECT_EQ(cwd.path() + "/", config.m_root_dir);
		EXPECT_EQ(cwd.path() + "/tvagent.yaml", config.m_config_file);
		EXPECT_EQ(cwd.path() + "/tvagent.default.yaml", config.m_defaults_file);
		EXPECT_EQ(cwd.path() + "/etc/tvagent.auto.yaml",
		          config.m_auto_configs.at("tvagent.auto.yaml")->config_path());
		EXPECT_EQ("from-cwd", config.m_k8s_cluster_name);
	}
}

TEST(locations, explicit_file_replaces_only_main_file)
{
	temp_root root;
	temp_root other;
	other.write("custom.yaml", "k8s_cluster_name: explicit\n");
	root.write("etc/tvagent.yaml", "k8s_cluster_name: main\nmesos_state_uri: main-only\n");
	root.write("etc/tvagent.default.yaml", "k8s_cluster_name: defaults\ndumpdir: /defaults/\n");
	fake_application app(root.executable());
	tvagent_configuration config;
	const std::string file = other.path() + "/custom.yaml";
	config.init(&app, true, &file);
	EXPECT_EQ(file, config.m_config_file);
	EXPECT_EQ(root.path() + "/etc/tvagent.default.yaml", config.m_defaults_file);
	EXPECT_EQ(root.path() + "/etc/tvagent.auto.yaml",
	          config.m_auto_configs.at("tvagent.auto.yaml")->config_path());
	EXPECT_EQ("explicit", config.m_k8s_cluster_name);
	EXPECT_EQ("", config.m_mesos_state_uri);
	EXPECT_EQ("/defaults/", config.m_dumpdir);

	const std::string empty;
	tvagent_configuration with_empty;
	with_empty.init(&app, true, &empty);
	EXPECT_EQ(root.path() + "/etc/tvagent.yaml", with_empty.m_config_file);
}

TEST(precedence, main_over_configmap_over_injected_over_auto_over_defaults)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "k8s_cluster_name: main\n");
	root.write("etc/kubernetes/config/tvagent.yaml",
	           "k8s_cluster_name: configmap\nmesos_state_uri: configmap\n");
	root.write("etc/tvagent.auto.injected.yaml",
	           "k8s_cluster_name: injected\nmesos_state_uri: injected\njava_home: injected\n");
	root.write("etc/tvagent.auto.yaml", "k8s_cluster_name: auto\nmesos_state_uri: "
	                                    "auto\njava_home: auto\nvxjagent_opts: auto\n");
	root.write("etc/tvagent.default.yaml",
	           "k8s_cluster_name: defaults\nmesos_state_uri: defaults\njava_home: defaults\n"
	           "vxjagent_opts: defaults\ndumpdir: defaults\n");
	auto config = load_installed(root);
	EXPECT_EQ("main", config->m_k8s_cluster_name);
	EXPECT_EQ("configmap", config->m_mesos_state_uri);
	std::string java_home;
	EXPECT_EQ(2,
	          config->get_raw_config()->get_scalar_depth(std::string("java_home"), java_home));
	EXPECT_EQ("injected", java_home);
	EXPECT_EQ("auto", config->m_vxjagent_opts);
	EXPECT_EQ("defaults", config->m_dumpdir);
}

TEST(precedence, automatic_files_left_out_when_switched_off_before_init)
{
	temp_root root;
	root.write("etc/tvagent.auto.yaml", "dumpdir: auto\nauto_config: false\n");
	root.write("etc/tvagent.default.yaml", "dumpdir: defaults\n");
	{
		// A file line does not remove the automatic files from the first reading.
		auto config = load_installed(root);
		EXPECT_EQ("auto", config->m_dumpdir);
		EXPECT_FALSE(config->m_auto_config);
	}
	fake_application app(root.executable());
	tvagent_configuration config;
	config.m_auto_config = false;
	config.init(&app, true, nullptr);
	EXPECT_EQ("defaults", config.m_dumpdir);
	EXPECT_EQ(3u, config.get_raw_config()->infos().size() +
	                  config.get_raw_config()->get_roots().size());
}

TEST(precedence, access_key_word_wins_over_customerid)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "customerid: from-main-file\n");
	root.write("etc/kubernetes/secrets/access-key", "  \t the-access-key  \n");
	auto config = load_installed(root);
	EXPECT_EQ("the-access-key", config->m_customer_id);
}

TEST(precedence, empty_access_key_falls_back_to_customerid)
{
	temp_root root;
	root.write("etc/kubernetes/secrets/access-key", "");
	{
		auto config = load_installed(root);
		EXPECT_EQ("", config->m_customer_id);
	}
	root.write("etc/tvagent.yaml", "customerid: from-main-file\n");
	auto config = load_installed(root);
	EXPECT_EQ("from-main-file", config->m_customer_id);
}

TEST(precedence, values_set_before_init_stay)
{
	temp_root root;
	root.write("etc/tvagent.yaml",
	           "collector: configured.example\ncollector_port: 7000\ncustomerid: configured\n"
	           "log:\n  file_priority: error\n");
	{
		fake_application app(root.executable());
		tvagent_configuration config;
		config.m_collector_port = 1234;
		config.m_collector = "cmdline.example";
		config.m_customer_id = "cmdline-key";
		config.m_log_file_priority = 7;
		config.init(&app, true, nullptr);
		EXPECT_EQ(1234, config.m_collector_port);
		EXPECT_EQ("cmdline.example", config.m_collector);
		EXPECT_EQ("cmdline-key", config.m_customer_id);
		EXPECT_EQ(7, config.m_log_file_priority);
	}

	auto configured = load_installed(root);
	EXPECT_EQ(7000, configured->m_collector_port);
	EXPECT_EQ("configured.example", configured->m_collector);
	EXPECT_EQ(3, configured->m_log_file_priority);
}

TEST(precedence, collector_link_defaults)
{
	temp_root root;
	auto config = load_installed(root);
	EXPECT_EQ(6443, config->m_collector_port);
	EXPECT_FALSE(config->m_collector.empty());
	EXPECT_TRUE(config->m_ssl);
	EXPECT_EQ("", config->m_ca_certificate);
	EXPECT_TRUE(config->m_ca_cert_paths.empty());
}

TEST(precedence, rootdir_moves_log_location_not_configuration_files)
{
	temp_root root;
	root.write("etc/tvagent.yaml",
	           "rootdir: /opt/tvagent\nca_certificate: certs/ca.pem\nmonitor_files:\n"
	           "  files: [conf/app.yaml, /etc/hosts]\n");
	auto config = load_installed(root);
	EXPECT_EQ("/opt/tvagent", tvagent_configuration::c_root_dir.get_value());
	EXPECT_EQ("/opt/tvagent/logs", config->m_log_location);
	EXPECT_EQ("/opt/tvagent/certs/ca.pem", config->m_ca_certificate);
	EXPECT_EQ((std::set<std::string>{"/etc/hosts", "/opt/tvagent/conf/app.yaml"}),
	          config->m_monitor_files);
	EXPECT_EQ(root.path() + "/etc/tvagent.yaml", config->m_config_file);
}
} // namespace
