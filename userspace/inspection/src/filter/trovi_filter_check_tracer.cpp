/*
 * Answers filters and displays on span fields for tracer enter and exit events. parse_field_name
 * runs first and fixes the field id and any index or name argument; extract then reads the tracer
 * parser hanging off the event's thread and switches on that id. Durations, arguments and
 * list-view times come from the span's enter record, so parsing one of those fields also switches
 * on span tracking in the inspector. Results are returned as pointers into members of the check,
 * so a later extract on the same object can overwrite an earlier result.
 */
#include "filter/trovi_filter_check_tracer.h"

#include "event/trovi_evt.h"
#include "filter/trovi_filter_check_event.h"
#include "filter/trovi_filter_check_reference.h"
#include "filter/trovi_span_text.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_tracerparser.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"
#include "utils/trovi_time_text.h"

#include <algorithm>
#include <cmath>

namespace
{
#define ROW(type, flags, format, name, display, desc)                                              \
	{                                                                                          \
		type, flags, format, name, display, desc                                           \
	}

// Rows must stay in field_id order, because parse_field_name picks a row by using the id as the
// index.
const filtercheck_field_info s_tracer_fields[] = {
    ROW(ZEK_PT_INT64, EPF_NONE, ZEK_PF_ID, "span.id", "Span ID",
        "ID of the span. This is a unique identifier that is used to match the enter and exit "
        "tracer events for this span. It can also be used to match different spans belonging "
        "to a trace."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "span.time", "Time",
        "time of the span's enter tracer as a human readable string that includes the "
        "nanosecond part."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "span.ntags", "Tag Count",
        "number of tags that this span has."),
    ROW(ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "span.nargs", "Argument Count",
        "number of arguments that this span has."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "span.tags", "Tags",
        "dot-separated list of all of the span's tags."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "span.tag", "Tag",
        "one of the span's tags, specified by 0-based offset, e.g. 'span.tag[1]'. A negative "
        "offset counts from the end: 'span.tag[-1]' is the last tag."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "span.args", "Arguments",
        "comma-separated list of the span's arguments, as name=value."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "span.arg", "Argument",
        "one of the span arguments, specified by name or by 0-based offset, e.g. "
        "'span.arg.xxx' or 'span.arg[1]'. A negative offset counts from the end."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "span.enterargs", "Enter Arguments",
        "comma-separated list of the span's enter tracer event arguments. For enter tracers "
        "this is the same as span.args."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED, ZEK_PF_NA, "span.enterarg", "Enter Argument",
        "one of the span's enter arguments, specified by name or by 0-based offset. For enter "
        "tracer events this is the same as span.arg."),
    ROW(ZEK_PT_RELTIME, EPF_NONE, ZEK_PF_DEC, "span.duration", "Duration",
        "delta between this span's exit tracer event and the enter tracer event."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "span.duration.quantized", "Quantized Duration",
        "10-base log of the delta between an exit tracer event and the correspondent enter "
        "event."),
    ROW(ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "span.duration.human", "Human-Readable Duration",
        "delta between this span's exit tracer event and the enter event, as a human readable "
        "string (e.g. 10.3ms)."),
    ROW(ZEK_PT_RELTIME, EPF_ARG_REQUIRED | EPF_TABLE_ONLY, ZEK_PF_DEC, "span.duration.fortag",
        "Duration For Tag",
        "duration of the span when the number of its tags matches the field argument plus one; "
        "no value otherwise."),
    ROW(ZEK_PT_UINT64, EPF_TABLE_ONLY, ZEK_PF_DEC, "span.count", "Span Count",
        "1 for exit span events, 0 for enter ones."),
    ROW(ZEK_PT_UINT64, EPF_ARG_REQUIRED | EPF_TABLE_ONLY, ZEK_PF_DEC, "span.count.fortag",
        "Count For Tag",
        "1 for exit span events whose number of tags matches the field argument plus one, "
        "0 otherwise."),
    ROW(ZEK_PT_UINT64, EPF_ARG_REQUIRED | EPF_TABLE_ONLY, ZEK_PF_DEC, "span.childcount.fortag",
        "Child Count For Tag",
        "1 for exit span events whose number of tags is greater than the field argument plus "
        "one, 0 otherwise."),
    ROW(ZEK_PT_CHARBUF, EPF_ARG_REQUIRED | EPF_TABLE_ONLY, ZEK_PF_NA, "span.idtag", "List View ID",
        "the span id followed by the tag given as the field argument."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "span.rawtime", "List View Time",
        "the time of the span's enter event in nanoseconds."),
    ROW(ZEK_PT_CHARBUF, EPF_TABLE_ONLY, ZEK_PF_NA, "span.rawparenttime", "List View Parent Time",
        "the time of the enter event of the span's parent in nanoseconds."),
};
#undef ROW

// Catches a row added or dropped without its id. It checks the count alone, so two swapped rows
// would still compile.
static_assert(sizeof(s_tracer_fields) / sizeof(s_tracer_fields[0]) == 20,
              "the span family has 20 fields");

constexpr uint64_t NS_PER_S = 1000000000ull;

bool starts_with(const std::string &text, const std::string &prefix)
{
	// A text shorter than the prefix compares unequal here, so no separate length check is needed.
	return text.compare(0, prefix.size(), prefix) == 0;
}

// The fields that read the span's enter record.
bool needs_enter_record(int32_t id)
{
	using t = trovi_filter_check_tracer;
	// The ranges lean on the enum order: 6 to 13 run from the argument fields to the per-tag
	// duration, and 17 upwards are the list-view fields. Ids 14 to 16, the counts, fall between
	// them and work without an enter record. A new id placed inside a range joins it silently.
	return id == t::TYPE_TIME || (id >= t::TYPE_ARGS && id <= t::TYPE_TAGDURATION) ||
	       id >= t::TYPE_IDTAG;
}

// Fields read with an argument: the plain name, then the name whose
// plural form is a field of its own (or empty).
const struct
{
	const char *name;
	const char *plural;
	int32_t id;
} s_arg_fields[] = {
    {"span.tag", "span.tags", trovi_filter_check_tracer::TYPE_TAG},
    {"span.arg", "span.args", trovi_filter_check_tracer::TYPE_ARG},
    {"span.enterarg", "span.enterargs", trovi_filter_check_tracer::TYPE_ENTERARG},
    {"span.duration.fortag", "", trovi_filter_check_tracer::TYPE_TAGDURATION},
    {"span.count.fortag", "", trovi_filter_check_tracer::TYPE_TAGCOUNT},
    {"span.childcount.fortag", "", trovi_filter_check_tracer::TYPE_TAGCHILDSCOUNT},
    {"span.idtag", "", trovi_filter_check_tracer::TYPE_IDTAG},
};

// The record keeps names, values and their lengths in parallel arrays with m_nargs entries; kv is
// the character put between a name and its value.
void args_text(const trovi_partial_tracer &pae, char kv, std::string *out)
{
	trovi_span_text::join_pairs(pae.m_argnames, pae.m_argnamelens, pae.m_argvals,
	                            pae.m_argvallens, pae.m_nargs, kv, out);
}

// Both index and name are always handed on. After a dotted argument the index is ARG_BY_NAME and
// the name holds the text; after a bracketed one the index is the parsed number. False means there
// is no value to return.
bool one_arg(const trovi_partial_tracer &pae, int64_t index, const std::string &name,
             std::string *out)
{
	return trovi_span_text::argument(pae.m_argnames, pae.m_argnamelens, pae.m_argvals,
	                                 pae.m_argvallens, pae.m_nargs, index, name, out);
}
} // namespace

