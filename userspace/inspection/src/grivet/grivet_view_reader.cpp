// The reader of the "view_info" table a grivet script may declare instead of
// a description: checks it and turns it into the catalogue entry's view.
#include "grivet/grivet_args.h"
#include "grivet/grivet_lua_state.h"
#include "grivet/trovi_grivet.h"
#include "trovi_exception.h"

#include <lua.hpp>

#include <cmath>
#include <cstdint>

namespace
{
bool is_text(lua_State *ls)
{
	return lua_isstring(ls, -1) != 0;
}

// The value on top of the stack as text; a value that is none fails with
// error(key + " must be a string").
template <typename fail_fn>
std::string text_value(lua_State *ls, const std::string &key, fail_fn fail)
{
	if(!is_text(ls))
	{
		fail(key + " must be a string");
	}
	size_t len = 0;
	const char *text = lua_tolstring(ls, -1, &len);
	return std::string(text, len);
}

// The texts of the table on top of the stack, in traversal order.
template <typename fail_fn>
std::vector<std::string> text_list(lua_State *ls, const std::string &entry_error, fail_fn fail)
{
	std::vector<std::string> res;
	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		if(!is_text(ls))
		{
			fail(entry_error);
		}
		res.emplace_back(lua_tostring(ls, -1));
		lua_pop(ls, 1);
	}
	return res;
}

[[noreturn]] void throw_plain(const std::string &message)
{
	throw trovi_exception(message);
}
} // namespace

bool trovi_grivet::parse_view_info(lua_State *ls, grivet_desc *entry)
{
	grivet_state_owner owner(ls);
	lua_getglobal(ls, "view_info");
	if(lua_isnil(ls, -1))
	{
		return false;
	}
	const std::string prefix = "error in view " + entry->m_name + ": ";
	auto fail = [&prefix](const std::string &message)
	{ throw trovi_exception(prefix + message); };
	if(!lua_istable(ls, -1))
	{
		fail("view_info is not a table");
	}

	std::string id, name, description, drilldown_target, spectro_type, filter;
	std::vector<std::string> tags, tips, applies_to;
	trovi_view_info::viewtype type = trovi_view_info::T_TABLE;
	bool use_defaults = false, is_root = false, drilldown_increase_depth = false;
	bool propagate_filter = true;
	std::vector<trovi_view_column_info> columns;
	std::vector<trovi_view_action_info> actions;

	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		const std::string key = grivet_lua_key_text(ls);
		auto flag = [&](bool *value)
		{
			if(!lua_isboolean(ls, -1))
			{
				fail(key + " must be a boolean");
			}
			*value = lua_toboolean(ls, -1) != 0;
		};
		auto table = [&]()
		{
			if(!lua_istable(ls, -1))
			{
				fail(key + " is not a table");
			}
		};
		if(key == "id")
		{
			id = text_value(ls, key, fail);
		}
		else if(key == "name")
		{
			name = text_value(ls, key, fail);
		}
		else if(key == "description")
		{
			description = text_value(ls, key, fail);
		}
		else if(key == "drilldown_target")
		{
			drilldown_target = text_value(ls, key, fail);
		}
		else if(key == "spectro_type")
		{
			spectro_type = text_value(ls, key, fail);
		}
		else if(key == "filter")
		{
			filter = text_value(ls, key, fail);
		}
		else if(key == "view_type")
		{
			const std::string value = is_text(ls) ? lua_tostring(ls, -1) : "";
			if(value == "table")
			{
				type = trovi_view_info::T_TABLE;
			}
			else if(value == "list")
			{
				type = trovi_view_info::T_LIST;
			}
			else if(value == "spectrogram")
			{
				type = trovi_view_info::T_SPECTRO;
			}
			else
			{
				fail(key + " must be either 'table' or 'list'");
			}
		}
		else if(key == "tags")
		{
			table();
			tags = text_list(ls, "tags entries must be strings", fail);
		}
		else if(key == "tips")
		{
			table();
			tips = text_list(ls, "tips column entries must be strings", fail);
		}
		else if(key == "applies_to")
		{
			table();
			applies_to = text_list(ls, "applies_to entries must be strings", fail);
		}
		else if(key == "use_defaults")
		{
			flag(&use_defaults);
		}
		else if(key == "is_root")
		{
			flag(&is_root);
		}
		else if(key == "drilldown_increase_depth")
		{
			flag(&drilldown_increase_depth);
		}
		else if(key == "propagate_filter")
		{
			flag(&propagate_filter);
		}
		else if(key == "columns")
		{
			table();
			parse_view_columns(ls, entry, &columns);
		}
		else if(key == "actions")
		{
			table();
			parse_view_actions(ls, entry, &actions);
		}
		lua_pop(ls, 1);
	}

	entry->m_viewinfo =
	    trovi_view_info(type, id, name, description, tags, tips, columns, applies_to, filter,
	                    drilldown_target, use_defaults, is_root, actions,
	                    drilldown_increase_depth, spectro_type, propagate_filter);
	return true;
}

