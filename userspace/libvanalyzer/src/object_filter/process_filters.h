// The filters that judge one process: its thread record, main thread,
// container and orchestrator tags. Any of the four may be null; a filter
// that needs a missing object does not match.
#pragma once

#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "object_filter/base_filter.h"
#include "records/analyzer_thread.h"
#include "rules/object_filter_config.h"
#include "rules/proc_filter.h"

#include <fnmatch.h>

#include <set>
#include <string>
#include <vector>

/** What every process filter looks at. */
struct process_filter_args
{
	process_filter_args(const thread_analyzer_info *tinfo, const thread_analyzer_info *mtinfo,
	                    const trovi_container_info *container,
	                    const infrastructure_state_iface *infra)
	    : m_tinfo(tinfo), m_mtinfo(mtinfo), m_container(container), m_infra(infra)
	{
	}

	const thread_analyzer_info *m_tinfo;
	const thread_analyzer_info *m_mtinfo;
	const trovi_container_info *m_container;
	const infrastructure_state_iface *m_infra;
};

namespace object_filter_detail
{
/** A missing object is matched as an empty text. */
inline const std::string &empty_text()
{
	static const std::string s_empty;
	return s_empty;
}

inline bool glob_matches(const std::string &pattern, const std::string &text)
{
	return fnmatch(pattern.c_str(), text.c_str(), FNM_EXTMATCH) == 0;
}

/** Sets the outputs of a particular (not catch-all) condition's match. */
inline bool matched(bool own_exclude, bool &exclude, bool &high_priority, std::string *reason,
                    const std::string &text)
{
	exclude = own_exclude;
	high_priority = true;
	if(reason != nullptr)
	{
		*reason = text;
	}
	return true;
}
} // namespace object_filter_detail

template <typename T> class container_image_filter : public wildcard_filter<T>
{
public:
	container_image_filter(bool exclude, const std::string &pattern)
	    : wildcard_filter<T>(exclude, pattern,
	                         [](const T &arg) -> const std::string &
	                         {
		                         return arg.m_container != nullptr
		                                    ? arg.m_container->m_image
		                                    : object_filter_detail::empty_text();
	                         })
	{
	}
};

template <typename T> class container_name_filter : public wildcard_filter<T>
{
public:
	container_name_filter(bool exclude, const std::string &pattern)
	    : wildcard_filter<T>(exclude, pattern,
	                         [](const T &arg) -> const std::string &
	                         {
		                         return arg.m_container != nullptr
		                                    ? arg.m_container->m_name
		                                    : object_filter_detail::empty_text();
	                         })
	{
	}
};

template <typename T> class process_name_filter : public wildcard_filter<T>
{
public:
	process_name_filter(bool exclude, const std::string &pattern)
	    : wildcard_filter<T>(exclude, pattern,
	                         [](const T &arg) -> const std::string & {
		                         return arg.m_tinfo != nullptr
		                                    ? arg.m_tinfo->m_comm
		                                    : object_filter_detail::empty_text();
	                         })
	{
	}
};

/** A container label's value matches the pattern. */
template <typename T> class container_label_filter : public base_filter<T>
{
public:
	container_label_filter(bool exclude, const std::string &label, const std::string &pattern)
	    : base_filter<T>(exclude), m_label(label), m_pattern(pattern)
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_container == nullptr)
		{
			return false;
		}
		const std::string *value =
		    object_filter_config::get_cont_label(arg.m_container, m_label);
		if(value == nullptr || !object_filter_detail::glob_matches(m_pattern, *value))
		{
			return false;
		}
		return object_filter_detail::matched(
		    this->m_exclude, exclude, high_priority, reason,
		    reason ? m_label + " equals " + m_pattern : "");
	}

private:
	std::string m_label;
	std::string m_pattern;
};

