#pragma once

#include "object_filter_config.h"

#include <cstdint>
#include <string>
#include <vector>

/** Process and container selection configurations built on the include/exclude rules. */
namespace proc_filter
{
/** A named, switchable, ordered include/exclude rule list; the first matching rule decides. */
class conf
{
public:
	explicit conf(const std::string &name) : m_name(name) {}
	virtual ~conf() = default;

	const std::string &get_name() const { return m_name; }
	bool get_enabled() const { return m_enabled; }
	void set_enabled(bool enabled) { m_enabled = enabled; }
	const std::vector<object_filter_config::filter_rule> &get_rules() const { return m_rules; }
	void set_rules(std::vector<object_filter_config::filter_rule> rules)
	{
		m_rules = std::move(rules);
	}

protected:
	std::string m_name;
	bool m_enabled = false;
	std::vector<object_filter_config::filter_rule> m_rules;
};

/** Percentiles per group of containers: the rules plus the check interval and container limit. */
class group_pctl_conf : public conf
{
public:
	explicit group_pctl_conf(const std::string &name) : conf(name) {}

	uint32_t get_check_interval() const { return m_check_interval; }
	void set_check_interval(uint32_t seconds) { m_check_interval = seconds; }
	uint32_t get_max_containers() const { return m_max_containers; }
	void set_max_containers(uint32_t count) { m_max_containers = count; }

private:
	uint32_t m_check_interval = 60;
	uint32_t m_max_containers = 50;
};
} // namespace proc_filter
