/*
 * Decides whether an ordered include/exclude rule list selects a process or a container.
 * conf::match walks the rules and stops at the first one that match_rule reports as matching;
 * match_rule in turn needs condition_holds to succeed for each condition except ALL. A condition
 * whose thread, container or infrastructure record is null fails, so one rule list can serve
 * processes and bare containers alike. filter_ports evaluates port lists on its own and backs the
 * PORT condition.
 */
#include "rules/proc_filter.h"

#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "logging/log_sink.h"
#include "records/analyzer_thread.h"

#include <fnmatch.h>

namespace
{
log_sink s_log(__FILE__, "");

// The pattern must cover the whole text: "redis" does not match "redis:6", but "redis*" does.
// Without FNM_PATHNAME a star also crosses slashes, so "*nginx*" matches "library/nginx:1". Any
// nonzero result, be it a mismatch or an error, reads as no match.
bool glob_matches(const std::string &pattern, const std::string &text)
{
	return fnmatch(pattern.c_str(), text.c_str(), FNM_EXTMATCH) == 0;
}

bool rule_matches_port(const object_filter_config::port_filter_rule &rule, uint16_t port)
{
	// Both range ends count as inside, so a range with equal ends matches exactly one port.
	return rule.m_use_set ? rule.m_ports.count(port) != 0
	                      : rule.m_range_start <= port && port <= rule.m_range_end;
}
} // namespace

namespace proc_filter
{
using object_filter_config::filter_condition;
using object_filter_config::filter_rule;

// With ports {80, 443, 8080} and the rules "exclude 443" then "include 1-1024", the first rule
// erases 443, the second adds 80, and 8080 meets no rule, so the result is {80}.
std::set<uint16_t> filter_ports(const std::set<uint16_t> &ports,
                                const std::vector<object_filter_config::port_filter_rule> &rules)
{
	std::set<uint16_t> remaining = ports;
	std::set<uint16_t> result;
	for(const auto &rule : rules)
	{
		if(remaining.empty())
		{
			break;
		}
		for(auto it = remaining.begin(); it != remaining.end();)
		{
			if(!rule_matches_port(rule, *it))
			{
				++it;
			}
			else if(rule.m_include)
			{
				result.insert(*it);
				++it;
			}
			else
			{
				// Erasing hides the port from later rules but does not take back an include
				// already stored in result, so an exclusion has to come before the rule that would
				// include the port.
				it = remaining.erase(it);
			}
		}
	}
	return result;
}

bool conf::match(thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
                 const trovi_container_info *container, const infrastructure_state_iface *infra,
                 const on_match_t &on_match, bool *generic_match) const
{
	if(!m_enabled)
	{
		return false;
	}
	for(size_t i = 0; i < m_rules.size(); ++i)
	{
		const std::pair<bool, bool> result = match_rule(
		    m_rules[i], i, tinfo, mtinfo, container, infra, on_match, generic_match);
		// The first flag says that the rule matched, the second whether it includes. A matching
		// rule that excludes therefore also ends the walk.
		if(result.first)
		{
			return result.second;
		}
	}
	return false;
}

std::pair<bool, bool> conf::match_rule(const filter_rule &rule, size_t index,
                                       thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
                                       const trovi_container_info *container,
                                       const infrastructure_state_iface *infra,
                                       const on_match_t &on_match, bool *generic_match) const
{
	bool local_generic = false;
	bool &generic = generic_match != nullptr ? *generic_match : local_generic;
	// Set anew for each rule tried, and left true only if no condition other than ALL is met,
	// which also covers a rule without conditions.
	generic = true;
	// Only a debug line reads the description.
	std::string text;
	std::string *description = s_log.is_enabled(Poco::Message::PRIO_DEBUG) ? &text : nullptr;
	for(const filter_condition &cond : rule.m_cond)
	{
		if(cond.m_param_type == filter_condition::ALL)
		{
			if(description != nullptr)
			{
				*description += "all";
			}
			continue;
		}
		generic = false;
		if(!condition_holds(cond, tinfo, mtinfo, container, infra, description))
		{
			return {false, false};
		}
	}
	if(description != nullptr)
	{
		if(tinfo != nullptr)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "%s: Process with pid %d matches rule: %d: %s", m_name.c_str(),
			          static_cast<int>(tinfo->m_pid), static_cast<int>(index),
			          text.c_str());
		}
		else if(container != nullptr)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "%s: Container '%s' matches rule: %d: %s", m_name.c_str(),
			          container->m_name.c_str(), static_cast<int>(index), text.c_str());
		}
	}
	// on_match runs only once all conditions have held, so a callback with side effects acts for
	// matching rules alone. When it returns false the rule still counts as matched.
	return {true, on_match ? on_match(rule) : rule.m_include};
}

