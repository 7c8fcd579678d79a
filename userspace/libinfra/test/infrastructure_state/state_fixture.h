// A state over an inspector without capture, with its settings, log and
// update events at hand, and helpers that put container groups and their
// links straight into its store: for the tests of event application, links,
// the address index and the queries over the graph.
#pragma once

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "congroup_builder.h"
#include "infrastructure_state/infrastructure_state.h"
#include "infrastructure_state/secure_netsec_cg_iface.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx_test
{

const uint64_t c_s = 1000000000ULL;

// The host M, its container c1, the pod p1 and the namespace n1: the groups
// most graphs are built of.
const congroup_key host{"host", "M"};
const congroup_key container{"container", "c1"};
const congroup_key pod{"k8s_pod", "p1"};
const congroup_key ns{"k8s_namespace", "n1"};

inline void load_settings(const std::string &yaml)
{
	configuration_manager::instance()->init_config(yaml_configuration(yaml));
}

/** Keys of a link field, in order. */
inline std::vector<congroup_key> links(const infrastructure_state::congroup_uids &field)
{
	std::vector<congroup_key> keys;
	for(const auto &link : field)
	{
		keys.emplace_back(link.kind(), link.id());
	}
	return keys;
}

inline tavrixproto::congroup_update_event event(tavrixproto::congroup_event_type type,
                                                const group &g)
{
	tavrixproto::congroup_update_event evt;
	evt.set_type(type);
	*evt.mutable_object() = g.cg;
	return evt;
}

/** Counts every group handed to the network topology, by kind. */
class netsec_recorder : public secure_netsec_cg_iface
{
public:
	bool add_cg(const tavrixproto::container_group &cg) override
	{
		m_told.push_back(cg.uid().kind() + "/" + cg.uid().id());
		return true;
	}
	std::vector<std::string> m_told;
};

class state_fixture : public ::testing::Test
{
protected:
	using tag_map = std::map<std::string, std::string>;

	~state_fixture() override
	{
		m_state.reset();
		load_settings("");
	}

	std::unique_ptr<infrastructure_state> make(secure_netsec_cg_iface *netsec = nullptr,
	                                           bool subscribed = false,
	                                           const std::string &root = "")
	{
		infrastructure_state::parameters params;
		params.root_dir = root.empty() ? m_root.path() : root;
		return std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                              netsec, nullptr, subscribed);
	}

	/** (Re)builds the fixture's own state; settings loaded before are read by its constructor.
	 */
	infrastructure_state &make_state(bool subscribed = false)
	{
		m_state.reset();
		m_state = make(nullptr, subscribed);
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

	void apply(infrastructure_state &state, tavrixproto::congroup_event_type type,
	           const group &g, bool overwrite = false)
	{
		state.load_single_event(event(type, g), overwrite);
	}

	static tavrixproto::container_group stored(infrastructure_state &state,
	                                           const congroup_key &key)
	{
		auto guard = state.store().get_read(key);
		return guard ? *guard : tavrixproto::container_group();
	}

	tavrixproto::container_group stored(const congroup_key &key)
	{
		return stored(state(), key);
	}

	/** Stores a group with its tags, internal tags and addresses; no links. */
	void add(const congroup_key &key, const tag_map &tags = {}, const tag_map &internal = {},
	         const std::vector<std::string> &ips = {})
	{
		auto cg = state().store().add_or_get_write(key);
		for(const auto &tag : tags)
		{
			(*cg->mutable_tags())[tag.first] = tag.second;
		}
		for(const auto &tag : internal)
		{
			(*cg->mutable_internal_tags())[tag.first] = tag.second;
		}
		for(const auto &ip : ips)
		{
			cg->add_ip_addresses(ip);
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
		auto cg = state().store().add_or_get_write(child);
		auto *uid = cg->add_parents();
		uid->set_kind(parent.first);
		uid->set_id(parent.second);
	}

	void add_child(const congroup_key &parent, const congroup_key &child)
	{
		auto cg = state().store().add_or_get_write(parent);
		auto *uid = cg->add_children();
		uid->set_kind(child.first);
		uid->set_id(child.second);
	}

	log_capture m_log;
	temp_dir m_root{"infra_state"};
	trovi m_inspector;
	std::unique_ptr<infrastructure_state> m_state;
};

} // namespace tvx_test
