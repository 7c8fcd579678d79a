#pragma once

#include "limits/filter_limits.h"

#include <cstdint>
#include <memory>
#include <vector>

/**
 * The user's include/exclude filter over container label names ("Labels"
 * family): a label it refuses is left out of the container's report. Held
 * through a shared pointer; null means every label passes.
 */
class label_limits : public user_configured_limits
{
public:
	using sptr_t = std::shared_ptr<label_limits>;

	label_limits(std::vector<user_configured_filter> &&filters, uint32_t cache_size,
	             uint64_t expiry_s);
	~label_limits() override;

	/**
	 * Switches the family's decision log on when asked; null for a list
	 * that lets every label through.
	 */
	static sptr_t build(std::vector<user_configured_filter> filters, bool log,
	                    uint32_t cache_size, uint64_t expiry_s);
};
