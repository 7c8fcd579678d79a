#include "scope_resolver_iface.h"

#include "logging/log_sink.h"
#include "tavrix.pb.h"

#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <tuple>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string AGENT_TAG_PREFIX = "agent.tag.";
const std::string NO_VALUE;

bool is_set_operator(tavrixproto::scope_operator op)
{
	return op == tavrixproto::IN_SET || op == tavrixproto::NOT_IN_SET;
}

bool in_values(const tavrixproto::scope_predicate &predicate, const std::string &value)
{
	return std::find(predicate.values().begin(), predicate.values().end(), value) !=
	       predicate.values().end();
}

bool same(const tavrixproto::scope_predicate &a, const tavrixproto::scope_predicate &b)
{
	return a.key() == b.key() && a.op() == b.op() && a.values_size() == b.values_size() &&
	       std::equal(a.values().begin(), a.values().end(), b.values().begin());
}

bool less(const tavrixproto::scope_predicate &a, const tavrixproto::scope_predicate &b)
{
	const auto values = [](const tavrixproto::scope_predicate &p)
	{ return std::vector<std::string>(p.values().begin(), p.values().end()); };
	return std::make_tuple(a.key(), static_cast<int>(a.op()), a.values_size(), values(a)) <
	       std::make_tuple(b.key(), static_cast<int>(b.op()), b.values_size(), values(b));
}
} // namespace

bool scope_resolver_iface::match_predicate(const tavrixproto::scope_predicate &predicate,
                                           const std::string &value)
{
	// A predicate without values has no first value: the positive operators
	// fail and the negative ones hold, as the set operators do.
	const bool has_first = predicate.values_size() > 0;
	const std::string &first = has_first ? predicate.values(0) : NO_VALUE;
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Evaluating %s %s %s%s with value %s",
		          predicate.key().c_str(),
		          tavrixproto::scope_operator_Name(predicate.op()).c_str(), first.c_str(),
		          is_set_operator(predicate.op()) ? "..." : "", value.c_str());
	}
	switch(predicate.op())
	{
	case tavrixproto::EQ:
		return has_first && value == first;
	case tavrixproto::NOT_EQ:
		return !has_first || value != first;
	case tavrixproto::IN_SET:
		return in_values(predicate, value);
	case tavrixproto::NOT_IN_SET:
		return !in_values(predicate, value);
	case tavrixproto::CONTAINS:
		return has_first && value.find(first) != std::string::npos;
	case tavrixproto::NOT_CONTAINS:
		return !has_first || value.find(first) == std::string::npos;
	case tavrixproto::STARTS_WITH:
		return has_first && value.compare(0, first.size(), first) == 0;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          "infra_state: Cannot evaluate scope_predicate %s",
	          predicate.DebugString().c_str());
	return true;
}

bool scope_resolver_iface::match_agent_tag_predicates(
    const scope_t &scope, const std::map<std::string, std::string> &agent_tags, scope_t &remaining)
{
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		std::string line = "match_agent_tag_predicates preds";
		for(const auto &predicate : scope)
		{
			line += " " + predicate.DebugString();
		}
		line += " agent tags";
		for(const auto &tag : agent_tags)
		{
			line += " " + tag.first + "=" + tag.second;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, line);
	}
	remaining.Clear();
	for(const auto &predicate : scope)
	{
		if(predicate.key().rfind(AGENT_TAG_PREFIX) != 0)
		{
			*remaining.Add() = predicate;
			continue;
		}
		const auto tag = agent_tags.find(predicate.key());
		if(tag == agent_tags.end() || !match_predicate(predicate, tag->second))
		{
			return false;
		}
	}
	return true;
}

bool operator==(const scope_resolver_iface::scope_t &a, const scope_resolver_iface::scope_t &b)
{
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

bool operator<(const scope_resolver_iface::scope_t &a, const scope_resolver_iface::scope_t &b)
{
	if(a.size() != b.size())
	{
		return a.size() < b.size();
	}
	for(int i = 0; i < a.size(); ++i)
	{
		if(!same(a.Get(i), b.Get(i)))
		{
			return less(a.Get(i), b.Get(i));
		}
	}
	return false;
}

std::string to_string(const scope_resolver_iface::scope_t &scope)
{
	std::string text = "[";
	for(int i = 0; i < scope.size(); ++i)
	{
		std::string json;
		google::protobuf::util::MessageToJsonString(scope.Get(i), &json);
		text += (i > 0 ? ", " : "") + json;
	}
	return text + "]";
}
