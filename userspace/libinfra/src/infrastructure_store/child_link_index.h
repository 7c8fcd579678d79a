#pragma once

#include "infrastructure_store/congroup_key.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

/**
 * A count of the links in the `children` field of each container group that
 * was asked about, with the place of each in the field, so that neither the
 * duplicate check of a link nor its removal scans a parent with thousands
 * of children. The field stays the truth: an entry remembers how many links
 * it covers and the last of them, takes in links appended by anyone since,
 * and is built again when the field shrank or was replaced.
 *
 * Removal keeps the order of the other children while a parent has up to
 * c_ordered_children of them, or loses at once at least an eighth of them:
 * the later links move up, at a cost of the whole field. Beyond, the last
 * link takes the place of each one removed, so a removal costs the same in
 * a namespace of a million pods, however the deletions arrive.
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

	/** Children up to which a removal keeps the order of the others. */
	static constexpr int c_ordered_children = 1024;

	/** True when the owner's `children` hold the key. */
	bool has(const congroup_key &owner, const congroup_uids &children, const congroup_key &key);
	/** Appends the key to the owner's `children` at the end. */
	void append(const congroup_key &owner, congroup_uids *children, const congroup_key &key);
	/** Deletes an entry naming the key (the first one while the order is
	 *  kept); false when there is none. */
	bool erase_first(const congroup_key &owner, congroup_uids *children,
	                 const congroup_key &key);
	/** For an owner whose `children` were replaced or that left the store. */
	void forget(const congroup_key &owner);
	void clear();

	void defer_erasures() { m_deferring = true; }
	/** The owners whose `children` still hold erased links: compact each. */
	std::vector<congroup_key> end_deferral();
	/** Drops the owner's erased links from its `children`. */
	void compact(const congroup_key &owner, congroup_uids *children);
	/** Links read or moved by erasures and compactions, for the scale figures. */
	uint64_t links_visited() const { return m_links_visited; }

private:
	struct link_state
	{
		// Links of the key in the field, and how many of them are erased.
		uint32_t in_field = 0;
		uint32_t erased = 0;
		// The place of one of them, -1 when unknown (after a duplicate of
		// the key left); only read beyond c_ordered_children.
		int position = -1;
	};
	struct entry
	{
		std::unordered_map<congroup_key, link_state, congroup_key_hash> links;
		int size = 0;
		congroup_key last;
		// The keys of the erased links still in the field, one per link.
		std::vector<congroup_key> erased;
	};

	entry &sync(const congroup_key &owner, const congroup_uids &children);
	static void note_last(entry &e, const congroup_uids &children);
	// Drops the erased links and moves the others up, keeping their order.
	void compact_in_order(entry &e, congroup_uids *children);
	// Moves the last link into the place of each erased one.
	void compact_from_the_end(entry &e, congroup_uids *children);
	// The place of a link of the key, found again when it is not known.
	int position_of(entry &e, const congroup_uids &children, const congroup_key &key);

	std::unordered_map<congroup_key, entry, congroup_key_hash> m_entries;
	bool m_deferring = false;
	uint64_t m_links_visited = 0;
};
