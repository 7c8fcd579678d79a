/*
 * Parses a field name with its bracketed argument, then answers extraction for an event by calling
 * the plug-in and copying its results into buffers of the check. Parsing has to come first,
 * because extraction reads the selected field and the argument members that parsing sets.
 * Extracted values point into the check's own buffers, so they hold only until the next extraction
 * on the same check or its destruction. The compatible sources are worked out on first need and
 * handed on to copies.
 */
#include "plugin/trovi_filter_check_plugin.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "plugin/tq_plugin_text.h"
#include "plugin/trovi_plugin.h"
#include "plugin/trovi_plugin_manager.h"
#include "trovi_exception.h"

#include <cstring>

trovi_filter_check_plugin::trovi_filter_check_plugin()
{
	// Values come from the plug-in, through the list extraction.
	m_extracts_one_value = false;
	m_info.m_name = "plugin";
	m_info.m_fields = nullptr;
	m_info.m_nfields = 0;
}

trovi_filter_check_plugin::trovi_filter_check_plugin(std::shared_ptr<trovi_plugin> plugin)
{
	if(plugin == nullptr || (plugin->caps() & CAP_EXTRACTION) == 0)
	{
		throw trovi_exception(
		    "Creating a trovi_filter_check_plugin with a non extraction-capable plugin.");
	}
	m_extracts_one_value = false;
	m_info.m_name = plugin->name() + " (plugin)";
	m_info.m_fields = plugin->fields().data();
	m_info.m_nfields = static_cast<int32_t>(plugin->fields().size());
	// Moved last, as the lines above still read through plugin. This shared ownership also keeps
	// alive the vector that m_info.m_fields points into.
	m_extractor = std::move(plugin);
}

// The parsed argument and the result buffers start empty in the copy. m_key_arg in particular must
// not be carried over: it points into the other object's m_arg_text.
trovi_filter_check_plugin::trovi_filter_check_plugin(const trovi_filter_check_plugin &other)
    : trovi_filter_check(), m_extractor(other.m_extractor)
{
	m_extracts_one_value = false;
	m_info = other.m_info;
	if(other.m_compatible_sources != nullptr)
	{
		m_compatible_sources.reset(new std::set<uint64_t>(*other.m_compatible_sources));
	}
}

trovi_filter_check_plugin::~trovi_filter_check_plugin() = default;

trovi_filter_check *trovi_filter_check_plugin::allocate_new()
{
	return new trovi_filter_check_plugin(*this);
}

int32_t trovi_filter_check_plugin::parse_field_name(const char *str, bool alloc_state,
                                                    bool needed_for_filtering)
{
	const int32_t res =
	    trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
	m_arg_text.clear();
	if(res == -1)
	{
		return -1;
	}
	m_has_arg = false;
	m_key_arg = nullptr;
	m_index_arg = 0;
	const std::string text(str);
	const std::string head = text.substr(0, text.find(' '));
	const std::string prefix = "filter " + text + " " + m_field->m_name;
	// Only a bracket right after the name belongs to this field: in a format
	// the next token may follow without a space.
	if(static_cast<size_t>(res) >= head.size() || head[res] != '[')
	{
		if((m_field->m_flags & EPF_ARG_REQUIRED) != 0)
		{
			throw trovi_exception(prefix + " requires an argument but none provided");
		}
		return res;
	}
	// res is the offset just past the name. For "a.bc[12] = 3" it is 4, the closing bracket is at
	// 7, the argument is "12" and the return value is 4 + 2 + 2 = 8. Since head ends at the first
	// space, an argument cannot contain one.
	const size_t close = head.find(']', res + 1);
	if(close == std::string::npos)
	{
		throw trovi_exception(prefix + " has a badly-formatted argument");
	}
	m_arg_text = head.substr(res + 1, close - res - 1);
	if((m_field->m_flags & (EPF_ARG_ALLOWED | EPF_ARG_REQUIRED)) == 0)
	{
		throw trovi_exception(
		    prefix +
		    " does not allow nor require an argument but one is provided: " + m_arg_text);
	}
	m_has_arg = true;
	// A field may carry both flags; its argument must then pass the number check and is handed
	// over as a key too.
	if((m_field->m_flags & EPF_ARG_INDEX) != 0)
	{
		parse_index_arg(str);
	}
	if((m_field->m_flags & EPF_ARG_KEY) != 0)
	{
		// Borrowed from m_arg_text, so that string must stay unchanged until the next parse resets
		// both.
		m_key_arg = m_arg_text.c_str();
	}
	return static_cast<int32_t>(res + m_arg_text.size() + 2);
}

