/*
 * Answers filter fields about the tracing spans that are open while an event happens.
 * parse_field_name packs two choices into m_field_id: a group, which decides the spans that count
 * for the event, and a position, which decides the value read from them. relates unpacks the first
 * and extract_tracer the second. extract returns the value of the first related span that has one,
 * while compare keeps trying spans until a value passes the operator. Parsing has to come first,
 * and a returned pointer refers to storage inside the check that a later extraction may overwrite.
 */
#include "filter/trovi_filter_check_evtin.h"

#include "event/trovi_evt.h"
#include "filter/trovi_span_text.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_partial_tracer.h"
#include "tracers/trovi_tracerparser.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

namespace
{
#define ROW(type, flags, format, name, display, desc)                                              \
	{                                                                                          \
		type, flags, format, name, display, desc                                           \
	}
// Expands to the seven rows of one group. The prefix must be a string literal, because the names
// are built by joining adjacent literals. The order of the rows matters: a row's offset within its
// group is the position that extract_tracer switches on.
#define GROUP(prefix, who, what)                                                                   \
	ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, prefix ".id", "In " who " ID",                      \
	    "the id of the span of " what "."),                                                    \
	    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, prefix ".ntags", "In " who " Tag Count",      \
	        "the number of tags of the span of " what "."),                                    \
	    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, prefix ".nargs", "In " who " Argument Count", \
	        "the number of arguments of the span of " what "."),                               \
	    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, prefix ".tags", "In " who " Tags",            \
	        "the dot-separated tags of the span of " what "."),                                \
	    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, prefix ".tag", "In " who " Tag",      \
	        "one tag of the span of " what ", by 0-based offset, e.g. '" prefix                \
	        ".tag[1]'; a negative offset counts from the end."),                               \
	    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, prefix ".args", "In " who " Arguments",       \
	        "the comma-separated name:value arguments of the span of " what "."),              \
	    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, prefix ".arg", "In " who " Argument", \
	        "one argument value of the span of " what                                          \
	        ", by name or 0-based offset, e.g. '" prefix ".arg.xxx' or '" prefix ".arg[1]'.")

// Indexed by group * FIELDS_PER_GROUP + position, so groups must stay in the order of
// s_group_prefixes. For example, evtin.span.s.arg is the seventh row of the third group: 2 * 7 + 6
// = 20.
const filtercheck_field_info s_evtin_fields[] = {
    GROUP("evtin.span", "Span", "the event's thread"),
    GROUP("evtin.span.p", "Parent", "the event's thread, known to the thread table"),
    GROUP("evtin.span.s", "Script", "a thread of the event's parent process"),
    GROUP("evtin.span.m", "Machine", "any thread of the machine"),
};
#undef GROUP
#undef ROW

static_assert(sizeof(s_evtin_fields) / sizeof(s_evtin_fields[0]) == 28,
              "the evtin family has 28 fields");

const char *const s_group_prefixes[] = {"evtin.span", "evtin.span.p", "evtin.span.s",
                                        "evtin.span.m"};

// A text shorter than the prefix gives false: compare clamps the range to what is there, and the
// lengths then differ.
bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

trovi_filter_check_evtin::trovi_filter_check_evtin()
{
	m_info.m_name = "evtin";
	m_info.m_desc = "Fields used if information about distributed tracing is available.";
	m_info.m_fields = s_evtin_fields;
	m_info.m_nfields = sizeof(s_evtin_fields) / sizeof(s_evtin_fields[0]);
	m_info.m_flags = 0;
	// Reserved once so that values up to this size can be built for event after event without
	// reallocating.
	m_strstorage.reserve(VALUE_BUFFER_SIZE);
}

trovi_filter_check_evtin::~trovi_filter_check_evtin() = default;

trovi_filter_check *trovi_filter_check_evtin::allocate_new()
{
	return new trovi_filter_check_evtin();
}

