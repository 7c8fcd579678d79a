// A state over an inspector without capture, with its settings, log and
// update events at hand, for the tests of event application, links and the
// address index.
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
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx_test
{

const uint64_t c_s = 1000000000ULL;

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
	~state_fixture() override { load_settings(""); }

	std::unique_ptr<infrastructure_state> make(secure_netsec_cg_iface *netsec = nullptr,
	                                           bool subscribed = false,
	                                           const std::string &root = "")
	{
		infrastructure_state::parameters params;
		params.root_dir = root.empty() ? m_root.path() : root;
		return std::make_unique<infrastructure_state>(std::move(params), &m_inspector,
		                                              netsec, nullptr, subscribed);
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

	log_capture m_log;
	temp_dir m_root{"infra_state"};
	trovi m_inspector;
};

} // namespace tvx_test
