#include "users/trovi_usergroup_manager.h"

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "trovi_exception.h"
#include "users/trovi_host_users.h"
#include "utils/trovi_utils.h"

#include <cstdio>
#include <memory>

namespace
{
constexpr uint64_t FIRST_FLUSH_DELAY_NS = 60ull * 1000000000ull;
// Room for a user event with texts of their largest sizes and a short container id.
constexpr size_t EVENT_BUFFER_LEN =
    26 + 6 * 2 + 8 + MORV_USERNAME_LEN + MORV_HOMEDIR_LEN + MORV_SHELL_LEN + 256;

// Encodes a record of type into a new buffer and binds evt to it.
template <typename... args_t>
void bind_event(trovi_evt *evt, uint64_t ts, uint16_t type, uint32_t nparams, args_t... args)
{
	size_t size = EVENT_BUFFER_LEN;
	std::unique_ptr<uint8_t[]> record(new uint8_t[size]);
	size_t encoded = 0;
	char error[MORV_ERROR_BUF_LEN];
	int rc =
	    morv_event_encode_params(record.get(), size, &encoded, error, type, nparams, args...);
	if(rc == MORV_INPUT_TOO_SMALL)
	{
		// A long container id: encode again into a buffer of the size asked for.
		size = encoded;
		record.reset(new uint8_t[size]);
		rc = morv_event_encode_params(record.get(), size, &encoded, error, type, nparams,
		                              args...);
	}
	if(rc != MORV_SUCCESS)
	{
		throw trovi_exception(error);
	}
	auto *hdr = reinterpret_cast<zek_evt_hdr *>(record.get());
	morv_event_set_ts(hdr, ts);
	morv_event_set_tid(hdr, ZEK_NO_TID);
	evt->bind_owned(std::move(record), 0, 0);
}
} // namespace

trovi_usergroup_manager::trovi_usergroup_manager(trovi *inspector)
    : m_import_users(true), m_last_flush_time_ns(0), m_inspector(inspector)
{
}

trovi_usergroup_manager::host_batch::host_batch(trovi_usergroup_manager *manager)
    : m_manager(manager)
{
	if(m_manager->m_host_snapshot == nullptr)
	{
		m_manager->m_host_snapshot.reset(new trovi_host_users::snapshot());
	}
	else
	{
		// An inner batch leaves the outer one's snapshot to it.
		m_manager = nullptr;
	}
}

trovi_usergroup_manager::host_batch::~host_batch()
{
	if(m_manager != nullptr)
	{
		m_manager->m_host_snapshot.reset();
	}
}

trovi_usergroup_manager::~trovi_usergroup_manager() = default;

void trovi_usergroup_manager::init()
{
	if(!m_import_users)
	{
		return;
	}
	m_inspector->m_container_manager.subscribe_on_remove_container(
	    [this](const trovi_container_info &container)
	    { delete_container_users_groups(container); });
}

morv_userinfo *trovi_usergroup_manager::add_user(const std::string &container_id, uint32_t uid,
                                                 uint32_t gid, const char *name, const char *home,
                                                 const char *shell, bool notify)
{
	// The id of no user would be added anew for every placeholder thread.
	if(!m_import_users || uid == NO_ID)
	{
		return nullptr;
	}
	if(const std::shared_ptr<morv_userinfo> *existing = find_user(container_id, uid))
	{
		return existing->get();
	}
	return store_user(container_id, uid, gid, name, home, shell, notify).get();
}

std::shared_ptr<const morv_userinfo>
trovi_usergroup_manager::share_user(const std::string &container_id, uint32_t uid, uint32_t gid,
                                    bool notify)
{
	if(const std::shared_ptr<morv_userinfo> *existing = find_user(container_id, uid))
	{
		return *existing;
	}
	if(!m_import_users || uid == NO_ID)
	{
		return nullptr;
	}
	return store_user(container_id, uid, gid, nullptr, nullptr, nullptr, notify);
}

const std::shared_ptr<morv_userinfo> &
trovi_usergroup_manager::store_user(const std::string &container_id, uint32_t uid, uint32_t gid,
                                    const char *name, const char *home, const char *shell,
                                    bool notify)
{
	auto user = std::make_shared<morv_userinfo>(); // zeroed
	user->uid = uid;
	user->gid = gid;
	if(container_id.empty() && name == nullptr)
	{
		if(m_host_snapshot != nullptr)
		{
			m_host_snapshot->find_user(uid, user.get());
		}
		else
		{
			trovi_host_users::lookup_user(uid, user.get());
		}
	}
	else
	{
		trovi_host_users::set_user_texts(user.get(), name, home, shell);
	}
	const std::shared_ptr<morv_userinfo> &stored = m_userlist[container_id][uid] =
	    std::move(user);
	if(notify)
	{
		notify_user_changed(stored.get(), container_id, true);
	}
	return stored;
}

