#pragma once

#include "limits/user_configured_filter.h"

#include <yaml-cpp/yaml.h>

namespace YAML
{
/**
 * One list element {include: pattern} or {exclude: pattern}; include wins
 * when both are present, neither (or a non-text pattern) does not convert.
 */
template <> struct convert<user_configured_filter>
{
	static bool decode(const Node &node, user_configured_filter &rhs)
	{
		if(!node.IsMap())
		{
			return false;
		}
		const Node include = node["include"];
		const Node exclude = node["exclude"];
		const Node &chosen = include.IsDefined() ? include : exclude;
		if(!chosen.IsDefined() || !chosen.IsScalar())
		{
			return false;
		}
		rhs.pattern = chosen.Scalar();
		rhs.included = include.IsDefined();
		return true;
	}
};
} // namespace YAML
