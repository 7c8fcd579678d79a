// Scope predicates and scopes written in one line, for tests of scope
// matching.
#pragma once

#include "scope_resolver_iface.h"
#include "tavrix.pb.h"

#include <string>
#include <vector>

namespace tvx_test
{
inline tavrixproto::scope_predicate pred(const std::string &key, tavrixproto::scope_operator op,
                                         const std::vector<std::string> &values)
{
	tavrixproto::scope_predicate p;
	p.set_key(key);
	p.set_op(op);
	for(const auto &value : values)
	{
		p.add_values(value);
	}
	return p;
}

inline scope_resolver_iface::scope_t
scope(const std::vector<tavrixproto::scope_predicate> &predicates)
{
	scope_resolver_iface::scope_t s;
	for(const auto &p : predicates)
	{
		*s.Add() = p;
	}
	return s;
}
} // namespace tvx_test
