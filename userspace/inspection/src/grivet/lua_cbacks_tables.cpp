// The tables "velmor" builds for a script: the machine, the thread table
// (optionally filtered by descriptor) and the container table.
#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_compiler.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "inspector/trovi.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"

#include <arpa/inet.h>
#include <lua.hpp>

#include <cstring>
#include <memory>

namespace
{
constexpr uint16_t c_read_exit_event = 7;

void set_number(lua_State *ls, const char *key, double value)
{
	lua_pushnumber(ls, value);
	lua_setfield(ls, -2, key);
}

void set_u32(lua_State *ls, const char *key, uint64_t value)
{
	set_number(ls, key, static_cast<uint32_t>(value));
}

void set_string(lua_State *ls, const char *key, const std::string &value)
{
	lua_pushlstring(ls, value.data(), value.size());
	lua_setfield(ls, -2, key);
}

void set_list(lua_State *ls, const char *key, const std::vector<std::string> &values)
{
	lua_newtable(ls);
	for(size_t j = 0; j < values.size(); j++)
	{
		lua_pushlstring(ls, values[j].data(), values[j].size());
		lua_rawseti(ls, -2, static_cast<int>(j + 1));
	}
	lua_setfield(ls, -2, key);
}

std::string address_text(int family, const void *address)
{
	char text[INET6_ADDRSTRLEN];
	return inet_ntop(family, address, text, sizeof(text)) != nullptr ? text : "<NA>";
}

std::string l4proto_text(uint8_t code)
{
	switch(code)
	{
	case 2:
		return "tcp";
	case 3:
		return "udp";
	case 4:
		return "icmp";
	case 5:
		return "raw";
	default:
		return "<NA>";
	}
}

void push_fd_entry(lua_State *ls, trovi_fdinfo_t *fd, bool barebone)
{
	lua_newtable(ls);
	if(!barebone)
	{
		set_string(ls, "name", fd->tostring_clean());
		set_string(ls, "type", fd->get_typestring());
	}
	const trovi_sockinfo &s = fd->m_sockinfo;
	switch(fd->m_type)
	{
	case MORV_FD_IPV4:
		set_string(ls, "cip", address_text(AF_INET, &s.m_ipv4info.sip));
		set_string(ls, "sip", address_text(AF_INET, &s.m_ipv4info.dip));
		set_number(ls, "cport", s.m_ipv4info.sport);
		set_number(ls, "sport", s.m_ipv4info.dport);
		break;
	case MORV_FD_IPV6:
		set_string(ls, "cip", address_text(AF_INET6, s.m_ipv6info.sip));
		set_string(ls, "sip", address_text(AF_INET6, s.m_ipv6info.dip));
		set_number(ls, "cport", s.m_ipv6info.sport);
		set_number(ls, "sport", s.m_ipv6info.dport);
		break;
	case MORV_FD_IPV4_SERVER:
		set_string(ls, "sip", address_text(AF_INET, &s.m_ipv4serverinfo.ip));
		set_number(ls, "sport", s.m_ipv4serverinfo.port);
		break;
	case MORV_FD_IPV6_SERVER:
		set_string(ls, "sip", address_text(AF_INET6, s.m_ipv6serverinfo.ip));
		set_number(ls, "sport", s.m_ipv6serverinfo.port);
		break;
	default:
		return;
	}
	const bool server = fd->m_type == MORV_FD_IPV4_SERVER || fd->m_type == MORV_FD_IPV6_SERVER;
	lua_pushboolean(ls, server || fd->is_role_server());
	lua_setfield(ls, -2, "is_server");
	set_string(ls, "l4proto", l4proto_text(fd->get_l4proto()));
}

void push_thread_entry(lua_State *ls, trovi_threadinfo *t, bool barebone)
{
	lua_newtable(ls);
	set_u32(ls, "tid", static_cast<uint64_t>(t->m_tid));
	set_u32(ls, "pid", static_cast<uint64_t>(t->m_pid));
	if(barebone)
	{
		return;
	}
	set_u32(ls, "ptid", static_cast<uint64_t>(t->m_ptid));
	set_string(ls, "comm", t->m_comm);
	set_string(ls, "exe", t->m_exe);
	set_u32(ls, "flags", t->m_flags);
	set_u32(ls, "fdlimit", static_cast<uint64_t>(t->m_fdlimit));
	set_u32(ls, "uid", t->m_user.uid());
	set_u32(ls, "gid", t->m_group.gid());
	set_u32(ls, "nchilds", t->m_nchilds);
	set_u32(ls, "vmsize_kb", t->m_vmsize_kb);
	set_u32(ls, "vmrss_kb", t->m_vmrss_kb);
	set_u32(ls, "vmswap_kb", t->m_vmswap_kb);
	set_u32(ls, "pfmajor", t->m_pfmajor);
	set_u32(ls, "pfminor", t->m_pfminor);
	set_string(ls, "clone_ts", std::to_string(t->m_clone_ts));
	set_string(ls, "username", t->m_user.name());
	set_list(ls, "args", t->m_args);
	set_list(ls, "env", t->get_env());
}

// Evaluates filter on one descriptor of a thread through the synthetic event.
bool fd_passes(trovi_filter *filter, trovi_evt *evt, trovi_threadinfo *t, int64_t fdnum,
               trovi_fdinfo_t *fd)
{
	if(filter == nullptr)
	{
		return true;
	}
	evt->m_tinfo = t;
	evt->m_fdinfo = fd;
	evt->m_pevt->tid = static_cast<uint64_t>(t->m_tid);
	const int64_t saved = t->m_lastevent_fd;
	t->m_lastevent_fd = fdnum;
	const bool res = filter->run(evt);
	t->m_lastevent_fd = saved;
	return res;
}
} // namespace