trovi_filter_check_tracer::trovi_filter_check_tracer()
    : m_converter(new trovi_filter_check_reference())
{
	m_info.m_name = "span";
	m_info.m_desc = "Fields used if information about distributed tracing is available.";
	m_info.m_fields = s_tracer_fields;
	m_info.m_nfields = sizeof(s_tracer_fields) / sizeof(s_tracer_fields[0]);
	m_info.m_flags = 0;
	// Reserved up front so that texts up to this size do not make the buffer grow while events are
	// being read.
	m_strstorage.reserve(VALUE_BUFFER_SIZE);
}

// Defined here rather than in the header because the header only forward-declares the converter's
// class, and unique_ptr needs the complete type to delete it.
trovi_filter_check_tracer::~trovi_filter_check_tracer() = default;

trovi_filter_check *trovi_filter_check_tracer::allocate_new()
{
	// The new check carries over neither the field nor the argument parsed into this one, and the
	// caller receives it as a raw owning pointer.
	return new trovi_filter_check_tracer();
}

// Requires m_field_id to be set already, since the dotted form is refused by field. Anything other
// than a bracket or a dot straight after the name throws, so a bare 'span.tag' is a syntax error.
int32_t trovi_filter_check_tracer::extract_arg(const std::string &field_name,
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
		// For 'span.tag[-1]' the bracket is at 8 and its end at 11, so the two characters from 9
		// give -1 and the result is 12, just past the closing bracket.
		m_argid = trovi_numparser::parsed32(text.substr(pos + 1, end - pos - 1));
		return static_cast<int32_t>(end + 1);
	}
	if(next == '.')
	{
		// Tags have no names, only positions, so the dotted form has no meaning for these two
		// fields.
		if(m_field_id == TYPE_TAG || m_field_id == TYPE_IDTAG)
		{
			throw trovi_exception("invalid syntax for " + field_name);
		}
		// Everything after the dot belongs to the name, further dots included, which is why the
		// whole text counts as consumed: 'span.arg.a.b' asks for the argument 'a.b'.
		m_argname = text.substr(pos + 1);
		m_argid = trovi_span_text::ARG_BY_NAME;
		return static_cast<int32_t>(text.size());
	}
	throw trovi_exception("filter syntax error: " + text);
}

