// A container group built field by field, as the companion would send it,
// for the tests of the infrastructure state and of what reads from it.
#pragma once

#include "infrastructure_store/congroup_key.h"

#include <tavrix.pb.h>

#include <cstdint>
#include <string>

namespace tvx_test
{

// Wraps one container_group message that a test fills through chained calls. The constructor sets
// the uid, each setter changes cg and returns the same object, and key() gives the matching store
// key. Links, addresses and ports are appended, so repeating a call adds a second entry, while
// tags and labels are maps in which a repeated key keeps its last value.
struct group
{
	tavrixproto::container_group cg;

	group(const std::string &kind, const std::string &id)
	{
		cg.mutable_uid()->set_kind(kind);
		cg.mutable_uid()->set_id(id);
	}
	group &parent(const std::string &kind, const std::string &id)
	{
		auto *link = cg.add_parents();
		link->set_kind(kind);
		link->set_id(id);
		return *this;
	}
	group &child(const std::string &kind, const std::string &id)
	{
		auto *link = cg.add_children();
		link->set_kind(kind);
		link->set_id(id);
		return *this;
	}
	group &ip(const std::string &address)
	{
		cg.add_ip_addresses(address);
		return *this;
	}
	group &tag(const std::string &key, const std::string &value)
	{
		(*cg.mutable_tags())[key] = value;
		return *this;
	}
	group &internal_tag(const std::string &key, const std::string &value)
	{
		(*cg.mutable_internal_tags())[key] = value;
		return *this;
	}
	group &port(uint32_t port, uint32_t target, const std::string &protocol)
	{
		auto *p = cg.add_ports();
		p->set_port(port);
		p->set_target_port(target);
		p->set_protocol(protocol);
		return *this;
	}
	group &ns(const std::string &name)
	{
		cg.set_namespace_(name);
		return *this;
	}
	group &template_label(const std::string &key, const std::string &value)
	{
		(*cg.mutable_pod_template_labels())[key] = value;
		return *this;
	}
	// The first call creates the label_selector submessage, so a group without match labels has no
	// selector set at all.
	group &match_label(const std::string &key, const std::string &value)
	{
		(*cg.mutable_label_selector()->mutable_match_labels())[key] = value;
		return *this;
	}
	// Read from cg at the time of the call, so it follows a uid changed directly in the message.
	congroup_key key() const { return {cg.uid().kind(), cg.uid().id()}; }
};

} // namespace tvx_test
