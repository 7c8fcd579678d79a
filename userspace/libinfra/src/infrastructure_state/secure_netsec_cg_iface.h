#pragma once

namespace tavrixproto
{
class container_group;
}

/**
 * How the infrastructure state tells the network-topology summary about
 * container groups. The state keeps a plain, non-owning pointer: the summary
 * holds the state by shared pointer, and a shared pointer back would be a
 * cycle that is never freed.
 */
class secure_netsec_cg_iface
{
public:
	/** True when the group was taken into the topology's tables. */
	virtual bool add_cg(const tavrixproto::container_group &cg) = 0;

protected:
	~secure_netsec_cg_iface() = default;
};
