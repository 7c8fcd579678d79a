// Writes the Mesos state into the metrics sample's mesos message: frameworks
// with their tasks, slaves and the Marathon group tree. Holds references
// only, so it must not outlive the sample, the state or the skip set.
#pragma once

#include "mesos/marathon_component.h"

#include <set>
#include <string>

namespace tavrixproto
{
class metrics;
class mesos_state;
class marathon_group;
} // namespace tavrixproto

class mesos_state_t;

class mesos_proto
{
public:
	/** Task label keys in skip_labels are left out; framework and slave labels are kept whole.
	 */
	mesos_proto(tavrixproto::metrics &metrics, const mesos_state_t &state,
	            const std::set<std::string> &skip_labels);

	/** Fills the message and returns it; each call appends another copy of the state. */
	const tavrixproto::mesos_state &get_proto();
	void make_protobuf();
	/** Appends groups to parent's groups, or to the message's own without a parent. */
	void extract_groups(const marathon_group::group_map &groups,
	                    tavrixproto::marathon_group *parent);

private:
	tavrixproto::mesos_state &m_proto;
	const mesos_state_t &m_state;
	const std::set<std::string> &m_skip_labels;
};
