// A configuration-file manager over a temporary install root, its output
// settings pointed into that root.
#pragma once

#include "config_files/prom_config_file_manager.h"
#include "log_capture.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

namespace config_test
{
class config_fixture : public ::testing::Test
{
protected:
	config_fixture()
	{
		c_prom_config_enabled.set(true);
		c_prom_handle_upgrade.set(false);
		c_prom_config_merge_default.set(false);
		c_cluster_conf_out_dir.set("var/run");
		c_cluster_rules_out_dir.set("var/run");
		m_manager = std::make_unique<prom_config_file_manager>(root());
		m_manager->set_enabled(true);
	}
	~config_fixture() override
	{
		c_prom_config_enabled.set(false);
		c_prom_handle_upgrade.set(false);
		c_cluster_conf_out_dir.set("/host/var/run");
		c_cluster_rules_out_dir.set("/host/var/run");
	}

	const std::string &root() const { return m_root.path(); }
	std::string path(const std::string &relative) const { return root() + "/" + relative; }

	/** A fresh manager over the same root, as at the next start. */
	prom_config_file_manager &restart()
	{
		m_manager = std::make_unique<prom_config_file_manager>(root());
		m_manager->set_enabled(true);
		return *m_manager;
	}

	int push(const std::string &name, const std::string &content, uint32_t priority = 5,
	         tavrixproto::config_file_type type = tavrixproto::PROM_LOCAL_CONFIG)
	{
		tavrixproto::config_file file;
		file.set_name(name);
		file.set_content(content);
		file.set_type(type);
		file.set_priority(priority);
		m_error.clear();
		return m_manager->save_config(file, m_error);
	}

	void write(const std::string &relative, const std::string &text)
	{
		std::filesystem::create_directories(
		    std::filesystem::path(path(relative)).parent_path());
		tvx_test::write_file(path(relative), text);
	}

	/** The merged companion file, parsed. */
	YAML::Node merged(const std::string &relative = "etc/promreap.yaml") const
	{
		return YAML::LoadFile(path(relative));
	}

	static std::string job(const std::string &name, const std::string &extra = "")
	{
		return "scrape_configs:\n- job_name: " + name + "\n" + extra;
	}

	static std::vector<std::string> job_names(const YAML::Node &document)
	{
		std::vector<std::string> names;
		for(const YAML::Node &j : document["scrape_configs"])
		{
			names.push_back(j["job_name"].as<std::string>());
		}
		return names;
	}

	static mode_t mode_of(const std::string &p)
	{
		struct stat st;
		return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
	}

	tvx_test::temp_dir m_root{"prom_config"};
	std::unique_ptr<prom_config_file_manager> m_manager;
	std::string m_error;
	tvx_test::log_capture m_log;
};
} // namespace config_test
