#pragma once

#include <google/protobuf/repeated_field.h>

#include <string>
#include <utility>

namespace tavrixproto
{
class scope_predicate;
}

/**
 * How the policy side asks whether the host or a container lies in a scope:
 * a list of predicates over tag values that must all hold. The
 * infrastructure state answers it; key is a container group's <kind, id>.
 */
class scope_resolver_iface
{
public:
	virtual bool match_scope(
	    const std::pair<std::string, std::string> &key,
	    const google::protobuf::RepeatedPtrField<tavrixproto::scope_predicate> &scope) = 0;

protected:
	~scope_resolver_iface() = default;
};