// Reads the selector after a tag or arg field name and returns how many characters of the text
// were consumed. Anything but '[' or '.' after the name throws, including the end of the text, so
// the bare field is refused.
int32_t trovi_filter_check_evtin::extract_arg(const std::string &field_name,
                                              const std::string &text)
{
	const size_t pos = field_name.size();
	const char next = pos < text.size() ? text[pos] : '\0';
	if(next == '[')
	{
		const size_t end = text.find(']', pos + 1);
		if(end == std::string::npos)
		{
			throw trovi_exception("filter syntax error: " + text);
		}
		// For evtin.span.p.tag[-1] the name takes 16 characters, the brackets sit at 16 and 19,
		// the text between them is "-1", and 20 is returned.
		m_argid = trovi_numparser::parsed32(text.substr(pos + 1, end - pos - 1));
		return static_cast<int32_t>(end + 1);
	}
	if(next == '.')
	{
		m_argname = text.substr(pos + 1);
		// The dot form takes all the remaining text as the name, further dots included. The marker
		// in m_argid tells the argument lookup to go by m_argname instead of an offset.
		m_argid = trovi_span_text::ARG_BY_NAME;
		return static_cast<int32_t>(text.size());
	}
	throw trovi_exception("filter syntax error: " + text);
}

int32_t trovi_filter_check_evtin::parse_field_name(const char *str, bool alloc_state,
                                                   bool needed_for_filtering)
{
	// Whatever the name: the registry asks this family last, so an unknown
	// name also keeps span state ready for the fields that may follow.
	if(m_inspector != nullptr)
	{
		m_inspector->m_track_tracers_state = true;
	}
	const std::string name(str);
	// The order of the groups does not matter here: evtin.span.p.tag does not begin with
	// evtin.span.tag, so a name can match one group at most.
	for(int32_t g = GROUP_THREAD; g <= GROUP_MACHINE; ++g)
	{
		const std::string prefix(s_group_prefixes[g]);
		for(int32_t pos : {POS_TAG, POS_ARG})
		{
			const std::string field = prefix + (pos == POS_TAG ? ".tag" : ".arg");
			// The plural fields take no selector and go to the base class lookup. Without the
			// second test, evtin.span.tags would match the tag field and extract_arg would throw
			// on the "s".
			if(starts_with(name, field) && !starts_with(name, field + "s"))
			{
				m_field_id = g * FIELDS_PER_GROUP + pos;
				m_field = &m_info.m_fields[m_field_id];
				return extract_arg(field, name);
			}
		}
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

// Decides whether a span belongs to the group of the parsed field. An event without a thread
// relates to no span, even in the machine group.
bool trovi_filter_check_evtin::relates(trovi_evt *evt, const trovi_partial_tracer *pae)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return false;
	}
	switch(m_field_id / FIELDS_PER_GROUP)
	{
	case GROUP_THREAD:
		return pae->m_tid == tinfo->m_tid;
	case GROUP_PARENT:
	case GROUP_SCRIPT:
	{
		// Both groups need the span's thread to be found by the inspector. The parent group then
		// matches the same thread id as the plain group, so this lookup is the only difference
		// between them; the script group compares the process of the span's thread with the parent
		// of the event's thread.
		std::shared_ptr<trovi_threadinfo> owner =
		    m_inspector->get_thread_ref(pae->m_tid, false, true, false);
		if(!owner)
		{
			return false;
		}
		return m_field_id / FIELDS_PER_GROUP == GROUP_PARENT
		           ? owner->m_tid == tinfo->m_tid
		           : owner->m_pid == tinfo->m_ptid;
	}
	default:
		return true;
	}
}

uint8_t *trovi_filter_check_evtin::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_strstorage.size());
	return reinterpret_cast<uint8_t *>(&m_strstorage[0]);
}

