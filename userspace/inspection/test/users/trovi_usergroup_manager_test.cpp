#include "capture/morv_handle_state.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "rings/morv_next.h"
#include "test_files.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t S = 1000000000ull;

// The types of the queued events, in order; the queue is emptied.
std::vector<uint16_t> drain(trovi &inspector)
{
	std::vector<uint16_t> types;
	std::shared_ptr<trovi_evt> evt;
	while(inspector.m_pending_events.try_pop(evt))
	{
		types.push_back(evt->get_type());
	}
	return types;
}

struct inited_inspector
{
	inited_inspector()
	{
		inspector.m_inited = true;
		users().init();
	}
	trovi_usergroup_manager &users() { return *inspector.m_usergroup_manager; }
	trovi inspector;
};

uint16_t param_len(const zek_evt_hdr *hdr, uint32_t j)
{
	uint16_t len;
	memcpy(&len, reinterpret_cast<const uint8_t *>(hdr) + sizeof(zek_evt_hdr) + 2 * j, 2);
	return len;
}
} // namespace

TEST(trovi_usergroup_manager, host_users_come_from_the_system_lookup)
{
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	const uid_t uid = getuid();
	const struct passwd *pw = getpwuid(uid);
	ASSERT_NE(pw, nullptr);
	const std::string name = pw->pw_name;
	const std::string home = pw->pw_dir;
	const std::string shell = pw->pw_shell;
	morv_userinfo *user = users.add_user("", uid, 77, nullptr, nullptr, nullptr, false);
	ASSERT_NE(user, nullptr);
	EXPECT_EQ(user->name, name);
	EXPECT_EQ(user->homedir, home);
	EXPECT_EQ(user->shell, shell);
	EXPECT_EQ(user->gid, 77u);

	uint32_t absent = 54321;
	while(getpwuid(absent) != nullptr)
	{
		++absent;
	}
	morv_userinfo *unknown = users.add_user("", absent, 1, nullptr, nullptr, nullptr, false);
	ASSERT_NE(unknown, nullptr);
	EXPECT_STREQ(unknown->name, "<NA>");
	EXPECT_STREQ(unknown->homedir, "<NA>");
	EXPECT_STREQ(unknown->shell, "<NA>");
}

TEST(trovi_usergroup_manager, host_root_files_name_users_and_groups)
{
	morv_temp_tree tree;
	tree.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
	                         "svc:x:900:901:Service:/srv/svc:/usr/sbin/nologin\n");
	tree.write("etc/group", "root:x:0:\nsvcgroup:x:901:svc\n");
	morv_platform_scope scope;
	scope.set_host_root(tree.root());
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	morv_userinfo *svc = users.add_user("", 900, 901, nullptr, nullptr, nullptr, false);
	ASSERT_NE(svc, nullptr);
	EXPECT_STREQ(svc->name, "svc");
	EXPECT_STREQ(svc->homedir, "/srv/svc");
	EXPECT_STREQ(svc->shell, "/usr/sbin/nologin");
	EXPECT_STREQ(users.add_user("", 12345, 1, nullptr, nullptr, nullptr, false)->name, "<NA>");
	EXPECT_STREQ(users.add_group("", 901, nullptr, false)->name, "svcgroup");
	EXPECT_STREQ(users.add_group("", 4444, nullptr, false)->name, "<NA>");

	// Without the files every text is "<NA>".
	morv_temp_tree empty;
	scope.set_host_root(empty.root());
	EXPECT_STREQ(users.add_user("", 901, 1, nullptr, nullptr, nullptr, false)->shell, "<NA>");
	EXPECT_STREQ(users.add_group("", 0, nullptr, false)->name, "<NA>");
}

TEST(trovi_usergroup_manager, a_second_add_returns_the_first_entry_and_announces_nothing)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	morv_userinfo *first = users.add_user("c1", 10, 20, "alice", "/home/a", "/bin/sh", true);
	morv_userinfo *second = users.add_user("c1", 10, 99, "bob", "/home/b", "/bin/zsh", true);
	EXPECT_EQ(first, second);
	EXPECT_STREQ(second->name, "alice");
	EXPECT_EQ(second->gid, 20u);
	morv_groupinfo *group = users.add_group("c1", 20, "staff", true);
	EXPECT_EQ(users.add_group("c1", 20, "other", true), group);
	EXPECT_EQ(drain(fixture.inspector),
	          (std::vector<uint16_t>{trovi_usergroup_manager::USER_ADDED,
	                                 trovi_usergroup_manager::GROUP_ADDED}));
}