int32_t trovi_filter_check_tracer::parse_field_name(const char *str, bool alloc_state,
                                                    bool needed_for_filtering)
{
	const std::string name(str);
	int32_t res = -1;
	bool matched = false;
	for(const auto &f : s_arg_fields)
	{
		// 'span.tags' also begins with 'span.tag', so without the plural test it would be taken
		// for the singular field and fail for want of an argument. With the test it falls through
		// to the base class parser.
		if(starts_with(name, f.name) &&
		   (f.plural[0] == '\0' || !starts_with(name, f.plural)))
		{
			// Must come before extract_arg, which looks at the field id to decide whether a dotted
			// name is allowed.
			m_field_id = f.id;
			m_field = &m_info.m_fields[m_field_id];
			res = extract_arg(f.name, name);
			matched = true;
			break;
		}
	}
	if(!matched)
	{
		res = trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
	}
	// Runs for both parsing routes, and only once a field was recognised, since the field id means
	// nothing when the result is -1.
	if(res != -1 && needs_enter_record(m_field_id))
	{
		if(m_inspector != nullptr)
		{
			m_inspector->m_track_tracers_state = true;
		}
		m_needs_state_tracking = true;
	}
	return res;
}

uint8_t *trovi_filter_check_tracer::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_strstorage.size());
	// Stays valid for an empty string: the result is then a non-null pointer with length 0, which
	// differs from the null that stands for no value.
	return reinterpret_cast<uint8_t *>(&m_strstorage[0]);
}

uint8_t *trovi_filter_check_tracer::u64_result(uint64_t value, uint32_t *len)
{
	m_u64val = value;
	*len = sizeof(m_u64val);
	return reinterpret_cast<uint8_t *>(&m_u64val);
}

uint64_t trovi_filter_check_tracer::duration(const trovi_partial_tracer *enter,
                                             const trovi_partial_tracer *exit)
{
	// The times are unsigned, so subtracting a later enter time would wrap to a huge number; such
	// a pair gives 0 instead.
	return exit->m_time > enter->m_time ? exit->m_time - enter->m_time : 0;
}

