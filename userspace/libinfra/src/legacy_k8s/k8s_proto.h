#pragma once

#include "k8s/k8s_component.h"
#include "tavrix.pb.h"

class k8s_state_t;

/**
 * The trovi library's own Kubernetes state as the sample's kubernetes field:
 * one converter per metrics message being filled, which owns that field.
 * A conversion appends to the lists (a second one duplicates every object)
 * and consumes the pods' restart-count increases.
 */
class k8s_proto
{
public:
	/** Makes the message's kubernetes field present. */
	explicit k8s_proto(tavrixproto::metrics &metrics) : m_proto(metrics.mutable_kubernetes()) {}
	k8s_proto(const k8s_proto &) = delete;
	k8s_proto &operator=(const k8s_proto &) = delete;

	const tavrixproto::k8s_state &get_proto(const k8s_state_t &state);
	void make_protobuf(const k8s_state_t &state);

	/** The common block of message from record: name, uid, namespace, labels, selectors. */
	template <typename Component, typename Message>
	void populate_component(Component &record, Message *message)
	{
		tavrixproto::k8s_common *common = message->mutable_common();
		common->set_name(record.m_name);
		common->set_uid(record.m_uid);
		if(!record.m_namespace.empty())
		{
			common->set_namespace_(record.m_namespace);
		}
		for(const k8s_pair_t &label : record.m_labels)
		{
			add_pair(common->add_labels(), label);
		}
		for(const k8s_pair_t &selector : record.m_selectors)
		{
			add_pair(common->add_selectors(), selector);
		}
	}

private:
	static void add_pair(tavrixproto::k8s_pair *pair, const k8s_pair_t &from)
	{
		pair->set_key(from.first);
		pair->set_value(from.second);
	}

	tavrixproto::k8s_state *m_proto;
};