// Returns null both for an unrelated span and for a missing tag or argument, so callers simply go
// on to the next span.
uint8_t *trovi_filter_check_evtin::extract_tracer(trovi_evt *evt, const trovi_partial_tracer *pae,
                                                  uint32_t *len)
{
	if(!relates(evt, pae))
	{
		return nullptr;
	}
	switch(m_field_id % FIELDS_PER_GROUP)
	{
	case POS_ID:
		// Copied into a member so that the returned pointer stays valid after the call.
		m_s64val = pae->m_id;
		*len = sizeof(m_s64val);
		return reinterpret_cast<uint8_t *>(&m_s64val);
	case POS_NTAGS:
	case POS_NARGS:
		m_u32val = m_field_id % FIELDS_PER_GROUP == POS_NTAGS ? pae->m_ntags : pae->m_nargs;
		*len = sizeof(m_u32val);
		return reinterpret_cast<uint8_t *>(&m_u32val);
	case POS_TAGS:
		trovi_span_text::join(pae->m_tags, pae->m_taglens, pae->m_ntags, '.',
		                      &m_strstorage);
		return text_result(len);
	case POS_TAG:
		if(!trovi_span_text::pick(pae->m_tags, pae->m_taglens, pae->m_ntags, m_argid,
		                          &m_strstorage))
		{
			return nullptr;
		}
		return text_result(len);
	case POS_ARGS:
		trovi_span_text::join_pairs(pae->m_argnames, pae->m_argnamelens, pae->m_argvals,
		                            pae->m_argvallens, pae->m_nargs, ':', &m_strstorage);
		return text_result(len);
	default:
		if(!trovi_span_text::argument(pae->m_argnames, pae->m_argnamelens, pae->m_argvals,
		                              pae->m_argvallens, pae->m_nargs, m_argid, m_argname,
		                              &m_strstorage))
		{
			return nullptr;
		}
		return text_result(len);
	}
}

uint8_t *trovi_filter_check_evtin::extract(trovi_evt *evt, uint32_t *len, bool)
{
	const uint16_t type = evt->get_type();
	if(type == trovi_parser::TRACER_ENTER_EVENT || type == trovi_parser::TRACER_EXIT_EVENT)
	{
		// Tracer events give no value here; they are handled in compare, which calls
		// extract_tracer directly.
		return nullptr;
	}
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr || tinfo->m_tracer_parser == nullptr)
	{
		return nullptr;
	}
	for(const trovi_partial_tracer *pae : m_inspector->m_partial_tracers)
	{
		uint8_t *res = extract_tracer(evt, pae, len);
		if(res != nullptr)
		{
			return res;
		}
	}
	return nullptr;
}

// One passing span is enough, for negative operators too: with related spans 5 and 7 open, a test
// for an id other than 5 passes on 7.
bool trovi_filter_check_evtin::compare(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr)
	{
		return false;
	}
	const uint16_t type = evt->get_type();
	trovi_tracerparser *parser = tinfo->m_tracer_parser.get();
	const trovi_partial_tracer *opened = parser != nullptr ? parser->m_enter_pae : nullptr;
	bool result = false;
	bool matched = false;
	uint32_t len = 0;
	for(const trovi_partial_tracer *pae : m_inspector->m_partial_tracers)
	{
		uint8_t *value = extract_tracer(evt, pae, &len);
		if(value != nullptr && flt_compare(m_cmpop, m_field->m_type, value, len))
		{
			// A tracer enter does not happen inside the span it opens.
			result = !(type == trovi_parser::TRACER_ENTER_EVENT && pae == opened);
			matched = true;
			break;
		}
	}
	// Reached only when no span still open has passed, so the closing span gets its own test under
	// the same group and operator.
	if(!matched && type == trovi_parser::TRACER_EXIT_EVENT && opened != nullptr)
	{
		// The span this exit closed is already off the open list.
		uint8_t *value = extract_tracer(evt, opened, &len);
		result = value != nullptr && flt_compare(m_cmpop, m_field->m_type, value, len);
	}
	return result;
}
