#include "features/feature_manager.h"

#include "config/configuration_manager.h"
#include "features/config_placeholder.h"
#include "features/feature_base.h"
#include "features/feature_tables.h"
#include "logging/log_sink.h"

#include <common.pb.h>

#include <algorithm>
#include <deque>

namespace
{
// Features register during static construction, possibly before this file's
// statics exist: the sink is built on first use.
const log_sink &sink()
{
	static const log_sink s_log_sink(__FILE__, "");
	return s_log_sink;
}

template <typename... A>
void log_at(Poco::Message::Priority priority, int line, const char *format, A... args)
{
	if(!sink().is_enabled(priority))
	{
		return;
	}
	if constexpr(sizeof...(A) == 0)
	{
		sink().log(priority, line, std::string(format));
	}
	else
	{
		sink().log(priority, line, format, args...);
	}
}

const char *name_of(feature_name name)
{
	return feature_manager::display_name(name);
}

bool lists(const feature_base &feature, feature_name dependency)
{
	const std::list<feature_name> &dependencies = feature.get_dependencies();
	return std::find(dependencies.begin(), dependencies.end(), dependency) !=
	       dependencies.end();
}

const feature_config &config_of(feature_name name)
{
	return feature_manager::feature_configs[name].config;
}

// A dependency may be switched on without force only when a file asks for it.
bool configured_on(feature_name name)
{
	return config_of(name).enabled() && config_of(name).is_set_in_config();
}

bool configured_off(feature_name name)
{
	return !config_of(name).enabled() && config_of(name).is_set_in_config();
}

const unsigned int NEUTRAL_URL_TABLE_SIZE = 1024;
} // namespace

feature_manager &feature_manager::instance()
{
	static feature_manager *s_instance = new feature_manager();
	return *s_instance;
}

feature_manager::~feature_manager()
{
	type_config<unsigned int> *url_table_size =
	    configuration_manager::instance()->get_mutable_config<unsigned int>(
	        "http.url_table_size");
	if(url_table_size != nullptr)
	{
		url_table_size->set_set_in_config(false);
		url_table_size->set(NEUTRAL_URL_TABLE_SIZE);
	}
	m_feature_map.clear();
}

const char *feature_manager::display_name(feature_name name)
{
	return name < FEATURE_COUNT ? feature_configs[name].display_name.c_str() : "unknown";
}

void feature_manager::register_feature(feature_name name, feature_base &feature)
{
	if(name >= FEATURE_COUNT)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__,
		       "Feature %d is not in the feature table, skipping", static_cast<int>(name));
		return;
	}
	if(!m_feature_map.emplace(name, &feature).second)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__, "Feature %d already exists, skipping",
		       static_cast<int>(name));
	}
}

feature_base *feature_manager::find(feature_name name) const
{
	const auto found = m_feature_map.find(name);
	return found == m_feature_map.end() ? nullptr : found->second;
}

const feature_base *feature_manager::get_feature(feature_name name) const
{
	return find(name);
}

bool feature_manager::get_enabled(feature_name name) const
{
	const feature_base *feature = find(name);
	return feature != nullptr && feature->get_enabled();
}

bool feature_manager::verify_dependencies()
{
	for(const auto &entry : m_feature_map)
	{
		const feature_base &feature = *entry.second;
		log_at(Poco::Message::PRIO_DEBUG, __LINE__, "\tFeature %s is %s %s",
		       name_of(entry.first), feature.locked() ? "" : "tentatively",
		       feature.get_enabled() ? "enabled" : "disabled");
		if(feature.get_enabled() && !feature.verify_dependencies())
		{
			log_at(Poco::Message::PRIO_ERROR, __LINE__,
			       "Dependency verification for feature %s failed",
			       name_of(entry.first));
			return false;
		}
	}
	return true;
}

