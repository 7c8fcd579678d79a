/*
 * Exercises plug-ins from loading to printed output, using small test libraries whose paths come
 * from the TP_PATH constants. The first tests use the manager and the field check alone: names,
 * ids and sources are indexed, and a bracketed argument is parsed or refused. The
 * plugin_extraction fixture then binds hand-made records to an event and asks a check for values,
 * which depends on the event's type and on the source that its plug-in id leads to. The last tests
 * run the whole path, where a plug-in is registered, set as input and opened before events are
 * read, filtered and formatted.
 */
#include "case_names.h"
#include "event/trovi_evt.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"
#include "format/trovi_evt_formatter.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "plugin/trovi_filter_check_plugin.h"
#include "plugin/trovi_plugin.h"
#include "plugin/trovi_plugin_manager.h"
#include "plugin_records.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A failed load is recorded with the loader's text but does not stop the test, and null is
// returned. Callers that go on to use the plug-in therefore assert on the pointer themselves.
std::shared_ptr<trovi_plugin> load_plugin(const char *path)
{
	std::string error;
	auto plugin = trovi_plugin::create(path, "", error);
	EXPECT_NE(plugin, nullptr) << error;
	return plugin;
}

// Turns an expected exception into a string that can be compared. When nothing is thrown the fixed
// text comes back, so the comparison fails with a readable message; exceptions of other types pass
// through.
std::string thrown(const std::function<void()> &fn)
{
	try
	{
		fn();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "(nothing thrown)";
}

TEST(plugin_manager, refuses_a_second_plugin_of_a_known_name_unchanged)
{
	trovi_plugin_manager manager;
	manager.add(load_plugin(TP_PATH_GOOD));
	// Another library, the same name.
	auto again = load_plugin(TP_PATH_FOUR_SOURCING);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(thrown([&] { manager.add(again); }),
	          "found another plugin with name testplug. Aborting.");
	// The refusal must come before any change, so the list and the sources still show just the
	// first plug-in.
	EXPECT_EQ(manager.plugins().size(), 1u);
	EXPECT_EQ(manager.sources(), (std::vector<std::string>{"tsrc"}));
}

TEST(plugin_manager, indexes_sourcing_plugins_by_id_and_the_later_wins)
{
	trovi_plugin_manager manager;
	auto extractor = load_plugin(TP_PATH_EXTRACT_ONLY);
	auto good = load_plugin(TP_PATH_GOOD);
	// This library has the same id as the good one, 999, but another name, so the manager accepts
	// it.
	auto same_id = load_plugin(TP_PATH_SAME_ID);
	manager.add(extractor);
	manager.add(good);
	manager.add(same_id);
	EXPECT_EQ(manager.plugins().size(), 3u);
	EXPECT_EQ(manager.sources(), (std::vector<std::string>{"tsrc", "ssrc"}));
	EXPECT_EQ(manager.plugin_by_id(999), same_id);
	// Starts at a value that no lookup here would give, so a call that returns true without
	// writing the index is noticed.
	uint32_t idx = 77;
	ASSERT_TRUE(manager.source_idx_by_plugin_id(999, idx));
	// The index counts sources, not plug-ins: same_id is third in the plug-in list, but its source
	// ssrc is second in the source list, after tsrc at 0.
	EXPECT_EQ(idx, 1u);
	// The extraction-only plug-in has no id entry.
	EXPECT_EQ(manager.plugin_by_id(extractor->id()), nullptr);
	EXPECT_FALSE(manager.source_idx_by_plugin_id(extractor->id(), idx));
	EXPECT_EQ(manager.plugin_by_id(1234), nullptr);
}

// One field text and what parsing it must give. For rows that throw, index, has_arg and key are
// not compared.
struct parse_case
{
	const char *name;
	const char *text;
	// Characters taken from the start of text, brackets included: "p.idx[3]" gives 8.
	int32_t consumed;   // -1: throws
	std::string suffix; // of the message after "filter " + text + " " + field
	uint64_t index;
	bool has_arg;
	const char *key; // null: no key
};

// The test library finds this by its argument type and uses it to describe a failing row.
void PrintTo(const parse_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "text", c.text, "consumed", c.consumed, "suffix", c.suffix,
	                       "index", c.index, "has_arg", c.has_arg, "key", c.key);
}

