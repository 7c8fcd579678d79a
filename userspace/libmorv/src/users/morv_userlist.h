// The host's users and groups, which consumers use to name user and group
// ids. Built at open from the system databases (or the host root's passwd
// and group files), or read from a capture file.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"

constexpr int MORV_USERNAME_LEN = 256;
constexpr int MORV_HOMEDIR_LEN = 1024;
constexpr int MORV_SHELL_LEN = 1024;

struct morv_userinfo
{
	uint32_t uid;
	uint32_t gid;
	char name[MORV_USERNAME_LEN];
	char homedir[MORV_HOMEDIR_LEN];
	char shell[MORV_SHELL_LEN];
};

struct morv_groupinfo
{
	uint32_t gid;
	char name[MORV_USERNAME_LEN];
};

struct morv_userlist
{
	uint32_t nusers;
	uint32_t ngroups;
	uint32_t totsavelen; // bytes of the entries in the version-1 user-list block
	morv_userinfo *users;
	morv_groupinfo *groups;
};

// Replaces the handle's list. 0 (also when a host root has no passwd file:
// the handle then has no list), or 1 with the last-error text set and the
// handle left without a list.
int morv_create_userlist(morv_scan_state *handle);
void morv_free_userlist(morv_userlist *list);