bool feature_manager::enable(feature_name name, bool force)
{
	feature_base *feature = find(name);
	if(feature == nullptr)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__,
		       "Feature %s is not registered, cannot enable it", name_of(name));
		return false;
	}
	if(feature->locked())
	{
		if(!feature->get_enabled())
		{
			log_at(Poco::Message::PRIO_DEBUG, __LINE__,
			       "Attempt to enable feature %s, but was previously forced off",
			       name_of(name));
		}
		return feature->get_enabled();
	}
	feature->set_enabled(true);
	feature->set_locked();
	std::deque<feature_name> work = {name};
	while(!work.empty())
	{
		const feature_name current = work.front();
		work.pop_front();
		for(feature_name dependency : find(current)->get_dependencies())
		{
			feature_base *needed = find(dependency);
			if(needed == nullptr)
			{
				log_at(Poco::Message::PRIO_ERROR, __LINE__,
				       "Dependency %s of feature %s is not registered",
				       name_of(dependency), name_of(current));
				return false;
			}
			if(needed->locked() && needed->get_enabled())
			{
				continue;
			}
			if(needed->locked())
			{
				log_at(Poco::Message::PRIO_ERROR, __LINE__,
				       "Dependency %s of feature %s has been disabled either "
				       "explicitly or as a "
				       "dependency of a different feature. Fix the configuration "
				       "which is disabling "
				       "%s.",
				       name_of(dependency), name_of(current), name_of(dependency));
				return false;
			}
			if(!force && !needed->get_enabled() && !configured_on(dependency))
			{
				log_at(Poco::Message::PRIO_ERROR, __LINE__,
				       "Feature %s cannot enable dependency %s. Identify what is "
				       "enabling this "
				       "(potentially tvagent.auto.yaml)feature, and disabling the "
				       "dependency to "
				       "resolve the conflict",
				       name_of(current), name_of(dependency));
				return false;
			}
			needed->set_enabled(true);
			needed->set_locked();
			log_at(Poco::Message::PRIO_DEBUG, __LINE__,
			       "Feature %s has ensured that %s is enabled", name_of(current),
			       name_of(dependency));
			work.push_back(dependency);
		}
	}
	return true;
}

bool feature_manager::disable(feature_name name, bool force)
{
	feature_base *feature = find(name);
	if(feature == nullptr)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__,
		       "Feature %s is not registered, cannot disable it", name_of(name));
		return false;
	}
	if(feature->locked())
	{
		if(feature->get_enabled())
		{
			log_at(Poco::Message::PRIO_DEBUG, __LINE__,
			       "Attempt to disable feature %s, but was previously forced on",
			       name_of(name));
			return false;
		}
		return true;
	}
	feature->set_enabled(false);
	feature->set_locked();
	std::deque<feature_name> work = {name};
	while(!work.empty())
	{
		const feature_name current = work.front();
		work.pop_front();
		for(const auto &entry : m_feature_map)
		{
			feature_base &dependent = *entry.second;
			for(feature_name dependency : dependent.get_dependencies())
			{
				if(dependency != current)
				{
					continue;
				}
				if(dependent.locked() && !dependent.get_enabled())
				{
					continue;
				}
				if(dependent.locked())
				{
					log_at(Poco::Message::PRIO_ERROR, __LINE__,
					       "Feature %s which depends on %s has been enabled "
					       "either explicitly or as a "
					       "dependency of a different feature. Fix the "
					       "configuration which is "
					       "enabling %s.",
					       name_of(entry.first), name_of(current),
					       name_of(entry.first));
					return false;
				}
				if(!force && dependent.get_enabled() &&
				   !configured_off(entry.first))
				{
					log_at(Poco::Message::PRIO_ERROR, __LINE__,
					       "Feature %s depends on %s but cannot be disabled, "
					       "as another feature "
					       "depends on it. Identify what is enabling this "
					       "dependency(potentially "
					       "tvagent.auto.yaml),and disabling this feature to "
					       "resolve the conflict",
					       name_of(entry.first), name_of(current));
					return false;
				}
				dependent.set_enabled(false);
				dependent.set_locked();
				log_at(Poco::Message::PRIO_DEBUG, __LINE__,
				       "Feature %s has ensured that %s is disabled",
				       name_of(current), name_of(entry.first));
				work.push_back(entry.first);
			}
		}
	}
	return true;
}

// The closure enable(name, false) would walk, without changing or logging anything.
bool feature_manager::can_enable(feature_name name) const
{
	std::deque<feature_name> work = {name};
	std::set<feature_name> seen = {name};
	while(!work.empty())
	{
		const feature_name current = work.front();
		work.pop_front();
		for(feature_name dependency : find(current)->get_dependencies())
		{
			if(dependency == name)
			{
				continue;
			}
			const feature_base *needed = find(dependency);
			if(needed == nullptr)
			{
				return false;
			}
			if(needed->locked())
			{
				if(needed->get_enabled())
				{
					continue;
				}
				return false;
			}
			if(!needed->get_enabled() && !configured_on(dependency))
			{
				return false;
			}
			if(seen.insert(dependency).second)
			{
				work.push_back(dependency);
			}
		}
	}
	return true;
}

