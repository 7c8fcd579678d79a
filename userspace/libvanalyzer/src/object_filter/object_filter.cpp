#include "object_filter/object_filter.h"

#include "logging/log_sink.h"

namespace
{
log_sink s_log(__FILE__, "");

using args_t = process_filter_args;
using object_filter_config::filter_condition;
using object_filter_config::filter_rule;

/** The filter of one condition; null for a condition of no kind. */
std::shared_ptr<base_filter<args_t>> build_condition(const filter_condition &cond)
{
	switch(cond.m_param_type)
	{
	case filter_condition::PORT:
		return std::make_shared<port_filter<args_t>>(false, cond.m_port_match);
	case filter_condition::CONTAINER_IMAGE:
		return std::make_shared<container_image_filter<args_t>>(false, cond.m_pattern);
	case filter_condition::CONTAINER_NAME:
		return std::make_shared<container_name_filter<args_t>>(false, cond.m_pattern);
	case filter_condition::CONTAINER_LABEL:
		return std::make_shared<container_label_filter<args_t>>(false, cond.m_param,
		                                                        cond.m_pattern);
	case filter_condition::PROCESS_NAME:
		return std::make_shared<process_name_filter<args_t>>(false, cond.m_pattern);
	case filter_condition::PROCESS_CMDLINE:
		return std::make_shared<process_cmd_line_filter<args_t>>(false, cond.m_pattern);
	case filter_condition::APP_CHECK_MATCH:
		return std::make_shared<app_check_filter<args_t>>(false, cond.m_pattern);
	case filter_condition::HAS_METRICS:
		return std::make_shared<has_metrics_filter<args_t>>(false);
	case filter_condition::K8S_ANNOTATION:
	case filter_condition::TAG:
		return std::make_shared<tag_filter<args_t>>(false, cond.m_param, cond.m_pattern);
	case filter_condition::ALL:
		return std::make_shared<all_filter<args_t>>(false);
	case filter_condition::NONE:
	default:
		return nullptr;
	}
}
} // namespace

void object_filter::set_rules(const std::vector<filter_rule> &rules)
{
	m_rules = rules;
	filter_list<args_t> chain;
	if(m_rules.empty())
	{
		chain.push_back(std::make_shared<all_filter<args_t>>(false));
	}
	for(const filter_rule &rule : m_rules)
	{
		filter_list<args_t> conditions;
		for(const filter_condition &cond : rule.m_cond)
		{
			std::shared_ptr<base_filter<args_t>> filter = build_condition(cond);
			if(filter == nullptr)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Object filter rule is type none: param %s",
				          cond.m_param.c_str());
				continue;
			}
			conditions.push_back(std::move(filter));
		}
		chain.push_back(
		    std::make_shared<and_filter<args_t>>(!rule.m_include, std::move(conditions)));
	}
	m_filter = std::make_shared<priority_filter<args_t>>(false, std::move(chain));
}

bool object_filter::matches(const thread_analyzer_info *tinfo, const thread_analyzer_info *mtinfo,
                            const trovi_container_info *container,
                            const infrastructure_state_iface *infra, bool *generic_match,
                            const filter_rule **match_rule, std::string *reason) const
{
	if(m_filter == nullptr)
	{
		return false;
	}
	const args_t args(tinfo, mtinfo, container, infra);
	const filter_list<args_t> &chain = m_filter->filters();
	for(size_t i = 0; i < chain.size(); ++i)
	{
		bool exclude = false;
		bool high_priority = false;
		if(!chain[i]->matches(args, exclude, high_priority, reason))
		{
			continue;
		}
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "%s: Object with tpid %d, mtpid %d, container %s matches rule: %s",
			    m_name.c_str(), tinfo != nullptr ? static_cast<int>(tinfo->m_pid) : -1,
			    mtinfo != nullptr ? static_cast<int>(mtinfo->m_pid) : -1,
			    container != nullptr ? container->m_name.c_str() : "",
			    reason != nullptr ? reason->c_str() : "reason disabled");
		}
		if(match_rule != nullptr)
		{
			// The built-in catch-all of an empty list is no rule.
			*match_rule = i < m_rules.size() ? &m_rules[i] : nullptr;
		}
		if(generic_match != nullptr)
		{
			*generic_match = !high_priority;
		}
		return !exclude;
	}
	return false;
}

void object_filter::register_annotations(const std::function<void(const std::string &)> &reg) const
{
	object_filter_config::register_annotations(m_rules, m_name,
	                                           object_filter_config::tag_tokens::left_out, reg);
}
