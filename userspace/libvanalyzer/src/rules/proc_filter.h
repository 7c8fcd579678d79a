#pragma once

#include "rules/object_filter_config.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class infrastructure_state_iface;
class thread_analyzer_info;
class trovi_container_info;

/** Process and container selection configurations built on the include/exclude rules. */
namespace proc_filter
{
/**
 * A named, switchable, ordered include/exclude rule list; the first matching
 * rule decides. Filled once by the agent configuration, then only read on
 * the capture thread.
 */
class conf
{
public:
	/** Decides a matching rule's inclusion in place of its own flag. */
	using on_match_t = std::function<bool(const object_filter_config::filter_rule &)>;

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

	/**
	 * Whether the process (tinfo, its main thread mtinfo) or the container
	 * is included: the first rule whose conditions all hold decides; false
	 * when disabled or when no rule matches. Any record may be null
	 * (containers are matched with both thread records null). generic_match,
	 * when given, receives whether the deciding rule is a catch-all; a
	 * disabled list leaves it untouched. A port condition may make tinfo
	 * scan its listening ports.
	 */
	bool match(thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
	           const trovi_container_info *container, const infrastructure_state_iface *infra,
	           const on_match_t &on_match = on_match_t(), bool *generic_match = nullptr) const;

	/** (matched, include) for one rule; index only names the rule in log lines. */
	std::pair<bool, bool>
	match_rule(const object_filter_config::filter_rule &rule, size_t index,
	           thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
	           const trovi_container_info *container, const infrastructure_state_iface *infra,
	           const on_match_t &on_match = on_match_t(), bool *generic_match = nullptr) const;

	/**
	 * Calls fn with every annotation and tag name the rules look up (rules
	 * null: this list's), duplicates included, so the infrastructure state
	 * collects them.
	 */
	void register_annotations(
	    const std::function<void(const std::string &)> &fn,
	    const std::vector<object_filter_config::filter_rule> *rules = nullptr) const;

protected:
	std::string m_name;
	bool m_enabled = false;
	std::vector<object_filter_config::filter_rule> m_rules;

private:
	bool condition_holds(const object_filter_config::filter_condition &cond,
	                     thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
	                     const trovi_container_info *container,
	                     const infrastructure_state_iface *infra,
	                     std::string *description) const;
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

/**
 * The ports the rules include: rules apply in order; an excluding rule takes
 * its ports away from every later rule, a port no rule matches is left out.
 */
std::set<uint16_t> filter_ports(const std::set<uint16_t> &ports,
                                const std::vector<object_filter_config::port_filter_rule> &rules);
} // namespace proc_filter