bool feature_manager::can_disable(feature_name name) const
{
	std::deque<feature_name> work = {name};
	std::set<feature_name> seen = {name};
	while(!work.empty())
	{
		const feature_name current = work.front();
		work.pop_front();
		for(const auto &entry : m_feature_map)
		{
			const feature_base &dependent = *entry.second;
			if(entry.first == name || !lists(dependent, current))
			{
				continue;
			}
			if(dependent.locked())
			{
				if(!dependent.get_enabled())
				{
					continue;
				}
				return false;
			}
			if(dependent.get_enabled() && !configured_off(entry.first))
			{
				return false;
			}
			if(seen.insert(entry.first).second)
			{
				work.push_back(entry.first);
			}
		}
	}
	return true;
}

bool feature_manager::try_enable(feature_name name)
{
	const feature_base *feature = find(name);
	if(feature == nullptr)
	{
		return false;
	}
	if(feature->locked())
	{
		return feature->get_enabled();
	}
	return can_enable(name) && enable(name, false);
}

bool feature_manager::try_disable(feature_name name)
{
	const feature_base *feature = find(name);
	if(feature == nullptr)
	{
		return false;
	}
	if(feature->locked())
	{
		return !feature->get_enabled();
	}
	return can_disable(name) && disable(name, false);
}

bool feature_manager::deprecated_disable(feature_name name)
{
	for(const auto &entry : m_feature_map)
	{
		if(entry.second->get_enabled() && lists(*entry.second, name))
		{
			log_at(Poco::Message::PRIO_ERROR, __LINE__,
			       "Failed to disable feature %s as %s depends on it", name_of(name),
			       name_of(entry.first));
			return false;
		}
	}
	feature_base *feature = find(name);
	if(feature == nullptr)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__,
		       "Feature %s is not registered, cannot disable it", name_of(name));
		return false;
	}
	feature->set_enabled(false);
	return true;
}

bool feature_manager::initialize(agent_variant variant)
{
	const std::string &wanted = c_feature_mode.get_value();
	agent_mode mode = AGENT_MODE_NONE;
	for(const agent_mode_container &definition : mode_definitions)
	{
		if(definition.name == wanted)
		{
			mode = definition.mode;
			break;
		}
	}
	return initialize(variant, mode);
}

bool feature_manager::set_mode_defaults(const agent_mode_container &mode)
{
	for(const auto &entry : m_feature_map)
	{
		entry.second->set_unlocked();
		entry.second->set_enabled(false);
	}
	log_at(Poco::Message::PRIO_DEBUG, __LINE__, "Setting default features for mode");
	for(feature_name name : mode.features)
	{
		log_at(Poco::Message::PRIO_DEBUG, __LINE__, "Tentatively Enabling %s",
		       name_of(name));
		feature_base *feature = find(name);
		if(feature == nullptr)
		{
			log_at(Poco::Message::PRIO_ERROR, __LINE__,
			       "Feature %s of mode %s is not registered, it stays disabled",
			       name_of(name), mode.name.c_str());
			continue;
		}
		feature->set_enabled(true);
	}
	return verify_dependencies();
}

// One pass over the features set in a file: forced ones, plain ones or weak ones.
bool feature_manager::apply_configured(bool forced, bool weak)
{
	for(const auto &entry : m_feature_map)
	{
		const feature_config &config = config_of(entry.first);
		if(!config.is_set_in_config() || config.forced() != forced ||
		   (!forced && config.weak() != weak))
		{
			continue;
		}
		const bool on = config.enabled();
		if(forced)
		{
			log_at(Poco::Message::PRIO_DEBUG, __LINE__,
			       "%s %s and all necessary dependencies",
			       on ? "Enabling" : "Disabling", name_of(entry.first));
			if(!(on ? enable(entry.first, true) : disable(entry.first, true)))
			{
				return false;
			}
		}
		else if(!weak)
		{
			log_at(Poco::Message::PRIO_DEBUG, __LINE__, "%s %s",
			       on ? "Enabling" : "Disabling", name_of(entry.first));
			if(!(on ? enable(entry.first, false) : disable(entry.first, false)))
			{
				return false;
			}
		}
		else
		{
			log_at(Poco::Message::PRIO_DEBUG, __LINE__, "Conditionally %s %s",
			       on ? "enabling" : "disabling", name_of(entry.first));
			on ? try_enable(entry.first) : try_disable(entry.first);
		}
	}
	return verify_dependencies();
}