int lua_cbacks::get_machine_info(lua_State *ls)
{
	const morv_machine_info *info = host(ls)->m_inspector->get_machine_info();
	if(info == nullptr)
	{
		fail("get_machine_info can only be called from the on_capture_start callback");
	}
	lua_newtable(ls);
	set_number(ls, "num_cpus", info->num_cpus);
	set_number(ls, "memory_size_bytes", static_cast<double>(info->memory_size_bytes));
	set_number(ls, "max_pid", static_cast<double>(info->max_pid));
	set_string(ls, "hostname",
	           std::string(info->hostname, strnlen(info->hostname, sizeof(info->hostname))));
	return 1;
}

int lua_cbacks::get_thread_table_int(lua_State *ls, bool include_fds, bool barebone)
{
	trovi_grivet *g = host(ls);
	trovi *inspector = g->m_inspector;
	std::unique_ptr<trovi_filter> filter;
	if(lua_isstring(ls, 1))
	{
		const std::string text = lua_tostring(ls, 1);
		lua_remove(ls, 1);
		if(!text.empty())
		{
			try
			{
				trovi_filter_compiler compiler(inspector, text, true);
				filter.reset(compiler.compile());
			}
			catch(const trovi_exception &e)
			{
				fail("invalid filter argument for get_thread_table in grivet " +
				     g->get_filename() + ": " + e.what());
			}
		}
	}

	zek_evt_hdr header{};
	header.ts = inspector->m_last_event_ts;
	header.tid = ZEK_NO_TID;
	header.len = sizeof(header);
	header.type = c_read_exit_event;
	header.nparams = 0;
	trovi_evt evt(inspector);
	evt.bind(&header, 0, 0);

	lua_newtable(ls);
	for(auto &entry : inspector->m_thread_manager->m_threadtable)
	{
		trovi_threadinfo *t = entry.second.get();
		trovi_fdtable *fds = t->get_fd_table();
		if(filter != nullptr)
		{
			bool any = false;
			if(fds != nullptr)
			{
				for(auto &fd : fds->writable_records())
				{
					if(fd_passes(filter.get(), &evt, t, fd.first, &fd.second))
					{
						any = true;
						break;
					}
				}
			}
			if(!any)
			{
				continue;
			}
		}
		push_thread_entry(ls, t, barebone);
		lua_newtable(ls);
		if(include_fds && fds != nullptr)
		{
			for(auto &fd : fds->writable_records())
			{
				if(fd_passes(filter.get(), &evt, t, fd.first, &fd.second))
				{
					push_fd_entry(ls, &fd.second, barebone);
					lua_rawseti(ls, -2, static_cast<int>(fd.first));
				}
			}
		}
		lua_setfield(ls, -2, "fdtable");
		lua_rawseti(ls, -2, static_cast<int>(t->m_tid));
	}
	return 1;
}

int lua_cbacks::get_thread_table(lua_State *ls)
{
	return get_thread_table_int(ls, true, false);
}

int lua_cbacks::get_thread_table_nofds(lua_State *ls)
{
	return get_thread_table_int(ls, false, false);
}

int lua_cbacks::get_thread_table_barebone(lua_State *ls)
{
	return get_thread_table_int(ls, true, true);
}

int lua_cbacks::get_thread_table_barebone_nofds(lua_State *ls)
{
	return get_thread_table_int(ls, false, true);
}

int lua_cbacks::get_container_table(lua_State *ls)
{
	const trovi_container_manager::map_t containers =
	    host(ls)->m_inspector->m_container_manager.get_containers();
	lua_newtable(ls);
	int index = 1;
	for(const auto &entry : containers)
	{
		const trovi_container_info &c = *entry.second;
		lua_newtable(ls);
		set_string(ls, "id", c.m_id);
		set_string(ls, "name", c.m_name);
		set_string(ls, "image", c.m_image);
		const char *type = "unknown";
		switch(c.m_type)
		{
		case CT_DOCKER:
			type = "docker";
			break;
		case CT_LXC:
			type = "lxc";
			break;
		case CT_LIBVIRT_LXC:
			type = "libvirt_lxc";
			break;
		case CT_MESOS:
			type = "mesos";
			break;
		case CT_RKT:
			type = "rkt";
			break;
		case CT_CRI:
			type = "cri";
			break;
		case CT_CONTAINERD:
			type = "containerd";
			break;
		case CT_CRIO:
			type = "cri-o";
			break;
		case CT_BPM:
			type = "bpm";
			break;
		default:
			break;
		}
		lua_pushstring(ls, type);
		lua_setfield(ls, -2, "type");
		lua_rawseti(ls, -2, index++);
	}
	return 1;
}