class plugin_field_name : public ::testing::TestWithParam<parse_case>
{
};

TEST_P(plugin_field_name, takes_its_bracketed_argument)
{
	const parse_case &c = GetParam();
	auto plugin = load_plugin(TP_PATH_GOOD);
	ASSERT_NE(plugin, nullptr);
	trovi_filter_check_plugin check(plugin);
	if(c.consumed == -1)
	{
		const std::string text = c.text;
		// Without a bracket find returns npos and the whole text is the field name. So "p.idx"
		// expects "filter p.idx p.idx requires an argument but none provided".
		const std::string field = text.substr(0, text.find('['));
		EXPECT_EQ(thrown([&] { check.parse_field_name(c.text, false, true); }),
		          "filter " + text + " " + field + c.suffix);
		return;
	}
	EXPECT_EQ(check.parse_field_name(c.text, false, true), c.consumed);
	EXPECT_EQ(check.index_arg(), c.index);
	EXPECT_EQ(check.has_arg(), c.has_arg);
	// Null and empty are different results: "p.key" has no key at all, while "p.key[]" has an
	// empty one and still counts as having an argument.
	if(c.key == nullptr)
	{
		EXPECT_EQ(check.key_arg(), nullptr);
	}
	else
	{
		ASSERT_NE(check.key_arg(), nullptr);
		EXPECT_STREQ(check.key_arg(), c.key);
	}
}

// Parsing stops after the field, so "p.idx[0] = 1" consumes 8 and leaves the operator. The largest
// index takes 6 characters up to the bracket, 20 digits and the closing bracket, 27 in all; one
// more than UINT64_MAX no longer fits in 64 bits. "0x1" also starts with 0 but gets the digits
// message, so that test has to come before the leading-zero one. "p.nonul" must consume 7, because
// the shorter field p.n is a prefix of it.
INSTANTIATE_TEST_SUITE_P(
    fields, plugin_field_name,
    ::testing::Values(parse_case{"index", "p.idx[3]", 8, "", 3, true, nullptr},
                      parse_case{"index_zero", "p.idx[0] = 1", 8, "", 0, true, nullptr},
                      parse_case{"index_leading_zero", "p.idx[03]", -1,
                                 " has an invalid index argument starting with 0: 03", 0, false,
                                 nullptr},
                      parse_case{"index_empty", "p.idx[]", -1,
                                 " has an invalid index argument starting with 0: ", 0, false,
                                 nullptr},
                      parse_case{"index_hex", "p.idx[0x1]", -1,
                                 " has an invalid index argument not composed only by digits: 0x1",
                                 0, false, nullptr},
                      parse_case{"index_too_big", "p.idx[18446744073709551616]", -1,
                                 " has an invalid index argument not representable on 64 bit: "
                                 "18446744073709551616",
                                 0, false, nullptr},
                      parse_case{"index_largest", "p.idx[18446744073709551615]", 27, "", UINT64_MAX,
                                 true, nullptr},
                      parse_case{"index_missing", "p.idx", -1,
                                 " requires an argument but none provided", 0, false, nullptr},
                      parse_case{"key", "p.key[abc]", 10, "", 0, true, "abc"},
                      parse_case{"key_empty", "p.key[]", 7, "", 0, true, ""},
                      parse_case{"key_optional", "p.key", 5, "", 0, false, nullptr},
                      parse_case{"key_with_space", "p.key[a b]", -1,
                                 " has a badly-formatted argument", 0, false, nullptr},
                      parse_case{"unclosed", "p.key[ab", -1, " has a badly-formatted argument", 0,
                                 false, nullptr},
                      parse_case{"no_argument_allowed", "p.s[1]", -1,
                                 " does not allow nor require an argument but one is provided: 1",
                                 0, false, nullptr},
                      // A bracket further on belongs to the next token of a format.
                      parse_case{"next_token_bracket", "p.s,%p.idx[1]", 3, "", 0, false, nullptr},
                      parse_case{"longest_name", "p.nonul", 7, "", 0, false, nullptr}),
    tvx_test::case_name());

