// What a thread record knows of its user, login user or group: the ids it
// was given and the user or group table's entry they resolved to. The entry
// is shared with the table, not copied, and never changes once stored; the
// reference keeps it alive, so a thread shows the texts it was given even
// after the table flushes, removes or replaces the entry. An id the table
// does not know keeps its own value and shares one "<NA>" entry. A reference
// not yet given a user holds no entry and reads one zeroed entry, so that a
// new thread record costs no reference counts. Reads cost one dereference.
#pragma once

#include "users/morv_userlist.h"

#include <cstdint>
#include <memory>

class trovi_user_ref
{
public:
	// Ids 0 and empty texts: a thread not yet given a user.
	trovi_user_ref() : m_uid(0), m_gid(0) {}
	// A null entry stands for an id the table does not know.
	trovi_user_ref(uint32_t uid, uint32_t gid, std::shared_ptr<const morv_userinfo> entry);

	uint32_t uid() const { return m_uid; }
	uint32_t gid() const { return m_gid; }
	// Texts of at most their buffer's size; a table entry need not end in NUL.
	const char *name() const { return entry().name; }
	const char *homedir() const { return entry().homedir; }
	const char *shell() const { return entry().shell; }
	const morv_userinfo &entry() const { return m_entry != nullptr ? *m_entry : s_none; }
	// Whether the reference holds this table entry.
	bool holds(const morv_userinfo *entry) const { return m_entry.get() == entry; }

	// Change an id, keeping the texts (as a write to the id of a copy did).
	void set_uid(uint32_t uid) { m_uid = uid; }
	void set_gid(uint32_t gid) { m_gid = gid; }

private:
	static const morv_userinfo s_none;

	uint32_t m_uid;
	uint32_t m_gid;
	std::shared_ptr<const morv_userinfo> m_entry;
};

class trovi_group_ref
{
public:
	// Id 0 and an empty name: a thread not yet given a group.
	trovi_group_ref() : m_gid(0) {}
	// A null entry stands for an id the table does not know.
	trovi_group_ref(uint32_t gid, std::shared_ptr<const morv_groupinfo> entry);

	uint32_t gid() const { return m_gid; }
	const char *name() const { return entry().name; }
	const morv_groupinfo &entry() const { return m_entry != nullptr ? *m_entry : s_none; }

	void set_gid(uint32_t gid) { m_gid = gid; }

private:
	static const morv_groupinfo s_none;

	uint32_t m_gid;
	std::shared_ptr<const morv_groupinfo> m_entry;
};