bool trovi_usergroup_manager::rm_user(const std::string &container_id, uint32_t uid, bool notify)
{
	morv_userinfo *user = get_user(container_id, uid);
	if(user == nullptr)
	{
		return false;
	}
	if(notify)
	{
		notify_user_changed(user, container_id, false);
	}
	forget_found();
	m_userlist[container_id].erase(uid);
	return true;
}

morv_userinfo *trovi_usergroup_manager::get_user(const std::string &container_id, uint32_t uid)
{
	const std::shared_ptr<morv_userinfo> *user = find_user(container_id, uid);
	return user == nullptr ? nullptr : user->get();
}

const std::shared_ptr<morv_userinfo> *
trovi_usergroup_manager::find_user(const std::string &container_id, uint32_t uid) const
{
	if(uid == NO_ID)
	{
		return nullptr;
	}
	const bool host = container_id.empty();
	found_entry<morv_userinfo> &found = m_found_users[found_index(uid)];
	if(host && found.m_slot != nullptr && found.m_id == uid)
	{
		return found.m_slot;
	}
	auto container = m_userlist.find(container_id);
	if(container == m_userlist.end())
	{
		return nullptr;
	}
	auto it = container->second.find(uid);
	if(it == container->second.end())
	{
		return nullptr;
	}
	if(host)
	{
		found = {uid, &it->second};
	}
	return &it->second;
}

const trovi_usergroup_manager::userinfo_map *
trovi_usergroup_manager::get_userlist(const std::string &container_id) const
{
	auto it = m_userlist.find(container_id);
	return it == m_userlist.end() ? nullptr : &it->second;
}

morv_groupinfo *trovi_usergroup_manager::add_group(const std::string &container_id, uint32_t gid,
                                                   const char *name, bool notify)
{
	if(!m_import_users || gid == NO_ID)
	{
		return nullptr;
	}
	if(const std::shared_ptr<morv_groupinfo> *existing = find_group(container_id, gid))
	{
		return existing->get();
	}
	return store_group(container_id, gid, name, notify).get();
}

std::shared_ptr<const morv_groupinfo>
trovi_usergroup_manager::share_group(const std::string &container_id, uint32_t gid, bool notify)
{
	if(const std::shared_ptr<morv_groupinfo> *existing = find_group(container_id, gid))
	{
		return *existing;
	}
	if(!m_import_users || gid == NO_ID)
	{
		return nullptr;
	}
	return store_group(container_id, gid, nullptr, notify);
}

const std::shared_ptr<morv_groupinfo> &
trovi_usergroup_manager::store_group(const std::string &container_id, uint32_t gid,
                                     const char *name, bool notify)
{
	auto group = std::make_shared<morv_groupinfo>(); // zeroed
	group->gid = gid;
	if(container_id.empty() && name == nullptr)
	{
		if(m_host_snapshot != nullptr)
		{
			m_host_snapshot->find_group(gid, group.get());
		}
		else
		{
			trovi_host_users::lookup_group(gid, group.get());
		}
	}
	else
	{
		trovi_host_users::set_group_text(group.get(), name);
	}
	const std::shared_ptr<morv_groupinfo> &stored = m_grouplist[container_id][gid] =
	    std::move(group);
	if(notify)
	{
		notify_group_changed(stored.get(), container_id, true);
	}
	return stored;
}

bool trovi_usergroup_manager::rm_group(const std::string &container_id, uint32_t gid, bool notify)
{
	morv_groupinfo *group = get_group(container_id, gid);
	if(group == nullptr)
	{
		return false;
	}
	if(notify)
	{
		notify_group_changed(group, container_id, false);
	}
	forget_found();
	m_grouplist[container_id].erase(gid);
	return true;
}

morv_groupinfo *trovi_usergroup_manager::get_group(const std::string &container_id, uint32_t gid)
{
	const std::shared_ptr<morv_groupinfo> *group = find_group(container_id, gid);
	return group == nullptr ? nullptr : group->get();
}

const std::shared_ptr<morv_groupinfo> *
trovi_usergroup_manager::find_group(const std::string &container_id, uint32_t gid) const
{
	if(gid == NO_ID)
	{
		return nullptr;
	}
	const bool host = container_id.empty();
	found_entry<morv_groupinfo> &found = m_found_groups[found_index(gid)];
	if(host && found.m_slot != nullptr && found.m_id == gid)
	{
		return found.m_slot;
	}
	auto container = m_grouplist.find(container_id);
	if(container == m_grouplist.end())
	{
		return nullptr;
	}
	auto it = container->second.find(gid);
	if(it == container->second.end())
	{
		return nullptr;
	}
	if(host)
	{
		found = {gid, &it->second};
	}
	return &it->second;
}

