#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

/** The address of a container group: <kind, id>, kind first. */
using congroup_key = std::pair<std::string, std::string>;

/**
 * The hash of every map and set keyed by a container-group key: the kind's
 * and then the id's string hash folded into a seed that starts at 0.
 */
struct congroup_key_hash
{
	size_t operator()(const congroup_key &key) const
	{
		uint64_t seed = 0;
		combine(seed, key.first);
		combine(seed, key.second);
		return static_cast<size_t>(seed);
	}

private:
	static void combine(uint64_t &seed, const std::string &member)
	{
		const uint64_t h = std::hash<std::string>()(member);
		seed ^= h + 0x9e3779b9ULL + (seed << 6) + (seed >> 2);
	}
};