TEST(plugin_field_name, an_unknown_name_is_not_this_family)
{
	auto plugin = load_plugin(TP_PATH_GOOD);
	ASSERT_NE(plugin, nullptr);
	trovi_filter_check_plugin check(plugin);
	// An unknown name is answered with -1 and not an exception, which leaves a caller free to try
	// another family.
	EXPECT_EQ(check.parse_field_name("evt.type", false, true), -1);
	EXPECT_EQ(check.get_fields()->m_name, "testplug (plugin)");
	EXPECT_EQ(check.get_fields()->m_nfields, 11);
	// A check made without a plug-in still has a usable description, with a generic name and no
	// fields.
	trovi_filter_check_plugin bare;
	EXPECT_EQ(bare.get_fields()->m_name, "plugin");
	EXPECT_EQ(bare.get_fields()->m_nfields, 0);
	auto sourcing_only = load_plugin(TP_PATH_SOURCE_ONLY);
	ASSERT_NE(sourcing_only, nullptr);
	// The capability is tested in the constructor, so a check for a plug-in that cannot extract
	// never comes into being.
	EXPECT_EQ(thrown([&] { trovi_filter_check_plugin refused(sourcing_only); }),
	          "Creating a trovi_filter_check_plugin with a non extraction-capable plugin.");
}

// An inspector with the good plug-in (sources tsrc and nowhere), another
// sourcing plug-in, one naming no sources and an extraction-only one.
class plugin_extraction : public ::testing::Test
{
protected:
	// Registration puts the plug-ins into the inspector's manager, where an event's plug-in id can
	// be resolved to a source. The tests use id 999 for m_good and 7 for m_plain.
	void SetUp() override
	{
		m_good = m_inspector.register_plugin(TP_PATH_GOOD, "");
		m_other = m_inspector.register_plugin(TP_PATH_OTHER, "");
		m_plain = m_inspector.register_plugin(TP_PATH_PLAIN, "");
		m_extractor = m_inspector.register_plugin(TP_PATH_EXTRACT_ONLY, "");
	}

	// Values of field for an event of plugin_id carrying payload.
	bool extract(const std::shared_ptr<trovi_plugin> &plugin, const char *field,
	             uint32_t plugin_id, const std::string &payload, std::vector<std::string> *out,
	             uint16_t type = MORV_PLUGIN_EVENT_TYPE)
	{
		// The check is taken from a prototype through allocate_new, as a copy and not the
		// prototype itself, so the new object must have kept its plug-in.
		std::unique_ptr<trovi_filter_check> proto(trovi_plugin::new_filtercheck(plugin));
		std::unique_ptr<trovi_filter_check> check(proto->allocate_new());
		check->set_inspector(&m_inspector);
		EXPECT_GT(check->parse_field_name(field, false, true), 0) << field;
		std::vector<uint8_t> rec = plugin_record(plugin_id, payload);
		// Overwrites the type field, which lies 20 bytes into the record, so that a case can
		// present the same payload as another kind of event. Copying bytes avoids a write through
		// a pointer that may not be aligned.
		memcpy(rec.data() + 20, &type, sizeof(type));
		trovi_evt evt(&m_inspector);
		// The event is bound to the bytes of rec in place, so rec has to stay alive and unchanged
		// until extraction is over.
		evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, 1);
		std::vector<extract_value> values;
		if(!check->extract(&evt, values))
		{
			// A refusal leaves out as it was, so after a false result it still holds the values of
			// an earlier success.
			return false;
		}
		out->clear();
		for(const extract_value &v : values)
		{
			// Copied by length while the check and the record still exist. Numbers arrive as raw
			// bytes, and a terminator counted in the length would show up as an extra character.
			out->emplace_back(reinterpret_cast<const char *>(v.ptr), v.len);
		}
		return true;
	}

	// Declared before the plug-in pointers and so destroyed after them.
	trovi m_inspector;
	std::shared_ptr<trovi_plugin> m_good, m_other, m_plain, m_extractor;
};

TEST_F(plugin_extraction, strings_come_without_their_terminator)
{
	std::vector<std::string> values;
	ASSERT_TRUE(extract(m_good, "p.s", 999, "hello", &values));
	EXPECT_EQ(values, (std::vector<std::string>{"hello"}));
	// One field can give several values for one event, and their order is kept.
	ASSERT_TRUE(extract(m_good, "p.list", 999, "", &values));
	EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
	ASSERT_TRUE(extract(m_good, "p.key[k]", 999, "", &values));
	EXPECT_EQ(values, (std::vector<std::string>{"k"}));
}

