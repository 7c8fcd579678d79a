#pragma once
// A state over an inspector without capture, with helpers that put container
// groups and their links straight into its store, and the keys of the groups
// most graphs are built of.

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvx_test
{
// The host M, its container c1, the pod p1 and the namespace n1.
const congroup_key host{"host", "M"};
const congroup_key container{"container", "c1"};
const congroup_key pod{"k8s_pod", "p1"};
const congroup_key ns{"k8s_namespace", "n1"};

class state_graph_test : public ::testing::Test
{
protected:
	using tag_map = std::map<std::string, std::string>;

	~state_graph_test() override
	{
		m_state.reset();
		load("");
	}

	static void load(const std::string &yaml)
	{
		configuration_manager::instance()->init_config(yaml_configuration(yaml));
	}

	/** (Re)builds the state; settings loaded before are read by its constructor. */
	infrastructure_state &make_state(bool subscribed = false)
	{
		m_state.reset();
		infrastructure_state::parameters params;
		params.root_dir = m_root.path();
		m_state = std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                                 nullptr, nullptr, subscribed);
		return *m_state;
	}

	infrastructure_state &state()
	{
		if(!m_state)
		{
			make_state();
		}
		return *m_state;
	}

	/** Stores a group with its tags, internal tags and addresses; no links. */
	void add(const congroup_key &key, const tag_map &tags = {}, const tag_map &internal = {},
	         const std::vector<std::string> &ips = {})
	{
		auto group = state().store().add_or_get_write(key);
		for(const auto &tag : tags)
		{
			(*group->mutable_tags())[tag.first] = tag.second;
		}
		for(const auto &tag : internal)
		{
			(*group->mutable_internal_tags())[tag.first] = tag.second;
		}
		for(const auto &ip : ips)
		{
			group->add_ip_addresses(ip);
		}
	}

	/** Links both sides, each list in the order of the calls. */
	void link(const congroup_key &parent, const congroup_key &child)
	{
		add_parent(child, parent);
		add_child(parent, child);
	}

	/** One side only, for links to groups the store does not hold. */
	void add_parent(const congroup_key &child, const congroup_key &parent)
	{
		auto group = state().store().add_or_get_write(child);
		auto *uid = group->add_parents();
		uid->set_kind(parent.first);
		uid->set_id(parent.second);
	}

	void add_child(const congroup_key &parent, const congroup_key &child)
	{
		auto group = state().store().add_or_get_write(parent);
		auto *uid = group->add_children();
		uid->set_kind(child.first);
		uid->set_id(child.second);
	}

	tavrixproto::container_group group(const congroup_key &key)
	{
		const auto guard = state().store().get_read(key);
		return guard ? *guard : tavrixproto::container_group();
	}

	log_capture m_log;
	temp_dir m_root{"state_graph_test"};
	trovi m_inspector;
	std::unique_ptr<infrastructure_state> m_state;
};

} // namespace tvx_test
