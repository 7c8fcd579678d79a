/*
 * Turns the JSON of one bean into a record, keeping the attributes that pass the metric filters.
 * The name and alias of an attribute are tested apart, the two answers are merged into one
 * verdict, and that verdict can be logged. Without limits no filter is asked and no decision is
 * logged.
 */
#include "jmx/java_bean.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"

#include <climits>

namespace
{
const log_sink s_log_sink(__FILE__, "");

// One form of an attribute (its name or its alias) put to the filters.
struct filter_answer
{
	bool tested = false;
	bool included = true;
	// INT_MAX is read as no matching filter, and being the largest int it loses in decide() to any
	// real position.
	int position = INT_MAX;
	std::string pattern;

	bool matched() const { return !tested || position != INT_MAX; }
	// A form that was not tested (empty) shows as matched, excluded, without a pattern.
	char mark() const { return !matched() ? ' ' : (tested && included ? '+' : '-'); }
};

filter_answer test_form(metric_limits &limits, const std::string &form)
{
	filter_answer answer;
	if(form.empty())
	{
		answer.included = false;
		return answer;
	}
	answer.tested = true;
	answer.included = limits.allow(form, answer.pattern, &answer.position, "jmx");
	return answer;
}

// Whether the attribute stays: the earlier matching filter of name and alias
// decides, the name's on a tie.
bool decide(const filter_answer &name, const filter_answer &alias)
{
	// With neither form to test, the attribute is dropped, though it still counts in the total.
	if(!name.tested && !alias.tested)
	{
		return false;
	}
	if(!alias.tested)
	{
		return name.included;
	}
	if(!name.tested)
	{
		return alias.included;
	}
	// With the name matched at position 4 and the alias at 2, the alias decides; with both at
	// INT_MAX the comparison is false and the name's answer holds.
	return alias.position < name.position ? alias.included : name.included;
}

void log_decision(const std::string &name, const std::string &alias, const filter_answer &by_name,
                  const filter_answer &by_alias, bool included)
{
	std::string pattern = " ";
	if(by_name.matched())
	{
		pattern = by_name.pattern;
	}
	else if(by_alias.matched())
	{
		pattern = by_alias.pattern;
	}
	std::string text = std::string("filter: ") + (included ? "+" : "-") + "[" + pattern +
	                   "], criteria: (" + name + "[" + by_name.mark() + "], " + alias + "[" +
	                   by_alias.mark() + "])";
	user_configured_limits::log(name, "jmx", "Metrics", included, true, std::move(text));
}

} // namespace

bool java_bean::decision_log_active()
{
	return user_configured_limits::log_flags<metric_limits>::m_log.load(
	    std::memory_order_relaxed);
}

java_bean::java_bean(const Json::Value &json, const std::shared_ptr<metric_limits> &limits)
{
	m_name = json["name"].asString();
	for(const Json::Value &attribute : json["attributes"])
	{
		// Counted before the filters run, so the total covers dropped attributes too.
		++m_total_metrics;
		bool keep = true;
		if(limits)
		{
			std::string name;
			std::string alias;
			if(attribute.isMember("name") && !attribute["name"].isNull())
			{
				name = attribute["name"].asString();
			}
			if(attribute.isMember("alias") && !attribute["alias"].isNull())
			{
				alias = attribute["alias"].asString();
			}
			const filter_answer by_name = test_form(*limits, name);
			const filter_answer by_alias = test_form(*limits, alias);
			keep = decide(by_name, by_alias);
			if(decision_log_active())
			{
				log_decision(name, alias, by_name, by_alias, keep);
			}
		}
		if(keep)
		{
			// Full parsing happens just for kept attributes, so a segment_by of the wrong kind in
			// a dropped one throws nothing.
			m_attributes.emplace_back(attribute);
		}
	}
}