void trovi_grivet::parse_view_columns(lua_State *ls, grivet_desc *entry,
                                      std::vector<trovi_view_column_info> *columns)
{
	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		if(!lua_istable(ls, -1))
		{
			throw trovi_exception("view_info column entries must be tables");
		}
		parse_view_column(ls, entry, columns);
		lua_pop(ls, 1);
	}
}

void trovi_grivet::parse_view_column(lua_State *ls, grivet_desc *,
                                     std::vector<trovi_view_column_info> *columns)
{
	std::string field, name, description, filterfield;
	int32_t colsize = -1;
	int32_t aggregation = 0;
	int32_t groupby_aggregation = 0;
	uint32_t flags = 0;
	std::vector<std::string> tags;

	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		const std::string key = grivet_lua_key_text(ls);
		auto flag = [&](uint32_t bit)
		{
			if(!lua_isboolean(ls, -1))
			{
				throw trovi_exception(key + " must be a boolean value");
			}
			if(lua_toboolean(ls, -1))
			{
				flags |= bit;
			}
		};
		if(key == "name")
		{
			name = text_value(ls, key, throw_plain);
		}
		else if(key == "description")
		{
			description = text_value(ls, key, throw_plain);
		}
		else if(key == "field")
		{
			field = text_value(ls, key, throw_plain);
		}
		else if(key == "filterfield")
		{
			filterfield = text_value(ls, key, throw_plain);
		}
		else if(key == "colsize")
		{
			// A width outside int32 (or NaN) has no integer form.
			const double value = lua_tonumber(ls, -1);
			if(lua_type(ls, -1) != LUA_TNUMBER || std::isnan(value) ||
			   value <= INT32_MIN - 1.0 || value >= INT32_MAX + 1.0)
			{
				throw trovi_exception(key + " must be a number");
			}
			colsize = static_cast<int32_t>(value);
		}
		else if(key == "is_key")
		{
			flag(trovi_view_column_info::IS_KEY);
		}
		else if(key == "is_sorting")
		{
			flag(trovi_view_column_info::IS_SORTING);
		}
		else if(key == "is_groupby_key")
		{
			flag(trovi_view_column_info::IS_GROUPBY_KEY);
		}
		else if(key == "filter_in_child_only")
		{
			flag(trovi_view_column_info::FILTER_IN_CHILD_ONLY);
		}
		else if(key == "aggregation" && is_text(ls))
		{
			aggregation = string_to_aggregation(lua_tostring(ls, -1));
		}
		else if(key == "groupby_aggregation" && is_text(ls))
		{
			groupby_aggregation = string_to_aggregation(lua_tostring(ls, -1));
		}
		else if(key == "tags")
		{
			if(!lua_istable(ls, -1))
			{
				throw trovi_exception(key + " is not a table");
			}
			tags = text_list(ls, "tags column entries must be strings", throw_plain);
		}
		lua_pop(ls, 1);
	}
	if(!filterfield.empty() &&
	   (flags & (trovi_view_column_info::IS_KEY | trovi_view_column_info::IS_GROUPBY_KEY)) == 0)
	{
		throw trovi_exception(
		    "wrong view column syntax: filterfield specified for a non key column");
	}
	columns->emplace_back(field, name, description, colsize, aggregation, groupby_aggregation,
	                      flags, tags, filterfield);
}

void trovi_grivet::parse_view_actions(lua_State *ls, grivet_desc *entry,
                                      std::vector<trovi_view_action_info> *actions)
{
	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		if(!lua_istable(ls, -1))
		{
			throw trovi_exception("view_info action entries must be tables");
		}
		parse_view_action(ls, entry, actions);
		lua_pop(ls, 1);
	}
}

void trovi_grivet::parse_view_action(lua_State *ls, grivet_desc *,
                                     std::vector<trovi_view_action_info> *actions)
{
	char hotkey = 0;
	std::string command, description;
	bool ask_confirmation = false;
	bool wait_finish = true;

	lua_pushnil(ls);
	while(lua_next(ls, -2) != 0)
	{
		const std::string key = grivet_lua_key_text(ls);
		const bool is_false = lua_isboolean(ls, -1) && !lua_toboolean(ls, -1);
		if(key == "hotkey")
		{
			const std::string value = is_text(ls) ? lua_tostring(ls, -1) : "";
			if(value.size() != 1)
			{
				throw trovi_exception(
				    "action 'key' field must be a single character string");
			}
			hotkey = value[0];
		}
		else if(key == "command")
		{
			command = text_value(ls, key, throw_plain);
		}
		else if(key == "description")
		{
			description = text_value(ls, key, throw_plain);
		}
		else if(key == "wait_finish")
		{
			wait_finish = !is_false;
		}
		else if(key == "ask_confirmation")
		{
			ask_confirmation = !is_false;
		}
		lua_pop(ls, 1);
	}
	if(hotkey == 0)
	{
		throw trovi_exception("action missing the 'key' value");
	}
	if(command.empty())
	{
		throw trovi_exception("action missing the 'command' value");
	}
	actions->emplace_back(hotkey, command, description, ask_confirmation, wait_finish);
}