TEST_F(plugin_extraction, numbers_and_arguments_reach_the_plugin)
{
	std::vector<std::string> values;
	ASSERT_TRUE(extract(m_good, "p.n", 999, "four", &values));
	// The size is asserted first because the next steps read eight bytes out of values[0], which
	// must exist.
	ASSERT_EQ(values.size(), 1u);
	uint64_t n = 0;
	// The number sits in a string's buffer, so it is copied out and not read through a cast
	// pointer. The payload "four" has four bytes, matching the expected 4.
	memcpy(&n, values[0].data(), sizeof(n));
	EXPECT_EQ(n, 4u);
	ASSERT_TRUE(extract(m_good, "p.idx[42]", 999, "", &values));
	memcpy(&n, values[0].data(), sizeof(n));
	EXPECT_EQ(n, 42u);
}

// A request that must be refused: the field asked for, the plug-in id in the record and the event
// type written over it.
struct no_value_case
{
	const char *name;
	const char *field;
	uint32_t plugin_id;
	uint16_t type;
};

void PrintTo(const no_value_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "field", c.field, "plugin_id", c.plugin_id, "type", c.type);
}

// The fixture is already a Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class plugin_no_value : public plugin_extraction,
                        public ::testing::WithParamInterface<no_value_case>
{
};

// Hostile answers included: an unterminated string, a count without results,
// a null string, a string past the bound, an unknown result code.
TEST_P(plugin_no_value, gives_no_value)
{
	const no_value_case &c = GetParam();
	std::vector<std::string> values;
	// The payload is the one that p.s returns successfully for id 999, so a refusal comes from the
	// row's own field, id or type and not from the data.
	EXPECT_FALSE(extract(m_good, c.field, c.plugin_id, "hello", &values, c.type));
}

// The first three rows keep p.s and change just the id or the type, so they test the choice of
// event. The others keep a matching event and change the field, so the plug-in is reached and its
// answer is what gets refused.
INSTANTIATE_TEST_SUITE_P(
    fields, plugin_no_value,
    ::testing::Values(no_value_case{"another_source", "p.s", 5, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"unknown_id", "p.s", 1234, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"system_call_event", "p.s", 999, 3},
                      no_value_case{"count_zero", "p.none", 999, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"unterminated", "p.nonul", 999, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"count_without_results", "p.huge", 999, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"null_string", "p.nullstr", 999, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"one_mebibyte", "p.big", 999, MORV_PLUGIN_EVENT_TYPE},
                      no_value_case{"result_code_7", "p.fail", 999, MORV_PLUGIN_EVENT_TYPE}),
    tvx_test::case_name());

TEST_F(plugin_extraction, sources_follow_the_plugins_list_or_capability)
{
	std::vector<std::string> values;
	// No list: a sourcing plug-in extracts from its own source only.
	EXPECT_TRUE(extract(m_plain, "p.s", 7, "mine", &values));
	// The id 999 belongs to m_good, whose source differs from the one of m_plain.
	EXPECT_FALSE(extract(m_plain, "p.s", 999, "yours", &values));
	// No list and no source: every source.
	EXPECT_TRUE(extract(m_extractor, "p.s", 999, "a", &values));
	EXPECT_TRUE(extract(m_extractor, "p.s", 5, "b", &values));
	EXPECT_TRUE(extract(m_extractor, "p.s", 7, "c", &values));
	// Each success clears the vector first, so "a" and "b" are gone and just the last payload is
	// left.
	EXPECT_EQ(values, (std::vector<std::string>{"c"}));
}