const trovi_usergroup_manager::groupinfo_map *
trovi_usergroup_manager::get_grouplist(const std::string &container_id) const
{
	auto it = m_grouplist.find(container_id);
	return it == m_grouplist.end() ? nullptr : &it->second;
}

void trovi_usergroup_manager::delete_container_users_groups(const trovi_container_info &container)
{
	forget_found();
	auto users = m_userlist.find(container.m_id);
	if(users != m_userlist.end())
	{
		for(const auto &entry : users->second)
		{
			notify_user_changed(entry.second.get(), container.m_id, false);
		}
		m_userlist.erase(users);
	}
	auto groups = m_grouplist.find(container.m_id);
	if(groups != m_grouplist.end())
	{
		for(const auto &entry : groups->second)
		{
			notify_group_changed(entry.second.get(), container.m_id, false);
		}
		m_grouplist.erase(groups);
	}
}

bool trovi_usergroup_manager::clear_host_users_groups()
{
	if(!m_import_users)
	{
		return false;
	}
	const uint64_t now = m_inspector->m_last_event_ts;
	const uint64_t interval = m_inspector->m_usergroup_purge_interval_ns;
	if(m_last_flush_time_ns == 0)
	{
		// The first flush comes a minute after the first check, whatever the interval.
		m_last_flush_time_ns = now + FIRST_FLUSH_DELAY_NS - interval;
	}
	if(now <= m_last_flush_time_ns + interval)
	{
		return false;
	}
	m_last_flush_time_ns = now;
	forget_found();
	m_userlist[""].clear();
	m_grouplist[""].clear();
	return true;
}

uint64_t trovi_usergroup_manager::event_ts() const
{
	return m_inspector->m_last_event_ts != 0 ? m_inspector->m_last_event_ts
	                                         : trovi_utils::get_current_time_ns();
}

bool trovi_usergroup_manager::user_to_trovi_event(const morv_userinfo *user, trovi_evt *evt,
                                                  const std::string &container_id, uint16_t type)
{
	bind_event(evt, event_ts(), type, 6, static_cast<int>(user->uid),
	           static_cast<int>(user->gid), user->name, user->homedir, user->shell,
	           container_id.c_str());
	return true;
}

bool trovi_usergroup_manager::group_to_trovi_event(const morv_groupinfo *group, trovi_evt *evt,
                                                   const std::string &container_id, uint16_t type)
{
	bind_event(evt, event_ts(), type, 3, static_cast<int>(group->gid), group->name,
	           container_id.c_str());
	return true;
}

void trovi_usergroup_manager::notify_user_changed(const morv_userinfo *user,
                                                  const std::string &container_id, bool added)
{
	if(!m_inspector->m_inited || !m_import_users)
	{
		return;
	}
	auto evt = std::make_shared<trovi_evt>(m_inspector);
	user_to_trovi_event(user, evt.get(), container_id, added ? USER_ADDED : USER_DELETED);
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "notify_user_changed (%d): USER event, queuing to inspector",
	                static_cast<int>(user->uid));
	m_inspector->m_pending_events.push(std::move(evt));
}

void trovi_usergroup_manager::notify_group_changed(const morv_groupinfo *group,
                                                   const std::string &container_id, bool added)
{
	if(!m_inspector->m_inited || !m_import_users)
	{
		return;
	}
	auto evt = std::make_shared<trovi_evt>(m_inspector);
	group_to_trovi_event(group, evt.get(), container_id, added ? GROUP_ADDED : GROUP_DELETED);
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "notify_group_changed (%d): GROUP event, queuing to inspector",
	                static_cast<int>(group->gid));
	m_inspector->m_pending_events.push(std::move(evt));
}

void trovi_usergroup_manager::dump_users_groups(morv_dumper *dumper)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("no capture is open");
	}
	trovi_evt evt(m_inspector);
	for(const auto &container : m_userlist)
	{
		for(const auto &entry : container.second)
		{
			user_to_trovi_event(entry.second.get(), &evt, container.first, USER_ADDED);
			if(morv_dump(handle, dumper, evt.m_pevt, 0, 0) != MORV_SUCCESS)
			{
				throw trovi_exception(morv_getlasterr(handle));
			}
		}
	}
	for(const auto &container : m_grouplist)
	{
		for(const auto &entry : container.second)
		{
			group_to_trovi_event(entry.second.get(), &evt, container.first,
			                     GROUP_ADDED);
			if(morv_dump(handle, dumper, evt.m_pevt, 0, 0) != MORV_SUCCESS)
			{
				throw trovi_exception(morv_getlasterr(handle));
			}
		}
	}
}
