// The "evt" library and the conversion of raw field values into Lua values.
#include "event/trovi_evt.h"
#include "filter/trovi_filter_check.h"
#include "grivet/lua_cbacks.h"
#include "grivet/trovi_grivet.h"
#include "inspector/trovi_library_objects.h"
#include "trovi_exception.h"

#include <arpa/inet.h>
#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// A fixed-width value, read without alignment; a short value reads as its
// bytes followed by zeros rather than past its end.
template <typename T> T read_value(const uint8_t *rawval, uint32_t len)
{
	T value{};
	memcpy(&value, rawval, std::min<size_t>(len, sizeof(T)));
	return value;
}
// The four bytes in memory order, formatted in the host's field storage.
int push_ipv4(lua_State *ls, char *storage, const uint8_t *b)
{
	snprintf(storage, trovi_grivet::FIELD_STORAGE_SIZE, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
	lua_pushstring(ls, storage);
	return 1;
}

int push_ipv6(lua_State *ls, char *storage, const uint8_t *address)
{
	if(inet_ntop(AF_INET6, address, storage, trovi_grivet::FIELD_STORAGE_SIZE) == nullptr)
	{
		strcpy(storage, "<NA>");
	}
	lua_pushstring(ls, storage);
	return 1;
}
} // namespace

int lua_cbacks::rawval_to_lua_stack(lua_State *ls, const uint8_t *rawval, zek_param_type ptype,
                                    uint32_t len)
{
	switch(ptype)
	{
	case ZEK_PT_INT8:
		lua_pushnumber(ls, read_value<int8_t>(rawval, len));
		return 1;
	case ZEK_PT_INT16:
		lua_pushnumber(ls, read_value<int16_t>(rawval, len));
		return 1;
	case ZEK_PT_INT32:
		lua_pushnumber(ls, read_value<int32_t>(rawval, len));
		return 1;
	case ZEK_PT_INT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
		lua_pushnumber(ls, static_cast<double>(read_value<int64_t>(rawval, len)));
		return 1;
	case ZEK_PT_UINT8:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
		lua_pushnumber(ls, read_value<uint8_t>(rawval, len));
		return 1;
	case ZEK_PT_UINT16:
	case ZEK_PT_PORT:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
		lua_pushnumber(ls, read_value<uint16_t>(rawval, len));
		return 1;
	case ZEK_PT_UINT32:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	case ZEK_PT_MODE:
	case ZEK_PT_ENUMFLAGS32:
		lua_pushnumber(ls, read_value<uint32_t>(rawval, len));
		return 1;
	case ZEK_PT_UINT64:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
		lua_pushnumber(ls, static_cast<double>(read_value<uint64_t>(rawval, len)));
		return 1;
	case ZEK_PT_DOUBLE:
		lua_pushnumber(ls, read_value<double>(rawval, len));
		return 1;
	case ZEK_PT_BOOL:
		lua_pushboolean(ls, read_value<uint32_t>(rawval, len) != 0);
		return 1;
	case ZEK_PT_CHARBUF:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
		lua_pushlstring(ls, reinterpret_cast<const char *>(rawval), len);
		return 1;
	case ZEK_PT_BYTEBUF:
	{
		char *storage = host(ls)->m_lua_fld_storage;
		const uint32_t n = std::min<uint32_t>(len, trovi_grivet::FIELD_STORAGE_SIZE - 1);
		memcpy(storage, rawval, n);
		lua_pushlstring(ls, storage, n);
		return 1;
	}
	case ZEK_PT_IPV4ADDR:
		return push_ipv4(ls, host(ls)->m_lua_fld_storage, rawval);
	case ZEK_PT_IPV6ADDR:
		return push_ipv6(ls, host(ls)->m_lua_fld_storage, rawval);
	case ZEK_PT_IPADDR:
		if(len == 4)
		{
			return push_ipv4(ls, host(ls)->m_lua_fld_storage, rawval);
		}
		if(len == 16)
		{
			return push_ipv6(ls, host(ls)->m_lua_fld_storage, rawval);
		}
		throw trovi_exception(
		    "rawval_to_lua_stack called with IP address of incorrect size " +
		    std::to_string(len));
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_SOCKFAMILY:
		return 0;
	default:
		fail("wrong event type " + std::to_string(static_cast<int>(ptype)));
	}
}

int lua_cbacks::field(lua_State *ls)
{
	trovi_evt *evt = current_event(ls, "field");
	trovi_grivet *g = host(ls);
	void *handle = lua_touserdata(ls, 1);
	// Only a handle this host gave out names an extractor.
	auto it = std::find_if(g->m_allocated_fltchecks.begin(), g->m_allocated_fltchecks.end(),
	                       [handle](const std::unique_ptr<trovi_filter_check> &c)
	                       { return c.get() == handle; });
	if(handle == nullptr || lua_type(ls, 1) != LUA_TLIGHTUSERDATA ||
	   it == g->m_allocated_fltchecks.end())
	{
		lua_pushnil(ls);
		return 1;
	}
	std::vector<extract_value> values;
	if(!(*it)->extract(evt, values, true) || values.empty())
	{
		lua_pushnil(ls);
		return 1;
	}
	return rawval_to_lua_stack(ls, values[0].ptr, (*it)->get_field_info()->m_type,
	                           values[0].len);
}

int lua_cbacks::get_num(lua_State *ls)
{
	lua_pushnumber(ls, static_cast<double>(current_event(ls, "get_num")->m_evtnum));
	return 1;
}

int lua_cbacks::get_ts(lua_State *ls)
{
	const uint64_t ts = current_event(ls, "get_ts")->get_ts();
	lua_pushinteger(ls, static_cast<uint32_t>(ts / 1000000000));
	lua_pushinteger(ls, static_cast<lua_Integer>(ts % 1000000000));
	return 2;
}

int lua_cbacks::get_type(lua_State *ls)
{
	trovi_evt *evt = current_event(ls, "get_type");
	const uint16_t type = evt->get_type();
	if(type == 0 || type == 1)
	{
		const trovi_evt_param *param =
		    evt->get_num_params() > 0 ? evt->get_param(0) : nullptr;
		const uint16_t id =
		    param != nullptr
		        ? read_value<uint16_t>(reinterpret_cast<const uint8_t *>(param->m_val),
		                               param->m_len)
		        : UINT16_MAX;
		lua_pushstring(ls,
		               id < ZEK_SYSCALL_MAX && g_infotables.m_syscall_info_table[id].name
		                   ? g_infotables.m_syscall_info_table[id].name
		                   : "<unknown>");
		return 1;
	}
	lua_pushstring(ls, evt->get_name());
	return 1;
}

int lua_cbacks::get_cpuid(lua_State *ls)
{
	lua_pushinteger(ls, current_event(ls, "get_cpuid")->m_cpuid);
	return 1;
}
