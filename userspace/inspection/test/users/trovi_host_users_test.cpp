#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "users/trovi_host_users.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct found_user
{
	std::string name;
	std::string home;
	std::string shell;
	bool operator==(const found_user &other) const
	{
		return name == other.name && home == other.home && shell == other.shell;
	}
};

std::ostream &operator<<(std::ostream &out, const found_user &user)
{
	return out << user.name << ':' << user.home << ':' << user.shell;
}

// What a new manager finds for each id with add(manager, id), inside a
// batch or not.
template <typename add_t> auto found_by(const std::vector<uint32_t> &ids, bool batch, add_t add)
{
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	std::optional<trovi_usergroup_manager::host_batch> scope;
	if(batch)
	{
		scope.emplace(&users);
	}
	std::vector<decltype(add(users, 0u))> found;
	for(uint32_t id : ids)
	{
		found.push_back(add(users, id));
	}
	return found;
}

std::vector<found_user> users_found(const std::vector<uint32_t> &ids, bool batch)
{
	return found_by(ids, batch,
	                [](trovi_usergroup_manager &users, uint32_t id)
	                {
		                const morv_userinfo *user =
		                    users.add_user("", id, 1, nullptr, nullptr, nullptr, false);
		                return found_user{user->name, user->homedir, user->shell};
	                });
}

std::vector<std::string> groups_found(const std::vector<uint32_t> &ids, bool batch)
{
	return found_by(ids, batch,
	                [](trovi_usergroup_manager &users, uint32_t id)
	                { return std::string(users.add_group("", id, nullptr, false)->name); });
}
} // namespace

// A batch reads the database once and must find what a lookup per id finds:
// the first of two entries of an id, texts cut to their fields, "<NA>" for
// an id without one or a database without its file.
TEST(trovi_host_users, a_batch_finds_what_lookups_by_id_find)
{
	const std::string long_shell(1500, 's');
	morv_temp_tree tree;
	tree.write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
	                         "svc:x:900:901:Service:/srv/svc:/usr/sbin/nologin\n"
	                         "svc2:x:900:901:Later:/srv/later:/bin/sh\n"
	                         "long:x:902:1::/home/long:" +
	                             long_shell + "\n");
	tree.write("etc/group", "root:x:0:\nsvcgroup:x:901:svc\nlater:x:901:\n");
	morv_platform_scope scope;
	scope.set_host_root(tree.root());
	const std::vector<uint32_t> ids = {900, 0, 902, 12345, 901};
	const std::vector<found_user> by_id = users_found(ids, false);
	EXPECT_EQ(by_id[0], (found_user{"svc", "/srv/svc", "/usr/sbin/nologin"}));
	EXPECT_EQ(by_id[2].shell.size(), static_cast<size_t>(MORV_SHELL_LEN - 1));
	EXPECT_EQ(by_id[3], (found_user{"<NA>", "<NA>", "<NA>"}));
	EXPECT_EQ(users_found(ids, true), by_id);
	const std::vector<std::string> groups_by_id = groups_found(ids, false);
	EXPECT_EQ(groups_by_id,
	          (std::vector<std::string>{"<NA>", "root", "<NA>", "<NA>", "svcgroup"}));
	EXPECT_EQ(groups_found(ids, true), groups_by_id);

	morv_temp_tree empty;
	scope.set_host_root(empty.root());
	EXPECT_EQ(users_found(ids, true), users_found(ids, false));
	EXPECT_EQ(groups_found(ids, true), groups_found(ids, false));
}

TEST(trovi_host_users, a_batch_finds_what_the_system_lookups_find)
{
	uint32_t absent = 54321;
	while(getpwuid(absent) != nullptr)
	{
		++absent;
	}
	const std::vector<uint32_t> ids = {static_cast<uint32_t>(getuid()), 0, absent};
	const std::vector<found_user> by_id = users_found(ids, false);
	EXPECT_EQ(by_id[0].name, getpwuid(getuid())->pw_name);
	EXPECT_EQ(by_id[2].name, "<NA>");
	EXPECT_EQ(users_found(ids, true), by_id);
	EXPECT_EQ(groups_found(ids, true), groups_found(ids, false));
}

// The database is read at the batch's first lookup, and only for the batch:
// entries added later are read afresh.
TEST(trovi_host_users, a_batch_reads_each_database_once_and_only_for_its_life)
{
	morv_temp_tree tree;
	tree.write("etc/passwd", "svc:x:900:901::/srv/svc:/bin/sh\n");
	tree.write("etc/group", "svcgroup:x:901:\n");
	morv_platform_scope scope;
	scope.set_host_root(tree.root());
	trovi inspector;
	trovi_usergroup_manager &users = *inspector.m_usergroup_manager;
	{
		const trovi_usergroup_manager::host_batch batch(&users);
		{
			// An inner batch leaves the snapshot to the outer one.
			const trovi_usergroup_manager::host_batch inner(&users);
			EXPECT_STREQ(
			    users.add_user("", 900, 1, nullptr, nullptr, nullptr, false)->name,
			    "svc");
		}
		EXPECT_STREQ(users.add_group("", 901, nullptr, false)->name, "svcgroup");
		tree.write("etc/passwd", "svc:x:900:901::/srv/svc:/bin/sh\n"
		                         "new:x:903:1::/home/new:/bin/sh\n");
		tree.write("etc/group", "svcgroup:x:901:\nnewgroup:x:903:\n");
		EXPECT_STREQ(users.add_user("", 903, 1, nullptr, nullptr, nullptr, false)->name,
		             "<NA>");
	}
	EXPECT_STREQ(users.add_group("", 903, nullptr, false)->name, "newgroup");
	EXPECT_TRUE(users.rm_user("", 903, false));
	EXPECT_STREQ(users.add_user("", 903, 1, nullptr, nullptr, nullptr, false)->name, "new");
}

TEST(trovi_host_users, listings_are_complete_with_files_and_systemd_alone)
{
	struct case_t
	{
		const char *config;
		bool passwd;
		bool group;
	};
	const case_t cases[] = {
	    {"passwd: files systemd\ngroup: files systemd\n", true, true},
	    {"passwd:files\ngroup:\tfiles\tsystemd \r\n", true, true},
	    {"passwd: files [NOTFOUND=return] systemd\n", false, false},
	    {"passwd: files ldap\ngroup: files sss\n", false, false},
	    {"passwd: compat\ngroup: files\n", false, true},
	    {"# passwd: ldap\npasswd: files # ldap\n", true, false},
	    {"passwd: files\npasswd: files\ngroup: files\n", false, true},
	    {"passwd:\n", false, false},
	    {"passwd: [NOTFOUND=return]\n", false, false},
	    {"", false, false},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(trovi_host_users::sources_list_everything(c.config, "passwd"), c.passwd)
		    << c.config;
		EXPECT_EQ(trovi_host_users::sources_list_everything(c.config, "group"), c.group)
		    << c.config;
	}
}
