#include "users/morv_userlist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>

#include "capture/morv_codes.h"
#include "morv_host_root.h"
#include "proc/morv_scan_error.h"

namespace
{
constexpr uint32_t k_initial_capacity = 32;
// Version-1 block bytes of one entry besides its texts.
constexpr uint32_t k_user_entry_len = 15;
constexpr uint32_t k_group_entry_len = 7;

// Copies src (absent: empty), keeping at most len - 1 bytes; the stored length.
uint32_t copy_field(char *dst, size_t len, const char *src)
{
	size_t n = src != nullptr ? strnlen(src, len - 1) : 0;
	if(n > 0)
	{
		memcpy(dst, src, n);
	}
	dst[n] = '\0';
	return static_cast<uint32_t>(n);
}

// Grows a calloc'ed array to twice its capacity.
template <typename T> bool grow(T **array, uint32_t *capacity)
{
	auto *grown = static_cast<T *>(realloc(*array, sizeof(T) * *capacity * 2));
	if(grown == nullptr)
	{
		return false;
	}
	*array = grown;
	*capacity *= 2;
	return true;
}

// Shrinks an array to its count; a failing shrink keeps the larger array.
template <typename T> void shrink(T **array, uint32_t count, uint32_t capacity)
{
	if(count == capacity || count == 0)
	{
		return;
	}
	auto *shrunk = static_cast<T *>(realloc(*array, sizeof(T) * count));
	if(shrunk != nullptr)
	{
		*array = shrunk;
	}
}

int read_users(morv_scan_state *handle, morv_userlist *list, bool *no_passwd)
{
	const char *root = morv_get_host_root();
	FILE *file = nullptr;
	if(root[0] == '\0')
	{
		setpwent();
	}
	else
	{
		char path[4096];
		snprintf(path, sizeof(path), "%s/etc/passwd", root);
		file = fopen(path, "re");
		if(file == nullptr)
		{
			*no_passwd = true;
			return MORV_SUCCESS;
		}
	}
	uint32_t capacity = k_initial_capacity;
	int res = MORV_SUCCESS;
	for(;;)
	{
		struct passwd *pw = file != nullptr ? fgetpwent(file) : getpwent();
		if(pw == nullptr)
		{
			break;
		}
		if(list->nusers == capacity && !grow(&list->users, &capacity))
		{
			morv_lasterrf(handle, "userlist allocation failed(2)");
			res = MORV_FAILURE;
			break;
		}
		morv_userinfo *user = &list->users[list->nusers++];
		user->uid = pw->pw_uid;
		user->gid = pw->pw_gid;
		list->totsavelen += k_user_entry_len +
		                    copy_field(user->name, sizeof(user->name), pw->pw_name) +
		                    copy_field(user->homedir, sizeof(user->homedir), pw->pw_dir) +
		                    copy_field(user->shell, sizeof(user->shell), pw->pw_shell);
	}
	if(file != nullptr)
	{
		fclose(file);
	}
	else
	{
		endpwent();
	}
	if(res == MORV_SUCCESS)
	{
		shrink(&list->users, list->nusers, capacity);
	}
	return res;
}

int read_groups(morv_scan_state *handle, morv_userlist *list)
{
	const char *root = morv_get_host_root();
	FILE *file = nullptr;
	if(root[0] == '\0')
	{
		setgrent();
	}
	else
	{
		char path[4096];
		snprintf(path, sizeof(path), "%s/etc/group", root);
		file = fopen(path, "re");
		if(file == nullptr)
		{
			morv_lasterrf(handle, "failed to open %s", path);
			return MORV_FAILURE;
		}
	}
	uint32_t capacity = k_initial_capacity;
	int res = MORV_SUCCESS;
	for(;;)
	{
		struct group *gr = file != nullptr ? fgetgrent(file) : getgrent();
		if(gr == nullptr)
		{
			break;
		}
		if(list->ngroups == capacity && !grow(&list->groups, &capacity))
		{
			morv_lasterrf(handle, "grouplist allocation failed(2)");
			res = MORV_FAILURE;
			break;
		}
		morv_groupinfo *group = &list->groups[list->ngroups++];
		group->gid = gr->gr_gid;
		list->totsavelen +=
		    k_group_entry_len + copy_field(group->name, sizeof(group->name), gr->gr_name);
	}
	if(file != nullptr)
	{
		fclose(file);
	}
	else
	{
		endgrent();
	}
	if(res == MORV_SUCCESS)
	{
		shrink(&list->groups, list->ngroups, capacity);
	}
	return res;
}
} // namespace

void morv_free_userlist(morv_userlist *list)
{
	if(list == nullptr)
	{
		return;
	}
	free(list->users);
	free(list->groups);
	free(list);
}

int morv_create_userlist(morv_scan_state *handle)
{
	morv_free_userlist(handle->m_userlist);
	handle->m_userlist = nullptr;

	auto *list = static_cast<morv_userlist *>(calloc(1, sizeof(morv_userlist)));
	if(list == nullptr)
	{
		morv_lasterrf(handle, "userlist allocation failed(1)");
		return MORV_FAILURE;
	}
	list->users =
	    static_cast<morv_userinfo *>(calloc(k_initial_capacity, sizeof(morv_userinfo)));
	if(list->users == nullptr)
	{
		morv_lasterrf(handle, "userlist allocation failed(2)");
		morv_free_userlist(list);
		return MORV_FAILURE;
	}
	list->groups =
	    static_cast<morv_groupinfo *>(calloc(k_initial_capacity, sizeof(morv_groupinfo)));
	if(list->groups == nullptr)
	{
		morv_lasterrf(handle, "grouplist allocation failed(2)");
		morv_free_userlist(list);
		return MORV_FAILURE;
	}
	bool no_passwd = false;
	if(read_users(handle, list, &no_passwd) != MORV_SUCCESS)
	{
		morv_free_userlist(list);
		return MORV_FAILURE;
	}
	if(no_passwd)
	{
		// A host root without users: not an error, the handle has no list.
		morv_free_userlist(list);
		return MORV_SUCCESS;
	}
	if(read_groups(handle, list) != MORV_SUCCESS)
	{
		morv_free_userlist(list);
		return MORV_FAILURE;
	}
	handle->m_userlist = list;
	return MORV_SUCCESS;
}
