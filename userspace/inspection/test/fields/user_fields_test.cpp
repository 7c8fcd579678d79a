/*
 * Tests the user and group fields, which take their values from the thread's record except for the
 * user name on container events. The fixture sets up one containerised thread whose ids, names and
 * container id the tests compare against. On container events the name comes from the container's
 * record, found by the thread's container id, and is missing until that record is added.
 */
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "event_types.h"
#include "field_fixture.h"
#include "filter/trovi_filter_check_group.h"
#include "filter/trovi_filter_check_user.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t CONTAINER_E = 272, CONTAINER_JSON_E = 324;
constexpr int64_t USER_PID = 50;

class user_fields : public field_fixture
{
protected:
	// The names are chosen so that a mix-up shows: the login name differs from the user name, and
	// the group name cannot be mistaken for the group id.
	user_fields()
	{
		trovi_threadinfo *tinfo = add_process(USER_PID);
		auto user = std::make_shared<morv_userinfo>();
		strcpy(user->name, "alice");
		strcpy(user->homedir, "/home/alice");
		strcpy(user->shell, "/bin/zsh");
		tinfo->m_user = trovi_user_ref(1000, 1000, user);
		auto login = std::make_shared<morv_userinfo>();
		strcpy(login->name, "nobody-login");
		// The unset login id has all bits on. The field is signed, so it reads as -1 and compares
		// as less than 0.
		tinfo->m_loginuser = trovi_user_ref(UINT32_MAX, 0, login);
		auto group = std::make_shared<morv_groupinfo>();
		strcpy(group->name, "not-a-number");
		tinfo->m_group = trovi_group_ref(1000, group);
		tinfo->m_container_id = "c1";
	}
};

const char *const USER_FIELDS[] = {"user.uid",      "user.name",      "user.homedir", "user.shell",
                                   "user.loginuid", "user.loginname", "group.gid",    "group.name"};
} // namespace

TEST_F(user_fields, thread_records_give_every_field)
{
	trovi_evt &evt = bind(build_event(CHDIR_EXIT, 5000, USER_PID, 0, int64_t(0), "/"));
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"user.uid", "1000"},
	    // A thread in a container still names its own user outside container events.
	    {"user.name", "alice"},
	    {"user.homedir", "/home/alice"},
	    {"user.shell", "/bin/zsh"},
	    {"user.loginuid", "-1"},
	    {"user.loginname", "nobody-login"},
	    {"group.gid", "1000"},
	    {"group.name", "not-a-number"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, evt), r.text) << r.field;
	}
	EXPECT_TRUE(passes("group.gid", CO_EQ, "1000", evt));
	EXPECT_FALSE(passes("group.gid", CO_EQ, "1001", evt));
	EXPECT_TRUE(passes("group.gid", CO_LT, "1001", evt));
	EXPECT_TRUE(passes("user.uid", CO_EQ, "1000", evt));
	EXPECT_TRUE(passes("user.loginuid", CO_LT, "0", evt));
}

TEST_F(user_fields, event_without_thread_gives_no_value)
{
	// No record exists for tid 777, and even the numeric ids then give no value instead of 0.
	trovi_evt &evt = bind(build_event(CHDIR_EXIT, 5000, 777, 0, int64_t(0), "/"));
	for(const char *field : USER_FIELDS)
	{
		EXPECT_EQ(text_of(field, evt), "<no value>") << field;
	}
}

TEST_F(user_fields, container_events_name_the_container_user)
{
	for(uint16_t type : {CONTAINER_E, CONTAINER_JSON_E})
	{
		// This loop must run before the container is added. Only the name depends on the
		// container; the uid still comes from the thread. A missing name also fails the comparison
		// and does not fall back to "alice".
		trovi_evt &missing = bind(build_event(type, 5000, USER_PID, 0, "{}"));
		EXPECT_EQ(text_of("user.name", missing), "<no value>") << type;
		EXPECT_EQ(text_of("user.uid", missing), "1000");
		EXPECT_FALSE(passes("user.name", CO_EQ, "alice", missing)) << type;
	}
	auto info = std::make_shared<trovi_container_info>();
	// Must equal the container id in the thread's record, as that links the two.
	info->m_id = "c1";
	info->m_container_user = "app";
	m_inspector->m_container_manager.add_container(info);
	for(uint16_t type : {CONTAINER_E, CONTAINER_JSON_E})
	{
		trovi_evt &found = bind(build_event(type, 5000, USER_PID, 0, "{}"));
		EXPECT_EQ(text_of("user.name", found), "app") << type;
		// Compared too as the container's user, not the thread's.
		EXPECT_TRUE(passes("user.name", CO_EQ, "app", found)) << type;
		EXPECT_FALSE(passes("user.name", CO_EQ, "alice", found)) << type;
		EXPECT_TRUE(passes("user.name", CO_STARTSWITH, "ap", found)) << type;
	}
	// The container is known by now, yet an ordinary event still names the thread's user.
	trovi_evt &other = bind(build_event(CHDIR_EXIT, 5000, USER_PID, 0, int64_t(0), "/"));
	EXPECT_EQ(text_of("user.name", other), "alice");
}
