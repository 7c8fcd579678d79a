#pragma once

#include "infrastructure_store/congroup_key.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/**
 * A count of the links in the `children` field of each container group that
 * was asked about, with the place of each in the field, so that neither the
 * duplicate check of a link nor its removal scans a parent with thousands
 * of children. The field stays the truth: an entry remembers how many links
 * it covers and the last of them, takes in links appended by anyone since,
 * and is built again when the field shrank or was replaced.
 *
 * Each link of the field gets a stamp that rises along it, so its place is
 * found by a binary search for its stamp.
 *
 * An erased link is marked, not moved out: it leaves the field when its
 * owner is compacted, once for all the links the owner lost, and that
 * happens when half the field is marked or when the store hands the owner
 * out (infrastructure_store::set_link_index). A compaction keeps the order
 * of the links left and moves each of them once, so a run of removals from
 * a wide parent costs each removal a few links, not the children after it.
 * Meanwhile the index answers as if the marked links were gone.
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

	/** True while some owner's `children` still hold erased links. */
	bool has_marked() const { return !m_marked.empty(); }
	bool is_marked(const congroup_key &owner) const { return m_marked.count(owner) != 0; }
	/** The owners whose `children` still hold erased links. */
	std::vector<congroup_key> marked_owners() const;
	/** Drops the owner's erased links from its `children`. */
	void compact(const congroup_key &owner, congroup_uids *children);
	/** Links read by erasures and compactions, for the scale figures. */
	uint64_t links_visited() const { return m_links_visited; }
	/** Links moved up by compactions, for the scale figures. */
	uint64_t links_moved() const { return m_links_moved; }

private:
	struct link_state
	{
		// Links of the key in the field, and how many of them are erased:
		// the first ones.
		uint32_t in_field = 0;
		uint32_t erased = 0;
		// The stamp of the first of them.
		uint64_t first = 0;
	};
	struct entry
	{
		std::unordered_map<congroup_key, link_state, congroup_key_hash> links;
		int size = 0;
		congroup_key last;
		// One stamp per link of the field, rising along it.
		std::vector<uint64_t> stamps;
		uint64_t next_stamp = 0;
		// The keys of the erased links still in the field, one per link.
		std::vector<congroup_key> erased;
	};

	entry &sync(const congroup_key &owner, const congroup_uids &children);
	static void note_last(entry &e, const congroup_uids &children);
	static void take_in(entry &e, const congroup_key &key);
	// Adds the places of the key's erased links to `places`, and settles
	// its state as it will be once they are gone.
	void erased_places(entry &e, const congroup_uids &children, const congroup_key &key,
	                   std::vector<int> *places);

	std::unordered_map<congroup_key, entry, congroup_key_hash> m_entries;
	std::unordered_set<congroup_key, congroup_key_hash> m_marked;
	uint64_t m_links_visited = 0;
	uint64_t m_links_moved = 0;
};