TEST(trovi_usergroup_manager, container_entries_without_texts_and_long_names)
{
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	morv_userinfo *user = users.add_user("c1", 10, 20, nullptr, nullptr, nullptr, false);
	ASSERT_NE(user, nullptr);
	EXPECT_STREQ(user->name, "<NA>");
	EXPECT_STREQ(user->homedir, "<NA>");
	EXPECT_STREQ(user->shell, "<NA>");
	EXPECT_STREQ(users.add_group("c1", 20, nullptr, false)->name, "<NA>");

	const std::string long_name(300, 'n');
	EXPECT_EQ(
	    std::string(users.add_user("c1", 11, 20, long_name.c_str(), "/h", "/s", false)->name),
	    long_name.substr(0, 255));
	EXPECT_EQ(std::string(users.add_group("c1", 21, long_name.c_str(), false)->name),
	          long_name.substr(0, 255));
	// The host keeps its own table.
	EXPECT_EQ(users.get_user("", 10), nullptr);
	ASSERT_NE(users.get_userlist("c1"), nullptr);
	EXPECT_EQ(users.get_userlist("c1")->size(), 2u);
}

TEST(trovi_usergroup_manager, ids_of_no_user_are_never_stored_or_announced)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	EXPECT_EQ(users.add_user("", 0xFFFFFFFF, 0xFFFFFFFF, "x", "y", "z", true), nullptr);
	EXPECT_EQ(users.add_group("", 0xFFFFFFFF, "x", true), nullptr);
	EXPECT_EQ(users.get_user("", 0xFFFFFFFF), nullptr);
	EXPECT_EQ(users.get_userlist(""), nullptr);
	EXPECT_TRUE(drain(fixture.inspector).empty());
}

TEST(trovi_usergroup_manager, switched_off_it_adds_and_announces_nothing_but_still_finds)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	users.add_user("c1", 10, 20, "alice", "/h", "/s", false);
	users.set_import_users(false);
	EXPECT_EQ(users.add_user("c1", 11, 20, "bob", "/h", "/s", true), nullptr);
	EXPECT_EQ(users.add_group("c1", 20, "g", true), nullptr);
	ASSERT_NE(users.get_user("c1", 10), nullptr);
	EXPECT_FALSE(users.clear_host_users_groups());
	EXPECT_TRUE(drain(fixture.inspector).empty());
}

TEST(trovi_usergroup_manager, nothing_is_announced_before_the_inspector_is_initialised)
{
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	ASSERT_NE(users.add_user("c1", 10, 20, "alice", "/h", "/s", true), nullptr);
	EXPECT_TRUE(users.rm_user("c1", 10, true));
	EXPECT_TRUE(drain(inspector).empty());
	inspector.m_inited = true;
	users.add_user("c1", 10, 20, "alice", "/h", "/s", true);
	EXPECT_EQ(drain(inspector).size(), 1u);
}

TEST(trovi_usergroup_manager, removals_are_announced_with_the_entry_then_erased)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	users.add_user("c1", 10, 20, "alice", "/h", "/s", false);
	users.add_group("c1", 20, "staff", false);
	EXPECT_FALSE(users.rm_user("c1", 99, true));
	EXPECT_FALSE(users.rm_group("c2", 20, true));
	EXPECT_TRUE(users.rm_user("c1", 10, true));
	EXPECT_TRUE(users.rm_group("c1", 20, false));
	EXPECT_EQ(users.get_user("c1", 10), nullptr);
	ASSERT_NE(users.get_userlist("c1"), nullptr);
	EXPECT_TRUE(users.get_userlist("c1")->empty());
	EXPECT_EQ(drain(fixture.inspector),
	          (std::vector<uint16_t>{trovi_usergroup_manager::USER_DELETED}));
}

// Host entries found before are found no more once removed, and ids
// alike in their low bits find each their own.
TEST(trovi_usergroup_manager, host_entries_found_before_go_with_their_removal)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	for(uint32_t id : {10u, 42u, 74u, 1034u})
	{
		users.add_user("", id, id, ("u" + std::to_string(id)).c_str(), "/h", "/s", false);
		users.add_group("", id, ("g" + std::to_string(id)).c_str(), false);
	}
	for(uint32_t id : {10u, 42u, 74u, 1034u})
	{
		ASSERT_NE(users.get_user("", id), nullptr);
		EXPECT_EQ(std::string(users.get_user("", id)->name), "u" + std::to_string(id));
		ASSERT_NE(users.get_group("", id), nullptr);
		EXPECT_EQ(std::string(users.get_group("", id)->name), "g" + std::to_string(id));
	}
	EXPECT_TRUE(users.rm_user("", 42, false));
	EXPECT_EQ(users.get_user("", 42), nullptr);
	EXPECT_TRUE(users.rm_group("", 74, false));
	EXPECT_EQ(users.get_group("", 74), nullptr);
	EXPECT_NE(users.get_user("", 74), nullptr);
	EXPECT_NE(users.get_group("", 42), nullptr);
	// Added again, they are the new entries.
	users.add_user("", 42, 42, "again", "/h", "/s", false);
	users.add_group("", 74, "again", false);
	ASSERT_NE(users.get_user("", 42), nullptr);
	EXPECT_EQ(std::string(users.get_user("", 42)->name), "again");
	ASSERT_NE(users.get_group("", 74), nullptr);
	EXPECT_EQ(std::string(users.get_group("", 74)->name), "again");
}

