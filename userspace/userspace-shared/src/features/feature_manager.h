#pragma once

#include "features/feature_name.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrixproto
{
class feature_status;
}
class config_placeholder;
class feature_base;

/**
 * The registry of the agent's switchable features. Feature objects register
 * while static objects are built; initialize() then runs once, before the
 * worker threads start: the agent mode's default features are switched on,
 * the features set in configuration files are applied (forced, plain, then
 * weak, propagating to dependencies and dependents), the result is verified,
 * the mode's one-off values are imposed on other settings and every enabled
 * feature initialises itself. Afterwards components only read get_enabled.
 * No lock: written by the start-up thread alone.
 */
class feature_manager
{
public:
	enum agent_variant : uint32_t
	{
		AGENT_VARIANT_CLASSIC = 0,
		AGENT_VARIANT_TANDEM = 1,
		AGENT_VARIANT_BANTAM = 2,
		AGENT_VARIANT_COUNT = 3
	};

	/** Mode 0: every feature follows its own setting. */
	enum agent_mode : uint32_t
	{
		AGENT_MODE_NONE = 0,
		AGENT_MODE_MONITOR = 1,
		AGENT_MODE_MONITOR_LIGHT = 2,
		AGENT_MODE_TROUBLESHOOTING_LIGHT = 3,
		AGENT_MODE_TROUBLESHOOTING = 4,
		AGENT_MODE_ESSENTIALS = 5,
		AGENT_MODE_BANTAM = 6,
		AGENT_MODE_TANDEM = 7,
		AGENT_MODE_PROMETHEUS_ONLY = 8,
		AGENT_MODE_SECURE_LIGHT = 9,
		AGENT_MODE_COUNT = 10
	};

	struct agent_variant_container
	{
		agent_variant variant;
		std::string name;
	};

	struct agent_mode_container
	{
		agent_mode mode;
		std::string name;
		std::set<feature_name> features;
		std::unordered_map<std::string, const config_placeholder *> imposed_settings;
	};

	/** A feature's number, display name and settings (features/feature_tables.h). */
	struct agent_feature_container;

	static const std::vector<agent_variant_container> variant_definitions;
	static const std::vector<agent_mode_container> mode_definitions;
	static const agent_feature_container feature_configs[FEATURE_COUNT];

	/**
	 * The process-wide manager, created on first use and never destroyed:
	 * at static destruction the settings it would reset may be gone.
	 */
	static feature_manager &instance();

	feature_manager() = default;
	/** Returns "http.url_table_size" to 1024, not set in a file. */
	~feature_manager();

	feature_manager(const feature_manager &) = delete;
	feature_manager &operator=(const feature_manager &) = delete;

	/** The first registration of a number stays; later ones are logged and ignored. */
	void register_feature(feature_name name, feature_base &feature);

	/** The mode named by "feature.mode"; a name of no mode gives mode 0. */
	bool initialize(agent_variant variant);
	/** The whole start-up sequence; false at the first failure, nothing rolled back. */
	bool initialize(agent_variant variant, agent_mode mode);

	/** Switch and lock a feature, propagating along dependencies (enable) or dependents. */
	bool enable(feature_name name, bool force);
	bool disable(feature_name name, bool force);
	/** As enable/disable without force, but only when a dry run finds nothing that fails. */
	bool try_enable(feature_name name);
	bool try_disable(feature_name name);
	/** Switches off unless an enabled feature depends on it; no propagation, lock unchanged. */
	bool deprecated_disable(feature_name name);
	bool verify_dependencies();

	/** False for a feature that is not registered. */
	bool get_enabled(feature_name name) const;
	agent_mode get_mode() const { return m_agent_mode; }
	agent_variant get_variant() const { return m_agent_variant; }
	/** The registered feature of that number, or null. */
	const feature_base *get_feature(feature_name name) const;
	void to_protobuf(tavrixproto::feature_status &status) const;

	/** The feature table's display name; "unknown" outside it. */
	static const char *display_name(feature_name name);

private:
	feature_base *find(feature_name name) const;
	bool set_mode_defaults(const agent_mode_container &mode);
	bool apply_configured(bool forced, bool weak);
	void enforce_settings(const agent_mode_container &mode);
	bool can_enable(feature_name name) const;
	bool can_disable(feature_name name) const;

	agent_variant m_agent_variant = AGENT_VARIANT_CLASSIC;
	agent_mode m_agent_mode = AGENT_MODE_NONE;
	std::map<feature_name, feature_base *> m_feature_map;
	bool m_custom_config = false;
};
