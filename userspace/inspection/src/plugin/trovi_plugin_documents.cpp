// The JSON documents a plug-in hands over: its fields, the event sources it
// extracts from, its init schema and configuration, and its open
// parameters. Every refusal names the plug-in.
#include "logger/trovi_logger.h"
#include "plugin/tq_plugin_text.h"
#include "plugin/trovi_plugin.h"
#include "trovi_exception.h"

#include <cstring>
#include <json/json.h>
#include <memory>

namespace
{

// Parser messages are dropped, as callers word their own refusals. A document may parse and still
// have the wrong kind of root, so callers also test for an array or object.
bool parse_json(const std::string &text, Json::Value &out)
{
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
}

// A member that must be text when present; null and missing read as empty.
bool string_member(const Json::Value &entry, const char *key, std::string &out)
{
	// On a const value, operator[] returns a null value for a missing key and adds nothing. It
	// needs an object, so callers check isObject first.
	const Json::Value &member = entry[key];
	if(member.isNull())
	{
		out.clear();
		return true;
	}
	if(!member.isString())
	{
		return false;
	}
	out = member.asString();
	return true;
}

// size must be at least 1, or size - 1 wraps around. With size 4, "abcdef" is stored as "abc" plus
// the NUL.
void copy_cut(char *dst, size_t size, const std::string &src)
{
	const size_t n = src.size() < size - 1 ? src.size() : size - 1;
	memcpy(dst, src.data(), n);
	dst[n] = '\0';
}

} // namespace

void trovi_plugin::fail(const std::string &suffix) const
{
	throw trovi_exception("error in plugin " + m_name + suffix);
}

// Null comes back as an empty string, so a caller that must tell the two apart has to test the
// pointer beforehand.
std::string trovi_plugin::document_text(const char *what, const char *text) const
{
	std::string out;
	if(!tq_plugin_copy_text(text, TQ_PLUGIN_MAX_TEXT_LEN, out))
	{
		fail(std::string(": ") + what + " returned a text longer than " +
		     std::to_string(TQ_PLUGIN_MAX_TEXT_LEN) + " bytes");
	}
	return out;
}

void trovi_plugin::resolve_dylib_fields()
{
	const char *raw = m_get_fields();
	if(raw == nullptr)
	{
		fail(": get_fields returned a null string");
	}
	const std::string text = document_text("get_fields", raw);
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "Parsing Fields JSON=%s", text.c_str());
	}
	Json::Value root;
	if(!parse_json(text, root) || !root.isArray())
	{
		fail(": get_fields returned an invalid JSON");
	}
	// Field checks hold a raw pointer to this vector's data. Filling it again after such a check
	// exists would leave that pointer dangling; creation does it before the plug-in is handed out.
	m_fields.clear();
	for(const Json::Value &entry : root)
	{
		if(!entry.isObject())
		{
			fail(": field JSON entry is not an object");
		}
		filtercheck_field_info field{};
		field.m_flags = EPF_NONE;
		field.m_print_format = ZEK_PF_DEC;
		std::string type, name, display, desc;
		// Checks the kind of all four members before any is used, so a numeric desc is reported
		// ahead of a missing type.
		for(const char *key : {"type", "name", "display", "desc"})
		{
			std::string value;
			if(!string_member(entry, key, value))
			{
				fail(std::string(": field JSON entry has a ") + key +
				     " that is not a string");
			}
		}
		// The result can be ignored from here on: the loop above has established that these
		// members are text, null or absent.
		string_member(entry, "type", type);
		if(type.empty())
		{
			fail(": field JSON entry has no type");
		}
		string_member(entry, "name", name);
		if(name.empty())
		{
			fail(": field JSON entry has no name");
		}
		string_member(entry, "display", display);
		string_member(entry, "desc", desc);
		if(desc.empty())
		{
			fail(": field JSON entry has no desc");
		}
		// Names too long for the fixed arrays are shortened without an error. Messages built from
		// name below still show it in full.
		copy_cut(field.m_name, sizeof(field.m_name), name);
		copy_cut(field.m_display, sizeof(field.m_display), display);
		copy_cut(field.m_description, sizeof(field.m_description), desc);
		if(type == "string")
		{
			field.m_type = ZEK_PT_CHARBUF;
		}
		else if(type == "uint64")
		{
			field.m_type = ZEK_PT_UINT64;
		}
		else
		{
			fail(": invalid field type " + type);
		}
		const std::string field_suffix = ": field " + name;
		const Json::Value &is_list = entry["isList"];
		// Absent or null means a single-valued field; any other non-boolean is refused.
		if(!is_list.isNull())
		{
			if(!is_list.isBool())
			{
				fail(field_suffix + " isList property is not boolean ");
			}
			if(is_list.asBool())
			{
				field.m_flags |= EPF_IS_LIST;
			}
		}
		resolve_dylib_field_arg(entry, field);
		const Json::Value &properties = entry["properties"];
		if(!properties.isNull())
		{
			if(!properties.isArray())
			{
				fail(field_suffix + " properties property is not array ");
			}
			for(const Json::Value &property : properties)
			{
				if(!property.isString())
				{
					fail(field_suffix + " properties value is not string ");
				}
				const std::string value = property.asString();
				// Unknown property names are passed over without an error, unlike unknown field
				// types.
				if(value == "hidden")
				{
					field.m_flags |= EPF_TABLE_ONLY;
				}
				else if(value == "info")
				{
					field.m_flags |= EPF_INFO;
				}
				else if(value == "conversation")
				{
					field.m_flags |= EPF_CONVERSATION;
				}
			}
		}
		m_fields.push_back(field);
	}
}

