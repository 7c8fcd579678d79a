/*
 * Checks the user and group list against this machine's own database and against passwd and group
 * files under a fake host root. with_host_root does the shared work for the latter: it writes the
 * files, sets the prefix, creates the list, lets a callback judge it and frees the state. A
 * missing passwd file gives success without a list, while passwd without group is an error.
 */
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "morv_host_root.h"
#include "morv_platform_scope.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"
#include "users/morv_userlist.h"

namespace
{
class userlist : public morv_scan_fixture
{
};

uint32_t expected_savelen(const morv_userlist *list)
{
	uint32_t len = 0;
	for(uint32_t i = 0; i < list->nusers; i++)
	{
		// A user counts 15 bytes plus three strings without their terminators, so root, /root and
		// /bin/sh give 15 + 4 + 5 + 7 = 31. A group counts 7 plus its name.
		const morv_userinfo &u = list->users[i];
		len += 15 + strlen(u.name) + strlen(u.homedir) + strlen(u.shell);
	}
	for(uint32_t i = 0; i < list->ngroups; i++)
	{
		len += 7 + strlen(list->groups[i].name);
	}
	return len;
}

TEST_F(userlist, this_machine_users_and_groups_are_listed)
{
	// With a host root set, the list would come from there while getpwent below reads this
	// machine's database, and the counts could differ.
	if(morv_get_host_root()[0] != '\0')
	{
		GTEST_SKIP() << "reads this machine's user database; a host root is set";
	}
	ASSERT_EQ(MORV_SUCCESS, morv_create_userlist(&m_state)) << m_lasterr;
	const morv_userlist *list = m_state.m_userlist;
	ASSERT_NE(nullptr, list);
	uint32_t users = 0;
	// Rewinds to the first entry, so an earlier walk through the database can't shorten the count.
	setpwent();
	while(getpwent() != nullptr)
	{
		users++;
	}
	endpwent();
	EXPECT_EQ(users, list->nusers);
	bool root_user = false;
	for(uint32_t i = 0; i < list->nusers; i++)
	{
		// Several accounts may share uid 0, so the uid and the name must match on the same entry.
		root_user |= list->users[i].uid == 0 && std::string(list->users[i].name) == "root";
	}
	EXPECT_TRUE(root_user);
	bool root_group = false;
	for(uint32_t i = 0; i < list->ngroups; i++)
	{
		root_group |= list->groups[i].gid == 0;
	}
	EXPECT_TRUE(root_group);
	EXPECT_EQ(expected_savelen(list), list->totsavelen);
	morv_free_userlist(nullptr);
}

// Runs check on the result of reading the users of a fresh host root.
void with_host_root(const std::function<void(const morv_temp_tree &)> &setup,
                    const std::function<std::string(morv_scan_state *, int)> &check)
{
	// Declared first and so destroyed last: the platform scope ends while the tree object still
	// exists.
	morv_temp_tree tree;
	setup(tree);
	morv_platform_scope platform;
	platform.set_host_root(tree.root());
	char lasterr[MORV_LASTERR_LEN];
	morv_scan_state state;
	morv_scan_state_init(&state, lasterr);
	// check returns an empty string when satisfied, otherwise a description that the failed
	// comparison prints. It has to run before the state is freed, since it reads the list.
	EXPECT_EQ("", check(&state, morv_create_userlist(&state)));
	morv_scan_state_free(&state);
}

TEST(userlist_host_root, a_passwd_file_without_a_group_file_fails)
{
	with_host_root([](const morv_temp_tree &tree)
	               { tree.write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"); },
	               [](morv_scan_state *state, int rc) -> std::string
	               {
		               // The callback runs while the prefix is set, so this gives the path of the
		               // temporary tree.
		               std::string expected = std::string("failed to open ") +
		                                      morv_get_host_root() + "/etc/group";
		               if(rc != MORV_FAILURE || state->m_lasterr != expected)
		               {
			               return "rc " + std::to_string(rc) + " text " +
			                      state->m_lasterr;
		               }
		               return state->m_userlist == nullptr ? "" : "a list remained";
	               });
}

TEST(userlist_host_root, no_passwd_file_means_no_list_and_no_error)
{
	with_host_root([](const morv_temp_tree &tree) { tree.write("etc/group", "root:x:0:\n"); },
	               [](morv_scan_state *state, int rc) -> std::string
	               {
		               if(rc != MORV_SUCCESS)
		               {
			               return "rc " + std::to_string(rc);
		               }
		               // Success alone doesn't promise a list, so a caller has to test the pointer
		               // as well as the return code.
		               return state->m_userlist == nullptr ? "" : "a list was made";
	               });
}

TEST(userlist_host_root, the_host_files_are_read_in_full_with_long_fields_cut)
{
	with_host_root(
	    [](const morv_temp_tree &tree)
	    {
		    std::string passwd;
		    for(int i = 0; i < 32; i++)
		    {
			    // The uid and gid of a line differ by 1000, so mixing up the two fields would
			    // show.
			    passwd += "user" + std::to_string(i) +
			              ":x:" + std::to_string(1000 + i) + ":" +
			              std::to_string(2000 + i) + ":U:/home/u" + std::to_string(i) +
			              ":/bin/sh\n";
		    }
		    // The home directory is 2000 characters long with its slash, and the shell after it is
		    // empty.
		    passwd += "long:x:5000:5000::/" + std::string(1999, 'h') + ":\n";
		    tree.write("etc/passwd", passwd);
		    tree.write("etc/group", "root:x:0:\nstaff:x:50:user1\n" +
		                                std::string(300, 'g') + ":x:60:\n");
	    },
	    [](morv_scan_state *state, int rc) -> std::string
	    {
		    const morv_userlist *list = state->m_userlist;
		    if(rc != MORV_SUCCESS || list == nullptr)
		    {
			    return std::string("create failed: ") + state->m_lasterr;
		    }
		    // 32 short lines and the long one make 33, so no part of the long line was taken for
		    // another user.
		    if(list->nusers != 33 || list->ngroups != 3)
		    {
			    return "counts " + std::to_string(list->nusers) + "/" +
			           std::to_string(list->ngroups);
		    }
		    const morv_userinfo &first = list->users[0];
		    if(first.uid != 1000 || first.gid != 2000 ||
		       std::string(first.name) != "user0" ||
		       std::string(first.homedir) != "/home/u0" ||
		       std::string(first.shell) != "/bin/sh")
		    {
			    return "first user wrong";
		    }
		    const morv_userinfo &last = list->users[32];
		    // The home directory is cut from 2000 to 1023 characters, yet the fields around it are
		    // still read correctly.
		    if(last.uid != 5000 || strlen(last.homedir) != 1023 || last.shell[0] != '\0')
		    {
			    return "long user wrong: home " + std::to_string(strlen(last.homedir));
		    }
		    // Group members are not part of the name, and the name of 300 characters is cut to
		    // 255.
		    if(list->groups[1].gid != 50 || std::string(list->groups[1].name) != "staff" ||
		       strlen(list->groups[2].name) != 255)
		    {
			    return "groups wrong";
		    }
		    // The total counts the strings as stored, after cutting: the long user adds 15 + 4 +
		    // 1023 + 0 = 1042.
		    if(list->totsavelen != expected_savelen(list))
		    {
			    return "totsavelen " + std::to_string(list->totsavelen);
		    }
		    return "";
	    });
}
} // namespace