/** An orchestrator tag of the container's group matches the pattern. */
template <typename T> class tag_filter : public base_filter<T>
{
public:
	tag_filter(bool exclude, const std::string &tag, const std::string &pattern)
	    : base_filter<T>(exclude), m_tag(tag), m_pattern(pattern)
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_container == nullptr || arg.m_infra == nullptr)
		{
			return false;
		}
		std::string value;
		if(!arg.m_infra->find_tag(
		       std::make_pair(std::string("container"), arg.m_container->m_id), m_tag,
		       value) ||
		   !object_filter_detail::glob_matches(m_pattern, value))
		{
			return false;
		}
		return object_filter_detail::matched(this->m_exclude, exclude, high_priority,
		                                     reason,
		                                     reason ? m_tag + " equals " + m_pattern : "");
	}

private:
	std::string m_tag;
	std::string m_pattern;
};

/** The executable path holds the pattern, or a whole argument matches it as a glob. */
template <typename T> class process_cmd_line_filter : public base_filter<T>
{
public:
	process_cmd_line_filter(bool exclude, const std::string &pattern)
	    : base_filter<T>(exclude), m_pattern(pattern)
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_tinfo == nullptr)
		{
			return false;
		}
		bool found = arg.m_tinfo->m_exepath.find(m_pattern) != std::string::npos;
		for(auto it = arg.m_tinfo->m_args.begin();
		    !found && it != arg.m_tinfo->m_args.end(); ++it)
		{
			found = object_filter_detail::glob_matches(m_pattern, *it);
		}
		if(!found)
		{
			return false;
		}
		return object_filter_detail::matched(this->m_exclude, exclude, high_priority,
		                                     reason,
		                                     reason ? "arg_found: " + m_pattern : "");
	}

private:
	std::string m_pattern;
};

/** The main thread's process matched an application check whose name matches the pattern. */
template <typename T> class app_check_filter : public base_filter<T>
{
public:
	app_check_filter(bool exclude, const std::string &pattern)
	    : base_filter<T>(exclude), m_pattern(pattern)
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_mtinfo == nullptr || !arg.m_mtinfo->found_app_check_by_fnmatch(m_pattern))
		{
			return false;
		}
		return object_filter_detail::matched(this->m_exclude, exclude, high_priority,
		                                     reason,
		                                     reason ? "found app check: " + m_pattern : "");
	}

private:
	std::string m_pattern;
};

/** The process has custom metrics. */
template <typename T> class has_metrics_filter : public base_filter<T>
{
public:
	explicit has_metrics_filter(bool exclude) : base_filter<T>(exclude) {}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_tinfo == nullptr || !arg.m_tinfo->m_has_custom_metrics)
		{
			return false;
		}
		return object_filter_detail::matched(this->m_exclude, exclude, high_priority,
		                                     reason, "found custom metrics");
	}
};

/** Some listening port of the process is selected by the port rules. */
template <typename T> class port_filter : public base_filter<T>
{
public:
	using rules_t = std::vector<object_filter_config::port_filter_rule>;

	port_filter(bool exclude, const rules_t &rules) : base_filter<T>(exclude), m_rules(rules) {}

	/** Each port is decided by the first rule that selects it. */
	static std::set<uint16_t> filter_ports(const std::set<uint16_t> &ports,
	                                       const rules_t &rules);

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		if(arg.m_tinfo == nullptr)
		{
			return false;
		}
		// Scanned once per record; later decisions read the stored set.
		auto *tinfo = const_cast<thread_analyzer_info *>(arg.m_tinfo);
		if(!tinfo->m_listening_ports)
		{
			tinfo->scan_listening_ports(false);
		}
		if(!tinfo->m_listening_ports)
		{
			return false;
		}
		const std::set<uint16_t> ports = filter_ports(*tinfo->m_listening_ports, m_rules);
		if(ports.empty())
		{
			return false;
		}
		return object_filter_detail::matched(
		    this->m_exclude, exclude, high_priority, reason,
		    reason ? std::to_string(ports.size()) +
		                 " ports match: " + std::to_string(*ports.begin())
		           : "");
	}

private:
	rules_t m_rules;
};

template <typename T>
std::set<uint16_t> port_filter<T>::filter_ports(const std::set<uint16_t> &ports,
                                                const rules_t &rules)
{
	return proc_filter::filter_ports(ports, rules);
}