TEST_F(plugin_extraction, copies_keep_the_compatible_sources)
{
	std::unique_ptr<trovi_filter_check> proto(trovi_plugin::new_filtercheck(m_good));
	proto->set_inspector(&m_inspector);
	ASSERT_EQ(proto->parse_field_name("p.s", false, true), 3);
	std::vector<uint8_t> rec = plugin_record(5, "other");
	trovi_evt evt(&m_inspector);
	evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, 1);
	std::vector<extract_value> values;
	// The record carries id 5, whose source is not in the list of m_good, so the original refuses
	// it. This gives the result that the copy must repeat.
	EXPECT_FALSE(proto->extract(&evt, values));
	std::unique_ptr<trovi_filter_check> copy(proto->allocate_new());
	// If the list of compatible sources were lost here, the copy could take the event that the
	// original refused.
	copy->copy_field_from(*proto);
	EXPECT_FALSE(copy->extract(&evt, values));
	EXPECT_EQ(copy->get_fields()->m_name, "testplug (plugin)");
}

TEST(plugin_inspector, loading_and_input_errors_name_the_path_or_plugin)
{
	trovi inspector;
	const std::string missing = "/nonexistent/plugin.so";
	// Just the beginning is compared, because the rest of the message comes from the system's
	// loader and differs between platforms.
	EXPECT_EQ(
	    thrown([&] { inspector.register_plugin(missing, ""); })
	        .substr(0, std::string("cannot load plugin " + missing + ": error loading").size()),
	    "cannot load plugin " + missing + ": error loading");
	inspector.register_plugin(TP_PATH_GOOD, "");
	EXPECT_EQ(thrown([&] { inspector.register_plugin(TP_PATH_FOUR_SOURCING, ""); }),
	          std::string("cannot add plugin ") + TP_PATH_FOUR_SOURCING +
	              " to inspector: found another plugin with name testplug. Aborting.");
	// The failed registration must leave the manager with the first plug-in alone.
	EXPECT_EQ(inspector.get_plugin_manager()->plugins().size(), 1u);
	inspector.register_plugin(TP_PATH_EXTRACT_ONLY, "");
	EXPECT_EQ(thrown([&] { inspector.set_input_plugin("nobody", ""); }),
	          "plugin nobody does not exist");
	EXPECT_EQ(
	    thrown([&] { inspector.set_input_plugin("extractor", ""); }),
	    "plugin extractor has not event sourcing capabilities and cannot be used as input.");
	// Preset to 0 so that the -1.0 reported without an input plug-in is seen to be written.
	double pct = 0;
	std::string text;
	inspector.get_read_progress_plugin(&pct, &text);
	EXPECT_EQ(pct, -1.0);
	EXPECT_EQ(text, "No Input Plugin");
}

// Events read by the capture library from the plug-in, through the
// inspector, its filter and a family list holding the plug-in's prototype.
TEST(plugin_inspector, reads_filters_and_extracts_the_plugins_events)
{
	trovi inspector;
	auto plugin = inspector.register_plugin(TP_PATH_GOOD, "");
	inspector.set_input_plugin("testplug", "");
	inspector.open(0);
	std::string text;
	// The figure from the plug-in arrives through the call that also returns text. The plain
	// progress call stays at 0 for the same open input.
	EXPECT_EQ(inspector.get_read_progress_with_str(&text), 50.0);
	EXPECT_EQ(text, "half way");
	EXPECT_EQ(inspector.get_read_progress(), 0.0);

	filter_check_list list;
	// The list is local to this test, so the field p.s is found through this prototype and not
	// through the library's shared list.
	list.add_filter_check(trovi_plugin::new_filtercheck(plugin));
	trovi_filter_compiler compiler(std::make_shared<trovi_filter_factory>(&inspector, list),
	                               "p.s = x");
	std::unique_ptr<trovi_filter> filter(compiler.compile());
	std::vector<std::string> payloads;
	std::vector<uint64_t> times;
	int matched = 0;
	trovi_evt *evt = nullptr;
	int32_t rc;
	// Any code other than 0 ends the loop; the check after it tells the end of the capture from an
	// error.
	while((rc = inspector.next(&evt)) == 0)
	{
		ASSERT_EQ(evt->get_type(), MORV_PLUGIN_EVENT_TYPE);
		// Text and time are copied while the event is current, before next is called again with
		// the same pointer.
		payloads.push_back(plugin->event_to_string(evt));
		times.push_back(evt->get_ts());
		matched += filter->run(evt) ? 1 : 0;
	}
	EXPECT_EQ(rc, 6); // end of capture
	EXPECT_EQ(payloads,
	          (std::vector<std::string>{"event 1 bytes", "event 1 bytes", "event 1 bytes"}));
	EXPECT_EQ(times, (std::vector<uint64_t>{100, 101, 102}));
	// The three payloads are x, y and x, one byte each, so the filter accepts the first and the
	// third.
	EXPECT_EQ(matched, 2);
}

