// Interface-list and user-list blocks of both versions into the handle's
// lists.
#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "net/morv_iflist.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_block_input.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_truncated.h"
#include "users/morv_userlist.h"

namespace
{
constexpr const char *k_corrupted_iflist = "trace file has corrupted interface list";

// Fixed bytes of an interface entry after its 2-byte layout code and name
// length: the record without the name; 0 for an unknown code.
uint32_t if_fixed_len(uint16_t code)
{
	switch(code)
	{
	case MORV_IFINFO_IPV4:
		return 24;
	case MORV_IFINFO_IPV6:
		return 60;
	case MORV_IFINFO_IPV4_NOLINKSPEED:
		return 16;
	case MORV_IFINFO_IPV6_NOLINKSPEED:
		return 52;
	default:
		return 0;
	}
}

// One entry of the body at pos: where its record starts and how far the
// next entry is. False (text set) when it does not fit or is unknown.
struct if_entry
{
	const uint8_t *record;
	uint16_t code;
	uint64_t step;
};

bool next_if_entry(morv_scan_state *scan, const uint8_t *pos, uint64_t remaining, bool v2,
                   if_entry *e)
{
	const uint64_t prefix = v2 ? 4 : 0;
	if(remaining < prefix + 4)
	{
		morv_lasterrf(scan, "%s(2) toread=%u, entrysize=%u", k_corrupted_iflist,
		              static_cast<unsigned>(remaining), static_cast<unsigned>(prefix + 4));
		return false;
	}
	e->record = pos + prefix;
	e->code = morv_load_u16(e->record);
	const uint32_t fixed = if_fixed_len(e->code);
	if(fixed == 0)
	{
		if(v2)
		{
			morv_lasterrf(scan, "unknown interface type %d", e->code);
		}
		else
		{
			morv_lasterrf(scan, "%s(1)", k_corrupted_iflist);
		}
		return false;
	}
	const uint64_t computed = fixed + uint64_t{morv_load_u16(e->record + 2)};
	const uint64_t stated = v2 ? morv_load_u32(pos) : 0;
	e->step = prefix + (stated != 0 ? stated : computed);
	if(e->step > remaining)
	{
		morv_lasterrf(scan, "%s(2) toread=%u, entrysize=%u", k_corrupted_iflist,
		              static_cast<unsigned>(remaining), static_cast<unsigned>(e->step));
		return false;
	}
	return true;
}

template <typename E>
bool copy_if_entry(morv_scan_state *scan, const if_entry &e, uint64_t room, E *out,
                   uint32_t addr_len, const char *fit_code)
{
	const uint16_t name_len = morv_load_u16(e.record + 2);
	if(name_len > MORV_IFNAME_LEN - 1)
	{
		morv_lasterrf(scan, "%s(0)", k_corrupted_iflist);
		return false;
	}
	const bool with_speed = e.code == MORV_IFINFO_IPV4 || e.code == MORV_IFINFO_IPV6;
	const uint64_t fixed = 4 + 3 * uint64_t{addr_len} + (with_speed ? 8 : 0);
	if(fixed + name_len > room)
	{
		morv_lasterrf(scan, "%s%s", k_corrupted_iflist, fit_code);
		return false;
	}
	const uint8_t *p = e.record + 4;
	out->type = e.code;
	out->ifnamelen = name_len;
	memcpy(&out->addr, p, addr_len);
	memcpy(&out->netmask, p + addr_len, addr_len);
	memcpy(&out->bcast, p + 2 * addr_len, addr_len);
	out->linkspeed = 0;
	if(with_speed)
	{
		memcpy(&out->linkspeed, p + 3 * addr_len, 8);
	}
	memcpy(out->ifname, e.record + fixed, name_len);
	out->ifname[name_len] = '\0';
	return true;
}

int parse_iflist(morv_scan_state *scan, const uint8_t *body, uint64_t len, bool v2,
                 morv_addrlist **result)
{
	uint32_t n4 = 0;
	uint32_t n6 = 0;
	if_entry e;
	for(uint64_t at = 0; len - at > 3; at += e.step)
	{
		if(!next_if_entry(scan, body + at, len - at, v2, &e))
		{
			return MORV_FAILURE;
		}
		if(e.code == MORV_IFINFO_IPV4 || e.code == MORV_IFINFO_IPV4_NOLINKSPEED)
		{
			n4++;
		}
		else
		{
			n6++;
		}
	}
	auto *list = static_cast<morv_addrlist *>(calloc(1, sizeof(morv_addrlist)));
	if(list == nullptr)
	{
		morv_lasterrf(scan, "morv_read_iflist allocation failed(1)");
		return MORV_FAILURE;
	}
	list->v4list =
	    static_cast<morv_ifinfo_ipv4 *>(calloc(n4 > 0 ? n4 : 1, sizeof(morv_ifinfo_ipv4)));
	list->v6list =
	    static_cast<morv_ifinfo_ipv6 *>(calloc(n6 > 0 ? n6 : 1, sizeof(morv_ifinfo_ipv6)));
	if(list->v4list == nullptr || list->v6list == nullptr)
	{
		morv_lasterrf(scan, list->v4list == nullptr
		                        ? "morv_read_iflist allocation failed(2)"
		                        : "getifaddrs allocation failed(3)");
		morv_free_iflist(list);
		return MORV_FAILURE;
	}
	list->n_v4_addrs = n4;
	list->n_v6_addrs = n6;
	list->totlen = static_cast<uint32_t>(v2 ? len - 4 * (uint64_t{n4} + n6) : len);
	uint32_t i4 = 0;
	uint32_t i6 = 0;
	for(uint64_t at = 0; len - at > 3; at += e.step)
	{
		next_if_entry(scan, body + at, len - at, v2, &e);
		const uint64_t room = body + len - e.record;
		bool ok = true;
		switch(e.code)
		{
		case MORV_IFINFO_IPV4:
			ok = copy_if_entry(scan, e, room, &list->v4list[i4++], 4, "(3)");
			break;
		case MORV_IFINFO_IPV4_NOLINKSPEED:
			ok = copy_if_entry(scan, e, room, &list->v4list[i4++], 4, "(4)");
			break;
		case MORV_IFINFO_IPV6:
			ok = copy_if_entry(scan, e, room, &list->v6list[i6++], 16, "(5)");
			break;
		default:
			ok = copy_if_entry(scan, e, room, &list->v6list[i6++], 16, "(6)");
			break;
		}
		if(!ok)
		{
			morv_free_iflist(list);
			return MORV_FAILURE;
		}
	}
	*result = list;
	return MORV_SUCCESS;
}

template <typename T> bool grow(T **array, uint32_t count, uint32_t *capacity)
{
	if(count < *capacity)
	{
		return true;
	}
	uint32_t want = *capacity == 0 ? 16 : *capacity * 2;
	auto *grown = static_cast<T *>(realloc(*array, sizeof(T) * want));
	if(grown == nullptr)
	{
		return false;
	}
	*array = grown;
	*capacity = want;
	return true;
}

bool read_user(morv_block_input *in, morv_userinfo *u)
{
	return in->get_value(&u->uid) && in->get_value(&u->gid) &&
	       in->get_text(u->name, sizeof(u->name), MORV_USERNAME_LEN - 1,
	                    "invalid user name len %d") &&
	       in->get_text(u->homedir, sizeof(u->homedir), MORV_HOMEDIR_LEN - 1,
	                    "invalid user homedir len %d") &&
	       in->get_text(u->shell, sizeof(u->shell), MORV_SHELL_LEN - 1,
	                    "invalid user shell len %d");
}

bool read_group(morv_block_input *in, morv_groupinfo *g)
{
	return in->get_value(&g->gid) &&
	       in->get_text(g->name, sizeof(g->name), MORV_USERNAME_LEN - 1,
	                    "invalid group name len %d");
}

int read_user_entries(morv_savefile_state *handle, morv_block_input *block, uint32_t block_length,
                      bool v2, morv_userlist *list)
{
	morv_scan_state *scan = handle->m_scan;
	uint32_t user_capacity = 0;
	uint32_t group_capacity = 0;
	const uint32_t cap = morv_file_cap(scan->m_file_max_users, MORV_FILE_MAX_USERS);
	// Entries past the cap are read into these and dropped.
	morv_userinfo spare_user;
	morv_groupinfo spare_group;
	while(block->consumed + 4 <= block_length)
	{
		morv_block_input entry{handle, block->reader, 0};
		uint32_t entry_len = 0;
		uint8_t kind = 0;
		if((v2 && !entry.get_value(&entry_len)) || !entry.get_value(&kind))
		{
			return MORV_FAILURE;
		}
		bool ok;
		if(kind == 0 && list->nusers >= cap)
		{
			ok = read_user(&entry, &spare_user);
			scan->m_file_drops.users++;
		}
		else if(kind != 0 && list->ngroups >= cap)
		{
			ok = read_group(&entry, &spare_group);
			scan->m_file_drops.users++;
		}
		else if(kind == 0)
		{
			if(!grow(&list->users, list->nusers, &user_capacity))
			{
				morv_lasterrf(scan,
				              "memory allocation error in morv_read_userlist(1)");
				return MORV_FAILURE;
			}
			morv_userinfo *u = &list->users[list->nusers];
			memset(u, 0, sizeof(*u));
			ok = read_user(&entry, u);
			list->nusers += ok ? 1 : 0;
		}
		else
		{
			if(!grow(&list->groups, list->ngroups, &group_capacity))
			{
				morv_lasterrf(scan,
				              "memory allocation error in morv_read_userlist(2)");
				return MORV_FAILURE;
			}
			morv_groupinfo *g = &list->groups[list->ngroups];
			memset(g, 0, sizeof(*g));
			ok = read_group(&entry, g);
			list->ngroups += ok ? 1 : 0;
		}
		if(!ok)
		{
			return MORV_FAILURE;
		}
		if(!entry.within(entry_len, "userlist") ||
		   (entry_len != 0 && !entry.skip(entry_len - entry.consumed)))
		{
			return MORV_FAILURE;
		}
		block->consumed += entry.consumed;
	}
	return MORV_SUCCESS;
}
} // namespace