void trovi_filter_check_plugin::parse_index_arg(const char *str)
{
	const std::string prefix = std::string("filter ") + str + " " + m_field->m_name;
	uint64_t value = 0;
	for(const char c : m_arg_text)
	{
		if(c < '0' || c > '9')
		{
			throw trovi_exception(
			    prefix +
			    " has an invalid index argument not composed only by digits: " +
			    m_arg_text);
		}
	}
	// An empty argument gets through the digit loop and is stopped here. "0" is accepted, "07" is
	// not.
	if(m_arg_text.empty() || (m_arg_text.size() > 1 && m_arg_text[0] == '0'))
	{
		throw trovi_exception(
		    prefix + " has an invalid index argument starting with 0: " + m_arg_text);
	}
	for(const char c : m_arg_text)
	{
		const uint64_t digit = static_cast<uint64_t>(c - '0');
		// Tested before multiplying, so value never wraps. At 1844674407370955161 a further digit
		// 5 gives exactly UINT64_MAX and passes; for digit 6 the bound drops to
		// 1844674407370955160 and the argument is refused.
		if(value > (UINT64_MAX - digit) / 10)
		{
			throw trovi_exception(
			    prefix +
			    " has an invalid index argument not representable on 64 bit: " +
			    m_arg_text);
		}
		value = value * 10 + digit;
	}
	m_index_arg = value;
}

bool trovi_filter_check_plugin::source_compatible(uint32_t source_idx)
{
	// Source names are turned into positions in the manager's list once, then kept for later
	// events. With sources x and y and a plug-in that names y, the set holds 1.
	if(m_compatible_sources == nullptr)
	{
		m_compatible_sources.reset(new std::set<uint64_t>());
		const std::vector<std::string> &sources =
		    m_inspector->get_plugin_manager()->sources();
		for(const std::string &name : m_extractor->extract_event_sources())
		{
			for(size_t i = 0; i < sources.size(); ++i)
			{
				if(sources[i] == name)
				{
					m_compatible_sources->insert(i);
					break;
				}
			}
		}
	}
	return m_compatible_sources->empty() || m_compatible_sources->count(source_idx) != 0;
}

bool trovi_filter_check_plugin::extract(trovi_evt *evt, std::vector<extract_value> &values, bool)
{
	if(evt->get_type() != MORV_PLUGIN_EVENT_TYPE || m_inspector == nullptr ||
	   m_field == nullptr)
	{
		return false;
	}
	const trovi_evt_param *id_param = evt->get_param(0);
	uint32_t plugin_id = 0;
	// The length is checked before the copy, which would otherwise read past a short parameter.
	if(id_param->m_len < sizeof(plugin_id))
	{
		return false;
	}
	memcpy(&plugin_id, id_param->m_val, sizeof(plugin_id));
	uint32_t source_idx = 0;
	if(!m_inspector->get_plugin_manager()->source_idx_by_plugin_id(plugin_id, source_idx) ||
	   !source_compatible(source_idx))
	{
		return false;
	}
	const trovi_evt_param *payload = evt->get_param(1);
	tq_plugin_event event{evt->m_evtnum, reinterpret_cast<const uint8_t *>(payload->m_val),
	                      payload->m_len, evt->get_ts()};
	// Zeroed, so a plug-in that reports success without filling in results is seen as having a
	// count of 0.
	tq_plugin_extract_field request{};
	request.field_id = static_cast<uint32_t>(m_field_id);
	request.field_name = m_field->m_name;
	request.key_arg = m_key_arg;
	request.index_arg = m_index_arg;
	request.has_arg = m_has_arg ? 1 : 0;
	request.field_type = m_field->m_type;
	request.is_list = (m_field->m_flags & EPF_IS_LIST) != 0 ? 1 : 0;
	// What comes back is the plug-in's: a count without results, a count
	// past the cap or an unbounded string gives no value.
	if(!m_extractor->extract_fields(event, 1, &request) || request.result_count == 0 ||
	   request.results == nullptr || request.result_count > TQ_PLUGIN_MAX_RESULTS)
	{
		return false;
	}
	const size_t count = static_cast<size_t>(request.result_count);
	// Cleared only now: the earlier false returns leave the caller's vector as it was.
	values.clear();
	switch(m_field->m_type)
	{
	case ZEK_PT_UINT64:
	{
		if(m_number_results.size() < count)
		{
			m_number_results.resize(count);
		}
		// The count check above limits this copy to 4096 values, or 32768 bytes.
		memcpy(m_number_results.data(), request.results, count * sizeof(uint64_t));
		for(size_t i = 0; i < count; ++i)
		{
			values.push_back({reinterpret_cast<const uint8_t *>(&m_number_results[i]),
			                  static_cast<uint32_t>(sizeof(uint64_t))});
		}
		break;
	}
	case ZEK_PT_CHARBUF:
	{
		const auto *strings = static_cast<const char *const *>(request.results);
		// Grown before any pointer is taken. Resizing inside the loop could move the strings and
		// leave earlier entries of values dangling.
		if(m_string_results.size() < count)
		{
			m_string_results.resize(count);
		}
		for(size_t i = 0; i < count; ++i)
		{
			size_t length = 0;
			// One null or overlong string discards the whole list, including the values already
			// gathered.
			if(strings[i] == nullptr ||
			   !tq_plugin_text_length(strings[i], TQ_PLUGIN_MAX_RESULT_LEN, length))
			{
				values.clear();
				return false;
			}
			m_string_results[i].assign(strings[i], length);
			values.push_back(
			    {reinterpret_cast<const uint8_t *>(m_string_results[i].c_str()),
			     static_cast<uint32_t>(length)});
		}
		break;
	}
	default:
		throw trovi_exception("plugin extract error: unsupported field type " +
		                      std::to_string(m_field->m_type));
	}
	return true;
}
