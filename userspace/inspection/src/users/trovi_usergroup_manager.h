// The users and groups the inspector knows: one table for the host (the
// empty container id) and one per container. Thread records add missing
// ids on the fly; additions and removals made outside the parser are
// announced as synthetic user and group events queued to the inspector, so
// the event stream and later capture files see them. Used by the capture
// thread only; its one cross-thread output is the inspector's queue.
#pragma once

#include "users/morv_userlist.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class trovi;
class trovi_evt;
class trovi_container_info;
struct morv_dumper;
namespace trovi_host_users
{
class snapshot;
}

class trovi_usergroup_manager
{
public:
	// Entries are never changed once stored: thread records share them and
	// keep showing them after the table drops them.
	using userinfo_map = std::unordered_map<uint32_t, std::shared_ptr<morv_userinfo>>;
	using groupinfo_map = std::unordered_map<uint32_t, std::shared_ptr<morv_groupinfo>>;

	static constexpr uint32_t NO_ID = 0xFFFFFFFF;
	static constexpr uint16_t USER_ADDED = 354;
	static constexpr uint16_t USER_DELETED = 356;
	static constexpr uint16_t GROUP_ADDED = 358;
	static constexpr uint16_t GROUP_DELETED = 360;

	explicit trovi_usergroup_manager(trovi *inspector);
	~trovi_usergroup_manager();

	// While one lives, host details come from one read of the host's
	// databases, not one per id: for the import of a thread table, whose
	// thousands of records name a few users. Ended, later entries are read
	// afresh.
	class host_batch
	{
	public:
		explicit host_batch(trovi_usergroup_manager *manager);
		~host_batch();
		host_batch(const host_batch &) = delete;
		host_batch &operator=(const host_batch &) = delete;

	private:
		trovi_usergroup_manager *m_manager;
	};

	// Drops a container's users and groups when the container goes away.
	void init();
	void set_import_users(bool import) { m_import_users = import; }
	bool get_import_users() const { return m_import_users; }

	// The stored entry (an existing one unchanged); null while imports are
	// off and for the id that stands for no user. Missing texts are "<NA>";
	// a host user without a name is looked up in the host's database.
	morv_userinfo *add_user(const std::string &container_id, uint32_t uid, uint32_t gid,
	                        const char *name, const char *home, const char *shell, bool notify);
	bool rm_user(const std::string &container_id, uint32_t uid, bool notify);
	morv_userinfo *get_user(const std::string &container_id, uint32_t uid);
	const userinfo_map *get_userlist(const std::string &container_id) const;
	// The stored entry, added as add_user adds it without texts when missing,
	// shared with the caller; null where add_user gives null.
	std::shared_ptr<const morv_userinfo> share_user(const std::string &container_id,
	                                                uint32_t uid, uint32_t gid, bool notify);

	morv_groupinfo *add_group(const std::string &container_id, uint32_t gid, const char *name,
	                          bool notify);
	bool rm_group(const std::string &container_id, uint32_t gid, bool notify);
	morv_groupinfo *get_group(const std::string &container_id, uint32_t gid);
	const groupinfo_map *get_grouplist(const std::string &container_id) const;
	std::shared_ptr<const morv_groupinfo> share_group(const std::string &container_id,
	                                                  uint32_t gid, bool notify);

	void delete_container_users_groups(const trovi_container_info &container);
	// Empties the host tables once per the inspector's interval of event
	// time; true when this call did.
	bool clear_host_users_groups();
	// Every entry as an added event; throws trovi_exception on a write error.
	void dump_users_groups(morv_dumper *dumper);

	// The synthetic event records; always true.
	bool user_to_trovi_event(const morv_userinfo *user, trovi_evt *evt,
	                         const std::string &container_id, uint16_t type);
	bool group_to_trovi_event(const morv_groupinfo *group, trovi_evt *evt,
	                          const std::string &container_id, uint16_t type);

private:
	// The stored slot of an id, or null (also for the id of no user).
	const std::shared_ptr<morv_userinfo> *find_user(const std::string &container_id,
	                                                uint32_t uid) const;
	const std::shared_ptr<morv_groupinfo> *find_group(const std::string &container_id,
	                                                  uint32_t gid) const;
	// Stores a new entry and announces it with notify.
	const std::shared_ptr<morv_userinfo> &store_user(const std::string &container_id,
	                                                 uint32_t uid, uint32_t gid,
	                                                 const char *name, const char *home,
	                                                 const char *shell, bool notify);
	const std::shared_ptr<morv_groupinfo> &
	store_group(const std::string &container_id, uint32_t gid, const char *name, bool notify);
	void notify_user_changed(const morv_userinfo *user, const std::string &container_id,
	                         bool added);
	void notify_group_changed(const morv_groupinfo *group, const std::string &container_id,
	                          bool added);
	uint64_t event_ts() const;

	// The host's entries found last, by a hash of their id, for the
	// next lookups of the same ids: the threads of a host run as a few
	// users, and every new record looks its user and group up. An entry's
	// slot stays where it is until it is erased, when forget_found drops
	// these.
	template <typename entry_t> struct found_entry
	{
		uint32_t m_id = 0;
		const std::shared_ptr<entry_t> *m_slot = nullptr;
	};
	static constexpr size_t c_found_entries = 32;
	template <typename entry_t>
	using found_entries = std::array<found_entry<entry_t>, c_found_entries>;
	// Ids mostly differ in their low bits, or are multiples of a round step.
	static size_t found_index(uint32_t id)
	{
		return static_cast<size_t>((id * 0x9e3779b97f4a7c15ull) >> 59);
	}
	void forget_found()
	{
		m_found_users = {};
		m_found_groups = {};
	}

	bool m_import_users;
	std::unordered_map<std::string, userinfo_map> m_userlist;
	std::unordered_map<std::string, groupinfo_map> m_grouplist;
	mutable found_entries<morv_userinfo> m_found_users;
	mutable found_entries<morv_groupinfo> m_found_groups;
	uint64_t m_last_flush_time_ns;
	trovi *m_inspector;
	std::unique_ptr<trovi_host_users::snapshot> m_host_snapshot;
};