bool conf::condition_holds(const filter_condition &cond, thread_analyzer_info *tinfo,
                           thread_analyzer_info *mtinfo, const trovi_container_info *container,
                           const infrastructure_state_iface *infra, std::string *description) const
{
	switch(cond.m_param_type)
	{
	case filter_condition::PORT:
	{
		if(tinfo == nullptr)
		{
			return false;
		}
		// The scan runs only while no port set is stored. If the pointer is still null afterwards,
		// the process is treated as having no ports and the condition fails.
		if(tinfo->m_listening_ports == nullptr)
		{
			tinfo->scan_listening_ports(false);
		}
		const std::set<uint16_t> ports =
		    tinfo->m_listening_ports != nullptr
		        ? filter_ports(*tinfo->m_listening_ports, cond.m_port_match)
		        : std::set<uint16_t>();
		if(ports.empty())
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += std::to_string(ports.size()) +
			                " ports match: " + std::to_string(*ports.begin());
		}
		return true;
	}
	case filter_condition::CONTAINER_IMAGE:
		if(container == nullptr || !glob_matches(cond.m_pattern, container->m_image))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "container.image = " + container->m_image;
		}
		return true;
	case filter_condition::CONTAINER_NAME:
		if(container == nullptr || !glob_matches(cond.m_pattern, container->m_name))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "container.name = " + container->m_name;
		}
		return true;
	case filter_condition::CONTAINER_LABEL:
	{
		const std::string *value =
		    object_filter_config::get_cont_label(container, cond.m_param);
		if(value == nullptr || !glob_matches(cond.m_pattern, *value))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "container.label." + cond.m_param + " = " + *value;
		}
		return true;
	}
	case filter_condition::PROCESS_NAME:
		if(tinfo == nullptr || !glob_matches(cond.m_pattern, tinfo->get_comm()))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "procname = " + cond.m_pattern;
		}
		return true;
	case filter_condition::PROCESS_CMDLINE:
	{
		if(tinfo == nullptr)
		{
			return false;
		}
		// The executable is searched for the pattern as plain text, so wildcards have no effect
		// there, while each argument must match it as a glob.
		bool found = tinfo->get_exe().find(cond.m_pattern) != std::string::npos;
		for(size_t i = 0; !found && i < tinfo->m_args.size(); ++i)
		{
			found = glob_matches(cond.m_pattern, tinfo->m_args[i]);
		}
		if(!found)
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "arg found: " + cond.m_pattern;
		}
		return true;
	}
	case filter_condition::APP_CHECK_MATCH:
		if(mtinfo == nullptr || !mtinfo->found_app_check_by_fnmatch(cond.m_pattern))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += "app_check found for " + cond.m_pattern;
		}
		return true;
	case filter_condition::K8S_ANNOTATION:
	case filter_condition::TAG:
	{
		std::string value;
		// The null tests come first because the lookup dereferences both pointers. Annotations and
		// tags share this path: both are found by name under the container's entity.
		if(container == nullptr || infra == nullptr ||
		   !infra->find_tag(std::make_pair(std::string("container"), container->m_id),
		                    cond.m_param, value) ||
		   !glob_matches(cond.m_pattern, value))
		{
			return false;
		}
		if(description != nullptr)
		{
			*description += cond.m_param + " = " + value;
		}
		return true;
	}
	// NONE and HAS_METRICS end up here, so a rule that holds one of them cannot match. ALL does
	// not arrive, since match_rule handles it beforehand.
	default:
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "%s: Condition for param_type %d not yet implemented", m_name.c_str(),
		          static_cast<int>(cond.m_param_type));
		return false;
	}
}

void conf::register_annotations(const std::function<void(const std::string &)> &fn,
                                const std::vector<filter_rule> *rules) const
{
	object_filter_config::register_annotations(rules != nullptr ? *rules : m_rules, m_name,
	                                           object_filter_config::tag_tokens::registered,
	                                           fn);
}
} // namespace proc_filter
