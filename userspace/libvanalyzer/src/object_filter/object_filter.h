// An ordered include/exclude rule list compiled into a chain of filters that
// decides, for one process, whether it is included, excluded or not covered,
// which rule decided and whether that rule was a catch-all.
#pragma once

#include "object_filter/process_filters.h"
#include "rules/object_filter_config.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class object_filter
{
public:
	explicit object_filter(const std::string &name) : m_name(name) {}

	/** Builds the chain anew; an empty list includes everything as a catch-all. */
	void set_rules(const std::vector<object_filter_config::filter_rule> &rules);

	/**
	 * True when the deciding rule includes the process; false when it
	 * excludes it or no rule matches (then the outputs are untouched).
	 * Reasons are built only when reason is given.
	 */
	bool matches(const thread_analyzer_info *tinfo, const thread_analyzer_info *mtinfo,
	             const trovi_container_info *container, const infrastructure_state_iface *infra,
	             bool *generic_match = nullptr,
	             const object_filter_config::filter_rule **match_rule = nullptr,
	             std::string *reason = nullptr) const;

	/** Reports every tag and substitution token the rules name, so the state keeps them. */
	void register_annotations(const std::function<void(const std::string &)> &reg) const;

	const std::string &name() const { return m_name; }
	const std::vector<object_filter_config::filter_rule> &rules() const { return m_rules; }

private:
	std::shared_ptr<priority_filter<process_filter_args>> m_filter;
	std::string m_name;
	std::vector<object_filter_config::filter_rule> m_rules;
};