TEST(trovi_usergroup_manager, a_removed_container_takes_its_users_and_groups_along)
{
	inited_inspector fixture;
	trovi_usergroup_manager &users = fixture.users();
	users.add_user("c1", 10, 20, "alice", "/h", "/s", false);
	users.add_user("c1", 11, 20, "bob", "/h", "/s", false);
	users.add_group("c1", 20, "staff", false);
	users.add_user("c2", 10, 20, "carol", "/h", "/s", false);
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "c1";
	fixture.inspector.m_container_manager.add_container(info);
	EXPECT_TRUE(fixture.inspector.m_container_manager.remove_container("c1"));
	EXPECT_EQ(drain(fixture.inspector),
	          (std::vector<uint16_t>{trovi_usergroup_manager::USER_DELETED,
	                                 trovi_usergroup_manager::USER_DELETED,
	                                 trovi_usergroup_manager::GROUP_DELETED}));
	EXPECT_EQ(users.get_userlist("c1"), nullptr);
	EXPECT_EQ(users.get_grouplist("c1"), nullptr);
	EXPECT_NE(users.get_user("c2", 10), nullptr);
}

TEST(trovi_usergroup_manager, user_event_records)
{
	trovi inspector;
	inspector.m_last_event_ts = 1234;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	morv_userinfo *root = users.add_user("", 0, 0, "root", "/root", "/bin/bash", false);
	trovi_evt evt(&inspector);
	ASSERT_TRUE(users.user_to_trovi_event(root, &evt, "", trovi_usergroup_manager::USER_ADDED));
	EXPECT_EQ(morv_event_getlen(evt.m_pevt), 68u);
	EXPECT_EQ(evt.get_type(), 354);
	EXPECT_EQ(evt.get_ts(), 1234u);
	EXPECT_EQ(evt.get_tid(), ZEK_NO_TID);
	EXPECT_EQ(evt.m_cpuid, 0);
	EXPECT_EQ(morv_event_get_nparams(evt.m_pevt), 6u);
	const std::vector<uint16_t> expected = {4, 4, 5, 6, 10, 1};
	for(uint32_t j = 0; j < expected.size(); ++j)
	{
		EXPECT_EQ(param_len(evt.m_pevt, j), expected[j]) << j;
	}
	EXPECT_STREQ(evt.get_param_value_raw("shell")->m_val, "/bin/bash");

	morv_groupinfo *group = users.add_group("c9", 5, "wheel", false);
	ASSERT_TRUE(
	    users.group_to_trovi_event(group, &evt, "c9", trovi_usergroup_manager::GROUP_DELETED));
	EXPECT_EQ(morv_event_getlen(evt.m_pevt), 38u + 5 + 2);
	EXPECT_EQ(evt.get_type(), 360);
	EXPECT_STREQ(evt.get_param_value_raw("container_id")->m_val, "c9");
}

TEST(trovi_usergroup_manager, host_tables_are_flushed_once_per_minute_of_event_time)
{
	for(uint64_t interval_s : {60ull, 20ull})
	{
		trovi inspector;
		inspector.m_usergroup_purge_interval_ns = interval_s * S;
		trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
		const uint64_t t0 = 1700000000ull * S;
		std::vector<uint64_t> flushed_at;
		for(uint64_t second = 0; second <= 200; ++second)
		{
			inspector.m_last_event_ts = t0 + second * S;
			users.add_user("", 1, 1, "u", "/h", "/s", false);
			if(users.clear_host_users_groups())
			{
				flushed_at.push_back(second);
				EXPECT_EQ(users.get_user("", 1), nullptr);
				EXPECT_TRUE(users.get_grouplist("")->empty());
			}
		}
		ASSERT_FALSE(flushed_at.empty());
		// The first a minute after the first check whatever the interval, then one interval
		// apart.
		EXPECT_EQ(flushed_at[0], 61u) << interval_s;
		for(size_t j = 1; j < flushed_at.size(); ++j)
		{
			EXPECT_EQ(flushed_at[j] - flushed_at[j - 1], interval_s + 1);
		}
	}
}

TEST(trovi_usergroup_manager, entries_are_written_into_capture_files)
{
	tvx_test::temp_dir dir("trovi_users");
	const std::string path = dir.path() + "/users.scap";
	trovi_nodriver_inspector inspector;
	trovi_usergroup_manager &users = *inspector->m_usergroup_manager;
	users.add_user("", 0, 0, "root", "/root", "/bin/bash", false);
	users.add_user("c1", 7, 8, "app", "/app", "/bin/sh", false);
	users.add_group("c1", 8, "appgroup", false);
	morv_dumper *dumper = morv_dump_open(inspector->m_capture, path.c_str(), 0, true);
	ASSERT_NE(dumper, nullptr);
	users.dump_users_groups(dumper);
	morv_dump_close(dumper);

	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(reader, nullptr) << error;
	std::vector<uint16_t> types;
	std::vector<std::string> containers;
	zek_evt_hdr *event = nullptr;
	uint16_t cpu = 0;
	while(morv_next(reader, &event, &cpu) == MORV_SUCCESS)
	{
		types.push_back(morv_event_get_type(event));
	}
	morv_close(reader);
	std::sort(types.begin(), types.end());
	EXPECT_EQ(types, (std::vector<uint16_t>{354, 354, 358}));
}