int morv_read_iflist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                     uint32_t block_type)
{
	morv_scan_state *scan = handle->m_scan;
	morv_free_iflist(scan->m_addrlist);
	scan->m_addrlist = nullptr;
	uint8_t *body = nullptr;
	uint64_t size = 0;
	uint64_t got = 0;
	if(!morv_read_growing(reader, &body, &size, block_length, &got))
	{
		free(body);
		morv_lasterrf(scan, "memory allocation error in morv_read_iflist");
		return MORV_FAILURE;
	}
	if(got != block_length)
	{
		free(body);
		MORV_TRUNCATED(scan, MORV_SAVEFILE_SOURCE, block_length, got);
		return MORV_FAILURE;
	}
	int res = parse_iflist(scan, body, block_length, block_type == MORV_IL_BLOCK_TYPE_V2,
	                       &scan->m_addrlist);
	free(body);
	return res;
}

int morv_read_userlist(morv_savefile_state *handle, morv_reader *reader, uint32_t block_length,
                       uint32_t block_type)
{
	morv_scan_state *scan = handle->m_scan;
	morv_free_userlist(scan->m_userlist);
	scan->m_userlist = static_cast<morv_userlist *>(calloc(1, sizeof(morv_userlist)));
	if(scan->m_userlist == nullptr)
	{
		morv_lasterrf(scan, "userlist allocation failed(2)");
		return MORV_FAILURE;
	}
	morv_block_input block{handle, reader, 0};
	int res = read_user_entries(handle, &block, block_length,
	                            block_type == MORV_UL_BLOCK_TYPE_V2, scan->m_userlist);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	return block.finish(block_length, "morv_read_userlist") ? MORV_SUCCESS : MORV_FAILURE;
}
