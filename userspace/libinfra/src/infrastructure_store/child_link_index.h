#pragma once

#include "infrastructure_store/congroup_key.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

/**
 * A count of the links in the `children` field of each container group that
 * was asked about, so that the duplicate check of a link does not scan a
 * parent with thousands of children. The field stays the truth: an entry
 * remembers how many links it covers and the last of them, takes in links
 * appended by anyone since, and is built again when the field shrank or was
 * replaced.
 *
 * Between defer_erasures() and end_deferral() an erased link leaves the
 * field only when its owner is compacted, once for all the links it lost:
 * a run of removals from one parent costs its children once, not once each.
 * Meanwhile the index answers as if the links were gone.
 */
class child_link_index
{
public:
	using congroup_uids = google::protobuf::RepeatedPtrField<tavrixproto::congroup_uid>;

	/** True when the owner's `children` hold the key. */
	bool has(const congroup_key &owner, const congroup_uids &children, const congroup_key &key);
	/** Appends the key to the owner's `children` at the end. */
	void append(const congroup_key &owner, congroup_uids *children, const congroup_key &key);
	/** Deletes the first entry naming the key; false when there is none. */
	bool erase_first(const congroup_key &owner, congroup_uids *children,
	                 const congroup_key &key);
	/** For an owner whose `children` were replaced or that left the store. */
	void forget(const congroup_key &owner);
	void clear();

	void defer_erasures() { m_deferring = true; }
	/** The owners whose `children` still hold erased links: compact each. */
	std::vector<congroup_key> end_deferral();
	/** Drops the owner's erased links from its `children`, keeping the order. */
	void compact(const congroup_key &owner, congroup_uids *children);
	/** Links read or moved by erasures and compactions, for the scale figures. */
	uint64_t links_visited() const { return m_links_visited; }

private:
	struct entry
	{
		std::unordered_map<congroup_key, uint32_t, congroup_key_hash> counts;
		int size = 0;
		congroup_key last;
		// Erased links still in the field, by key; the first ones of each go.
		std::unordered_map<congroup_key, uint32_t, congroup_key_hash> erased;
	};

	entry &sync(const congroup_key &owner, const congroup_uids &children);

	std::unordered_map<congroup_key, entry, congroup_key_hash> m_entries;
	bool m_deferring = false;
	uint64_t m_links_visited = 0;
};
