#pragma once

#include "limits/filter_limits.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavrixproto
{
class container_group;
}

/**
 * The user's include/exclude filter over the tag names of container groups
 * ("K8S" family): what it excludes never reaches the infrastructure state.
 * Held through a shared pointer; null means no tag is filtered.
 */
class k8s_limits : public user_configured_limits
{
public:
	using sptr_t = std::shared_ptr<k8s_limits>;

	k8s_limits();
	k8s_limits(std::vector<user_configured_filter> &&filters, uint32_t cache_size,
	           uint64_t expiry_s);
	~k8s_limits() override;

	/**
	 * Switches the family's decision log on when asked; null for a list
	 * that lets every tag through.
	 */
	static sptr_t build(std::vector<user_configured_filter> filters, bool log,
	                    uint32_t cache_size, uint64_t expiry_s);

	/** Drops the excluded entries of the tags and the internal tags. */
	void purge_tags(tavrixproto::container_group &cg);
};