TEST(plugin_inspector, the_registered_fields_join_the_library_list)
{
	trovi inspector;
	inspector.register_plugin(TP_PATH_GOOD, "");
	inspector.set_input_plugin("testplug", "");
	inspector.open(0);
	// No list is passed here: p.s can be resolved because registering the plug-in added its fields
	// to the library's list.
	inspector.set_filter("p.s = y");
	// A refused event comes back as a time-out.
	std::vector<int32_t> codes;
	trovi_evt *evt = nullptr;
	// The first code stored is the loop's own starting 0, not a result of next. After it, x is
	// refused with -1, y passes with 0 and the second x is refused with -1; the final 6 ends the
	// loop before it is stored.
	for(int32_t rc = 0; rc != 6; rc = inspector.next(&evt))
	{
		codes.push_back(rc);
	}
	EXPECT_EQ(codes, (std::vector<int32_t>{0, -1, 0, -1}));
}

// Formats over the library's list, which holds the registered plug-in's
// family beside the built-in ones.
TEST(plugin_inspector, formats_print_plugin_fields_name_and_summary)
{
	trovi inspector;
	inspector.register_plugin(TP_PATH_GOOD, "");
	inspector.set_input_plugin("testplug", "");
	inspector.open(0);
	trovi_evt_formatter summary(&inspector, "%p.s %evt.pluginname %evt.plugininfo",
	                            g_filterlist);
	// The bracket of the second field is not taken for the first.
	trovi_evt_formatter adjacent(&inspector, "%p.s,%p.idx[7]", g_filterlist);
	std::vector<std::string> lines;
	trovi_evt *evt = nullptr;
	// Both formatters work on the same event before the next one is read, so they must not disturb
	// each other's fields: p.s stays without an argument in one and sits beside p.idx[7] in the
	// other.
	while(inspector.next(&evt) == 0)
	{
		std::string line, second;
		ASSERT_TRUE(summary.tostring(evt, &line));
		ASSERT_TRUE(adjacent.tostring(evt, &second));
		lines.push_back(line + " | " + second);
	}
	EXPECT_EQ(lines, (std::vector<std::string>{"x testplug event 1 bytes | x,7",
	                                           "y testplug event 1 bytes | y,7",
	                                           "x testplug event 1 bytes | x,7"}));
}

// Open parameters for the good plug-in and the complete error text they must lead to.
struct open_case
{
	const char *name;
	const char *params;
	std::string error;
};

void PrintTo(const open_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "params", c.params, "error", c.error);
}

class plugin_open : public ::testing::TestWithParam<open_case>
{
};

TEST_P(plugin_open, failures_carry_the_plugins_text)
{
	const open_case &c = GetParam();
	trovi inspector;
	inspector.register_plugin(TP_PATH_GOOD, "");
	inspector.set_input_plugin("testplug", c.params);
	std::string error;
	// The error can arrive in two ways: open throws, or open succeeds and the first next returns 1
	// with the text left in m_last_error. Both end in the same variable, so a row need not say
	// which one it expects.
	try
	{
		inspector.open(0);
		trovi_evt *evt = nullptr;
		EXPECT_EQ(inspector.next(&evt), 1);
		error = inspector.m_last_error;
	}
	catch(const trovi_exception &e)
	{
		error = e.what();
	}
	EXPECT_EQ(error, c.error);
}

// The parameter string selects how the plug-in misbehaves. The texts are compared whole, so a
// change in the wording of the inspector or the test plug-in has to be repeated here.
INSTANTIATE_TEST_SUITE_P(
    inspector, plugin_open,
    ::testing::Values(open_case{"result_left_alone", "norc", "init config: "},
                      open_case{"refused", "fail", "cannot open fail"},
                      open_case{"event_without_data", "nulldata",
                                "plugin testplug returned an event with no data and length 5"}),
    tvx_test::case_name());

} // namespace