void feature_manager::enforce_settings(const agent_mode_container &mode)
{
	log_at(Poco::Message::PRIO_DEBUG, __LINE__,
	       "Enforcing one-off configuration settings for specified mode");
	for(const auto &entry : mode.imposed_settings)
	{
		if(entry.second->enforce(entry.first))
		{
			log_at(Poco::Message::PRIO_INFORMATION, __LINE__,
			       "Config %s updated by feature manager", entry.first.c_str());
		}
		else
		{
			log_at(Poco::Message::PRIO_INFORMATION, __LINE__,
			       "Unable to enforce config %s as it is explicitly overridden in the "
			       "configuration. Custom-configuration will be indicated.",
			       entry.first.c_str());
			m_custom_config = true;
		}
	}
}

bool feature_manager::initialize(agent_variant variant, agent_mode mode)
{
	if(variant >= AGENT_VARIANT_COUNT || mode >= AGENT_MODE_COUNT)
	{
		log_at(Poco::Message::PRIO_ERROR, __LINE__, "Unknown agent variant %u or mode %u",
		       static_cast<unsigned>(variant), static_cast<unsigned>(mode));
		return false;
	}
	m_agent_variant = variant;
	m_agent_mode = mode;
	const agent_mode_container &definition = mode_definitions[mode];
	log_at(Poco::Message::PRIO_INFORMATION, __LINE__,
	       "Initializing Agent in %s variant and %s mode",
	       variant_definitions[variant].name.c_str(), definition.name.c_str());

	if(mode == AGENT_MODE_NONE)
	{
		for(uint32_t number = 0; number < FEATURE_COUNT; ++number)
		{
			const feature_name name = static_cast<feature_name>(number);
			feature_base *feature = find(name);
			if(feature == nullptr)
			{
				log_at(Poco::Message::PRIO_ERROR, __LINE__,
				       "Feature %s is not registered, it stays disabled",
				       name_of(name));
				continue;
			}
			feature->set_enabled(config_of(name).enabled());
		}
	}
	else
	{
		if(!set_mode_defaults(definition))
		{
			return false;
		}
		log_at(Poco::Message::PRIO_DEBUG, __LINE__,
		       "Setting forced features. All necessary dependencies will be enabled or "
		       "disabled as "
		       "appropriate.");
		if(!apply_configured(true, false))
		{
			return false;
		}
		log_at(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Setting configured features. Operation will fail if dependencies are not met");
		if(!apply_configured(false, false))
		{
			return false;
		}
		log_at(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Setting weakly configured features. Feature only set IF dependencies are met");
		if(!apply_configured(false, true))
		{
			return false;
		}
	}

	enforce_settings(definition);

	for(const auto &entry : m_feature_map)
	{
		if(entry.second->get_enabled() && !entry.second->initialize())
		{
			log_at(Poco::Message::PRIO_ERROR, __LINE__,
			       "Initialization failed for feature %s", name_of(entry.first));
			return false;
		}
	}
	log_at(Poco::Message::PRIO_INFORMATION, __LINE__,
	       "Feature manager initialization completed");
	for(const auto &entry : m_feature_map)
	{
		log_at(Poco::Message::PRIO_INFORMATION, __LINE__, "\t%s: %s", name_of(entry.first),
		       entry.second->get_enabled() ? "Enabled" : "Disabled");
	}
	return true;
}

void feature_manager::to_protobuf(tavrixproto::feature_status &status) const
{
	status.set_variant(static_cast<tavrixproto::agent_variant>(m_agent_variant));
	status.set_mode(static_cast<tavrixproto::agent_mode>(m_agent_mode));
	for(const auto &entry : m_feature_map)
	{
		entry.second->emit_enabled(status);
	}
	status.set_custom_config(m_custom_config);
}