void trovi_plugin::resolve_dylib_field_arg(const Json::Value &root, filtercheck_field_info &field)
{
	const Json::Value &arg = root["arg"];
	// Without an arg object no argument flag is set, and parse_field_name then refuses a bracket
	// after the field.
	if(arg.isNull())
	{
		return;
	}
	const std::string field_suffix = std::string(": field ") + field.m_name;
	if(!arg.isObject())
	{
		fail(field_suffix + " arg property is not an object");
	}
	struct flag_member
	{
		const char *key;
		uint32_t flags;
	};
	// Index and key each imply that an argument is allowed, while isRequired sets its own flag
	// alone. With isRequired and isIndex true, the field gets EPF_ARG_REQUIRED, EPF_ARG_INDEX and
	// EPF_ARG_ALLOWED.
	for(const flag_member &m : {flag_member{"isRequired", EPF_ARG_REQUIRED},
	                            flag_member{"isIndex", EPF_ARG_INDEX | EPF_ARG_ALLOWED},
	                            flag_member{"isKey", EPF_ARG_KEY | EPF_ARG_ALLOWED}})
	{
		const Json::Value &value = arg[m.key];
		if(value.isNull())
		{
			continue;
		}
		if(!value.isBool())
		{
			fail(field_suffix + " " + m.key + " property is not boolean");
		}
		if(value.asBool())
		{
			field.m_flags |= m.flags;
		}
	}
	// Such a field would demand an argument that parsing passes on neither as an index nor as a
	// key.
	if((field.m_flags & EPF_ARG_REQUIRED) != 0 &&
	   (field.m_flags & (EPF_ARG_INDEX | EPF_ARG_KEY)) == 0)
	{
		fail(field_suffix +
		     " arg has isRequired true, but none of isKey nor isIndex is true");
	}
}

void trovi_plugin::resolve_dylib_extract_event_sources()
{
	// The export is optional; the set then stays empty unless the plug-in's own source is added
	// afterwards.
	if(m_get_extract_event_sources == nullptr)
	{
		return;
	}
	const std::string text =
	    document_text("get_extract_event_sources", m_get_extract_event_sources());
	// Null and "" both end here, whereas the array "[]" is accepted and simply adds no source.
	if(text.empty())
	{
		fail(": get_extract_event_sources returned an empty string");
	}
	Json::Value root;
	if(!parse_json(text, root) || !root.isArray())
	{
		fail(": get_extract_event_sources did not return a json array");
	}
	for(const Json::Value &source : root)
	{
		// asString throws a JSON library error for arrays and objects, so they are caught first to
		// give a message that names the plug-in. Other scalars are converted: the number 5 becomes
		// the source "5".
		if(source.isArray() || source.isObject())
		{
			fail(": get_extract_event_sources did not return a json array");
		}
		m_extract_event_sources.insert(source.asString());
	}
}

void trovi_plugin::validate_init_config(std::string &config)
{
	tq_plugin_schema_type type = TQ_PLUGIN_SCHEMA_NONE;
	const std::string schema = get_init_schema(type);
	// A plug-in without a schema export also takes this path, since type keeps its initial value.
	// The configuration then goes to init unchanged.
	if(schema.empty() || type == TQ_PLUGIN_SCHEMA_NONE)
	{
		return;
	}
	if(type == TQ_PLUGIN_SCHEMA_JSON)
	{
		validate_init_config_json_schema(config, schema);
		return;
	}
	fail(": get_init_schema returned an unknown schema type " + std::to_string(type));
}

void trovi_plugin::validate_init_config_json_schema(std::string &config, const std::string &schema)
{
	Json::Value root;
	if(!parse_json(schema, root) || !root.isObject())
	{
		fail(": get_init_schema did not return a json object");
	}
	// Written through the reference, so init receives "{}" as well. An empty text would not parse
	// as JSON below.
	if(config.empty())
	{
		config = "{}";
	}
	Json::Value parsed;
	if(!parse_json(config, parsed))
	{
		fail(": init config is not a valid json");
	}
}

std::vector<trovi_plugin_cap_sourcing::open_param> trovi_plugin::list_open_params() const
{
	std::vector<open_param> list;
	if(m_state == nullptr || m_list_open_params == nullptr)
	{
		return list;
	}
	// Starts as failure, so a plug-in that leaves rc unset is reported as an error.
	int32_t rc = TQ_PLUGIN_FAILURE;
	const char *raw = m_list_open_params(m_state, &rc);
	if(rc != TQ_PLUGIN_SUCCESS)
	{
		fail(": list_open_params has error " + get_last_error());
	}
	const std::string text = document_text("list_open_params", raw);
	// A successful call with null or empty text means there are no suggestions, not a fault.
	if(text.empty())
	{
		return list;
	}
	Json::Value root;
	if(!parse_json(text, root) || !root.isArray())
	{
		fail(": list_open_params returned a non-array JSON");
	}
	for(const Json::Value &entry : root)
	{
		open_param param;
		// The object test has to stay first, because string_member may not be called on other
		// kinds of value.
		if(!entry.isObject() || !string_member(entry, "value", param.value) ||
		   !string_member(entry, "desc", param.desc) ||
		   !string_member(entry, "separator", param.separator))
		{
			fail(": list_open_params has an entry that is no object of strings");
		}
		// Only value is mandatory; desc and separator may be missing and then stay empty.
		if(param.value.empty())
		{
			fail(": list_open_params has entry with no value");
		}
		list.push_back(param);
	}
	return list;
}