uint8_t *trovi_filter_check_tracer::extract(trovi_evt *evt, uint32_t *len, bool)
{
	const uint16_t type = evt->get_type();
	if(type != trovi_parser::TRACER_ENTER_EVENT && type != trovi_parser::TRACER_EXIT_EVENT)
	{
		return nullptr;
	}
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr || tinfo->m_tracer_parser == nullptr)
	{
		return nullptr;
	}
	trovi_tracerparser *parser = tinfo->m_tracer_parser.get();
	const trovi_partial_tracer *enter = parser->m_enter_pae;
	// From here on the fields named by needs_enter_record may dereference enter, and current too,
	// which is the same pointer on an enter event. Other fields must test it themselves.
	if(needs_enter_record(m_field_id) && enter == nullptr)
	{
		return nullptr;
	}
	const bool is_exit = type == trovi_parser::TRACER_EXIT_EVENT;
	const trovi_partial_tracer *current = is_exit ? &parser->m_exit_pae : enter;
	// Tag counts compared with the argument plus one, in 64 bits.
	const int64_t ntags = static_cast<int64_t>(parser->m_tags.size());
	// 'span.count.fortag[1]' wants exactly 2 tags. A span tagged a.b.c has 3, so it gives 0 there,
	// while 'span.childcount.fortag[1]' gives 1. Widening first keeps the largest 32-bit argument
	// from overflowing when 1 is added.
	const int64_t wanted = static_cast<int64_t>(m_argid) + 1;

	switch(m_field_id)
	{
	case TYPE_ID:
		return u64_result(static_cast<uint64_t>(parser->m_id), len);
	case TYPE_TIME:
		trovi_utils::ts_to_string(evt->get_ts(), &m_strstorage, false, true);
		return text_result(len);
	case TYPE_NTAGS:
		m_u32val = static_cast<uint32_t>(ntags);
		*len = sizeof(m_u32val);
		return reinterpret_cast<uint8_t *>(&m_u32val);
	case TYPE_NARGS:
		// This field is not covered by the check above the switch, so it needs its own.
		if(enter == nullptr)
		{
			return nullptr;
		}
		m_u32val = enter->m_nargs;
		*len = sizeof(m_u32val);
		return reinterpret_cast<uint8_t *>(&m_u32val);
	case TYPE_TAGS:
		trovi_span_text::join(parser->m_tags, parser->m_taglens, ntags, '.', &m_strstorage);
		return text_result(len);
	case TYPE_TAG:
		if(!trovi_span_text::pick(parser->m_tags, parser->m_taglens, ntags, m_argid,
		                          &m_strstorage))
		{
			return nullptr;
		}
		return text_result(len);
	case TYPE_ARGS:
	case TYPE_ENTERARGS:
		// On an exit event span.args shows the exit record's arguments and span.enterargs the
		// enter record's; on an enter event both read the same record.
		args_text(m_field_id == TYPE_ARGS ? *current : *enter, '=', &m_strstorage);
		return text_result(len);
	case TYPE_ARG:
	case TYPE_ENTERARG:
		if(!one_arg(m_field_id == TYPE_ARG ? *current : *enter, m_argid, m_argname,
		            &m_strstorage))
		{
			return nullptr;
		}
		return text_result(len);
	case TYPE_DURATION:
		// An enter event has no duration yet, so it gives no value rather than 0.
		if(!is_exit)
		{
			return nullptr;
		}
		return u64_result(duration(enter, current), len);
	case TYPE_DURATION_QUANTIZED:
	{
		const uint64_t d = is_exit ? duration(enter, current) : 0;
		// Zero has no logarithm, so it is dropped here together with enter events.
		if(d == 0)
		{
			return nullptr;
		}
		// Maps the duration to a column on a log scale capped at 10^11 ns, or 100 seconds. With a
		// width of 110, 1 ms is 10^6 ns and gives 110 * 6 / 11 = 60, returned as 61; the cap gives
		// 111. Adding 1 keeps the smallest duration at 1.
		const double scaled =
		    g_screen_w * std::min(std::log10(static_cast<double>(d)), 11.0) / 11;
		return u64_result(static_cast<uint64_t>(static_cast<int64_t>(scaled) + 1), len);
	}
	case TYPE_DURATION_HUMAN:
	{
		if(!is_exit)
		{
			return nullptr;
		}
		// Kept in a member because the converter is given its address, which must still be good
		// when tostring_nice runs.
		m_u64val = duration(enter, current);
		m_converter->set_val(ZEK_PT_RELTIME, reinterpret_cast<uint8_t *>(&m_u64val),
		                     sizeof(m_u64val), 0, ZEK_PF_DEC);
		const char *text = m_converter->tostring_nice(evt, 0, NS_PER_S);
		if(text == nullptr)
		{
			return nullptr;
		}
		// Copied so that the result lives in this check's own storage, like the other texts.
		m_strstorage = text;
		return text_result(len);
	}
	case TYPE_TAGDURATION:
		if(!is_exit || ntags != wanted)
		{
			return nullptr;
		}
		return u64_result(duration(enter, current), len);
	case TYPE_COUNT:
		// Enter events yield a real 0 here, not a missing value.
		return u64_result(is_exit ? 1 : 0, len);
	case TYPE_TAGCOUNT:
		return u64_result(is_exit && ntags == wanted ? 1 : 0, len);
	case TYPE_TAGCHILDSCOUNT:
		return u64_result(is_exit && ntags > wanted ? 1 : 0, len);
	case TYPE_IDTAG:
	{
		std::string tag;
		// The outcome is deliberately not tested: the id alone is still a usable value. Id 42 with
		// tag 'db' gives '42db', with no separator.
		trovi_span_text::pick(parser->m_tags, parser->m_taglens, ntags, m_argid, &tag);
		m_strstorage = std::to_string(parser->m_id) + tag;
		return text_result(len);
	}
	case TYPE_RAWTIME:
		m_strstorage = std::to_string(enter->m_time);
		return text_result(len);
	case TYPE_RAWPARENTTIME:
	{
		const trovi_partial_tracer *parent = parser->find_parent_enter_pae();
		// A span whose parent's enter record cannot be found has no value for this field.
		if(parent == nullptr)
		{
			return nullptr;
		}
		m_strstorage = std::to_string(parent->m_time);
		return text_result(len);
	}
	default:
		return nullptr;
	}
}
