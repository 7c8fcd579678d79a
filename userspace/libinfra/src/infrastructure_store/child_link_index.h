#pragma once

#include "infrastructure_store/congroup_key.h"
#include "tavrix.pb.h"

#include <cstdint>
#include <unordered_map>

/**
 * A count of the links in the `children` field of each container group that
 * was asked about, so that the duplicate check of a link does not scan a
 * parent with thousands of children. The field stays the truth: an entry
 * remembers how many links it covers and the last of them, takes in links
 * appended by anyone since, and is built again when the field shrank or was
 * replaced.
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

private:
	struct entry
	{
		std::unordered_map<congroup_key, uint32_t, congroup_key_hash> counts;
		int size = 0;
		congroup_key last;
	};

	entry &sync(const congroup_key &owner, const congroup_uids &children);

	std::unordered_map<congroup_key, entry, congroup_key_hash> m_entries;
};
