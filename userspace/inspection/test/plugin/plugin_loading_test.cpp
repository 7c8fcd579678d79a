/*
 * Loads variants of one test plug-in through trovi_plugin::create and compares what comes back
 * with fixed texts and numbers. A load ends here in one of three ways: a plug-in and an empty
 * error text, null with the reason in the error text, or a trovi_exception naming the plug-in. The
 * load helper serves the tests that expect the first way, while tables of cases drive the other
 * two. Later tests use a loaded plug-in to list open parameters, match event sources and render an
 * event as text. Whether a library is loaded is state of the whole process, so tests that check it
 * must let go of their plug-ins.
 */
#include "case_names.h"
#include "event/trovi_evt.h"
#include "filter/trovi_filter_check_types.h"
#include "plugin/trovi_plugin.h"
#include "plugin_records.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace
{

// Uses EXPECT because the fatal ASSERT macros only work in functions that return void. A failed
// load therefore still returns null, and callers check the pointer before they use it.
std::shared_ptr<trovi_plugin> load(const char *path, const std::string &config = "")
{
	// Filled beforehand so that the check for an empty text proves that a successful create clears
	// the error, not merely that it leaves it alone.
	std::string error = "stale";
	auto plugin = trovi_plugin::create(path, config, error);
	EXPECT_NE(plugin, nullptr) << error;
	EXPECT_EQ(error, "");
	return plugin;
}

TEST(plugin_loading, a_plugin_with_both_capabilities_publishes_its_metadata)
{
	auto p = load(TP_PATH_GOOD);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->caps(), static_cast<uint32_t>(CAP_SOURCING | CAP_EXTRACTION));
	EXPECT_EQ(p->name(), "testplug");
	EXPECT_EQ(p->description(), "a plug-in for tests");
	EXPECT_EQ(p->contact(), "tests");
	EXPECT_EQ(p->plugin_version().as_string(), "0.2.3");
	EXPECT_EQ(p->required_api_version().as_string(), "1.0.0");
	EXPECT_EQ(p->id(), 999u);
	EXPECT_EQ(p->event_source(), "tsrc");
	// The plug-in's own list names tsrc twice and nowhere once. As a set the duplicate falls away,
	// leaving two sources.
	EXPECT_EQ(p->extract_event_sources(), (std::set<std::string>{"nowhere", "tsrc"}));
	// Matches the eleven entries in variant 0 of plugin_get_fields; adding a field there means
	// changing this number.
	ASSERT_EQ(p->fields().size(), 11u);
	EXPECT_TRUE(trovi_plugin::is_plugin_loaded(TP_PATH_GOOD));
	auto params = p->list_open_params();
	ASSERT_EQ(params.size(), 2u);
	EXPECT_EQ(params[0].value, "endless");
	EXPECT_EQ(params[0].desc, "events without end");
	EXPECT_EQ(params[1].value, "x");
	// The second entry gives only a value, so this also shows that a missing separator reads as an
	// empty text and is no error.
	EXPECT_EQ(params[1].separator, "");
}

// Asking must not keep the library loaded once its last holder is gone.
TEST(plugin_loading, asking_whether_a_library_is_loaded_takes_no_reference)
{
	{
		// The inner block makes p the last holder and ends its life before the final check. The
		// question is asked twice while p lives, since a reference left behind by either call
		// would keep the library loaded afterwards.
		auto p = load(TP_PATH_NO_TO_STRING);
		ASSERT_NE(p, nullptr);
		EXPECT_TRUE(trovi_plugin::is_plugin_loaded(TP_PATH_NO_TO_STRING));
		EXPECT_TRUE(trovi_plugin::is_plugin_loaded(TP_PATH_NO_TO_STRING));
	}
	EXPECT_FALSE(trovi_plugin::is_plugin_loaded(TP_PATH_NO_TO_STRING));
}

TEST(plugin_loading, field_entries_become_rows_with_their_flags)
{
	auto p = load(TP_PATH_GOOD);
	ASSERT_NE(p, nullptr);
	struct row
	{
		const char *name;
		zek_param_type type;
		uint32_t flags;
	};
	// Rows stand in the order of the plug-in's JSON and cover its first six fields. An argument by
	// index or by key also brings EPF_ARG_ALLOWED, the property "hidden" becomes EPF_TABLE_ONLY,
	// and the property "other" on p.s is ignored, which leaves EPF_INFO alone.
	const row rows[] = {
	    {"p.s", ZEK_PT_CHARBUF, EPF_INFO},
	    {"p.n", ZEK_PT_UINT64, 0},
	    {"p.list", ZEK_PT_CHARBUF, EPF_IS_LIST},
	    {"p.idx", ZEK_PT_UINT64, EPF_ARG_REQUIRED | EPF_ARG_INDEX | EPF_ARG_ALLOWED},
	    {"p.key", ZEK_PT_CHARBUF, EPF_ARG_KEY | EPF_ARG_ALLOWED},
	    {"p.none", ZEK_PT_CHARBUF, EPF_TABLE_ONLY | EPF_CONVERSATION},
	};
	// Row i is compared with field i, so reordering the entries in the plug-in breaks this test
	// even when their content is unchanged.
	for(size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
	{
		const filtercheck_field_info &f = p->fields()[i];
		EXPECT_STREQ(f.m_name, rows[i].name);
		EXPECT_EQ(f.m_type, rows[i].type) << rows[i].name;
		EXPECT_EQ(f.m_flags, rows[i].flags) << rows[i].name;
		EXPECT_EQ(f.m_print_format, ZEK_PF_DEC) << rows[i].name;
	}
	EXPECT_STREQ(p->fields()[0].m_display, "Payload");
	EXPECT_STREQ(p->fields()[0].m_description, "the payload");
}

// One variant that create turns down by returning null, with the complete error text expected.
struct refused_case
{
	const char *name;
	const char *path;
	std::string error;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const refused_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "path", c.path, "error", c.error);
}

class plugin_refused : public ::testing::TestWithParam<refused_case>
{
};

// Each refusal leaves the library unloaded.
TEST_P(plugin_refused, returns_null_with_the_reason)
{
	const refused_case &c = GetParam();
	// Must hold first: if an earlier test still held the library, the last check would fail for a
	// reason that has nothing to do with this refusal.
	ASSERT_FALSE(trovi_plugin::is_plugin_loaded(c.path));
	std::string error;
	EXPECT_EQ(trovi_plugin::create(c.path, "", error), nullptr);
	EXPECT_EQ(error, c.error);
	EXPECT_FALSE(trovi_plugin::is_plugin_loaded(c.path));
}

// Versions on either side of 1.0.0 are refused, even 1.0.1, which differs only in its last number,
// and a version needs three numbers, so 1.0 does not parse. The OMIT variants each lack one common
// function, numbered as in the plug-in's TP_OMIT blocks. In the init_fails case the text after the
// colon is the plug-in's own last error, which ends in a blank because the configuration is empty.
INSTANTIATE_TEST_SUITE_P(
    loading, plugin_refused,
    ::testing::Values(
        refused_case{"api_1_0_1", TP_PATH_API_1_0_1,
                     "Unsupported plugin required api version 1.0.1"},
        refused_case{"api_1_1_0", TP_PATH_API_1_1_0,
                     "Unsupported plugin required api version 1.1.0"},
        refused_case{"api_0_9_0", TP_PATH_API_0_9_0,
                     "Unsupported plugin required api version 0.9.0"},
        refused_case{"api_2_0_0", TP_PATH_API_2_0_0,
                     "Unsupported plugin required api version 2.0.0"},
        refused_case{"api_1_0", TP_PATH_API_1_0, "Could not parse version string from 1.0"},
        refused_case{"no_api", TP_PATH_OMIT_1,
                     "Could not resolve plugin_get_required_api_version function"},
        refused_case{"no_last_error", TP_PATH_OMIT_2,
                     "Dynamic library symbol plugin_get_last_error not present"},
        refused_case{"no_name", TP_PATH_OMIT_3,
                     "Dynamic library symbol plugin_get_name not present"},
        refused_case{"no_description", TP_PATH_OMIT_4,
                     "Dynamic library symbol plugin_get_description not present"},
        refused_case{"no_contact", TP_PATH_OMIT_5,
                     "Dynamic library symbol plugin_get_contact not present"},
        refused_case{"no_version", TP_PATH_OMIT_6,
                     "Dynamic library symbol plugin_get_version not present"},
        refused_case{"common_only", TP_PATH_COMMON_ONLY, "Desired plugin has no capability."},
        refused_case{"init_fails", TP_PATH_INIT_FAIL,
                     "Could not initialize plugin: init config: "}),
    tvx_test::case_name());

TEST(plugin_loading, a_file_that_is_no_library_gives_the_loaders_text)
{
	const std::string path = ::testing::TempDir() + "not_a_plugin.so";
	// The temporary stream is destroyed at the end of this statement, which flushes and closes the
	// file before create opens it.
	std::ofstream(path) << "plain text\n";
	std::string error;
	EXPECT_EQ(trovi_plugin::create(path, "", error), nullptr);
	const std::string prefix = "error loading plugin " + path + ": ";
	// The system loader words its own message, so only the prefix is compared. This check makes
	// sure that some text follows it.
	ASSERT_GT(error.size(), prefix.size());
	EXPECT_EQ(error.substr(0, prefix.size()), prefix);
	std::remove(path.c_str());
}

TEST(plugin_loading, capabilities_need_every_function_of_their_set)
{
	// This variant exports the sourcing functions except plugin_next_batch. An incomplete set
	// costs the plug-in that capability but does not refuse the load, because extraction is still
	// complete.
	auto four = load(TP_PATH_FOUR_SOURCING);
	ASSERT_NE(four, nullptr);
	EXPECT_EQ(four->caps(), static_cast<uint32_t>(CAP_EXTRACTION));
	EXPECT_THROW(four->as_morv_source(), trovi_exception);
	auto extractor = load(TP_PATH_EXTRACT_ONLY);
	ASSERT_NE(extractor, nullptr);
	EXPECT_EQ(extractor->caps(), static_cast<uint32_t>(CAP_EXTRACTION));
	// A version text with a suffix reads as its three numbers.
	auto beta = load(TP_PATH_API_BETA);
	ASSERT_NE(beta, nullptr);
	EXPECT_EQ(beta->required_api_version().as_string(), "1.0.0");
}

// One variant whose load throws. The message holds only what follows the plug-in's name, as the
// test adds the common beginning.
struct thrown_case
{
	const char *name;
	const char *path;
	const char *config;
	std::string message;
};

void PrintTo(const thrown_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "path", c.path, "config", c.config, "message", c.message);
}

class plugin_bad_document : public ::testing::TestWithParam<thrown_case>
{
};

TEST_P(plugin_bad_document, throws_naming_the_plugin_and_unloads_it)
{
	const thrown_case &c = GetParam();
	std::string error;
	// Written out instead of using EXPECT_THROW because the text of the exception is compared too.
	try
	{
		trovi_plugin::create(c.path, c.config, error);
		ADD_FAILURE() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_EQ(std::string(e.what()), "error in plugin testplug" + c.message);
	}
	// An exception out of create must not leave the library open, although no plug-in object ever
	// reached the caller.
	EXPECT_FALSE(trovi_plugin::is_plugin_loaded(c.path));
}

// Valid JSON that is not an array gets the same message as text that is no JSON at all, as the
// first two rows show. A required argument must also say whether it is a key or an index, so
// isRequired alone is an error. The configuration "{nope" is refused in a variant that declares a
// schema.
INSTANTIATE_TEST_SUITE_P(
    loading, plugin_bad_document,
    ::testing::Values(
        thrown_case{"not_json", TP_PATH_FIELDS_1, "", ": get_fields returned an invalid JSON"},
        thrown_case{"no_array", TP_PATH_FIELDS_2, "", ": get_fields returned an invalid JSON"},
        thrown_case{"entry_no_object", TP_PATH_FIELDS_3, "", ": field JSON entry is not an object"},
        thrown_case{"type_not_text", TP_PATH_FIELDS_4, "",
                    ": field JSON entry has a type that is not a string"},
        thrown_case{"no_desc", TP_PATH_FIELDS_5, "", ": field JSON entry has no desc"},
        thrown_case{"type_int", TP_PATH_FIELDS_6, "", ": invalid field type int"},
        thrown_case{"required_alone", TP_PATH_FIELDS_7, "",
                    ": field p.s arg has isRequired true, but none of isKey nor isIndex is true"},
        thrown_case{"arg_no_object", TP_PATH_FIELDS_10, "",
                    ": field p.s arg property is not an object"},
        thrown_case{"config_not_json", TP_PATH_SCHEMA_1, "{nope",
                    ": init config is not a valid json"},
        thrown_case{"schema_type_7", TP_PATH_SCHEMA_7, "",
                    ": get_init_schema returned an unknown schema type 7"}),
    tvx_test::case_name());

struct open_params_case
{
	const char *name;
	const char *path;
	std::string message;
};

void PrintTo(const open_params_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "path", c.path, "message", c.message);
}

class plugin_bad_open_params : public ::testing::TestWithParam<open_params_case>
{
};

// Entries are read member by member: anything but an object of texts is
// refused with the plug-in's name rather than by the JSON library.
TEST_P(plugin_bad_open_params, are_refused_naming_the_plugin)
{
	const open_params_case &c = GetParam();
	// Loading succeeds for these variants. The faulty document is met only when the parameters are
	// listed, so the exception has to come from the call below.
	auto p = load(c.path);
	ASSERT_NE(p, nullptr);
	try
	{
		p->list_open_params();
		ADD_FAILURE() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_EQ(std::string(e.what()), "error in plugin testplug" + c.message);
	}
}

// A text in place of an object and a desc that is an array share one message, while an object
// without a value has its own. Leaving out desc is allowed, as the good variant's second entry
// shows.
INSTANTIATE_TEST_SUITE_P(
    loading, plugin_bad_open_params,
    ::testing::Values(open_params_case{"entry_no_object", TP_PATH_PARAMS_1,
                                       ": list_open_params has an entry that is no object of "
                                       "strings"},
                      open_params_case{"desc_not_text", TP_PATH_PARAMS_2,
                                       ": list_open_params has an entry that is no object of "
                                       "strings"},
                      open_params_case{"no_value", TP_PATH_PARAMS_3,
                                       ": list_open_params has entry with no value"}),
    tvx_test::case_name());

TEST(plugin_loading, field_texts_are_cut_to_their_rows)
{
	auto p = load(TP_PATH_FIELDS_8);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(p->fields().size(), 1u);
	// The plug-in gives a longer name. What is kept is 2 + 61 = 63 characters, or 64 bytes with
	// the terminating NUL.
	EXPECT_EQ(std::string(p->fields()[0].m_name), "p." + std::string(61, 'a'));
	// An empty array of fields is valid: the plug-in keeps its extraction capability and simply
	// offers no field.
	auto empty = load(TP_PATH_FIELDS_9);
	ASSERT_NE(empty, nullptr);
	EXPECT_EQ(empty->caps() & CAP_EXTRACTION, static_cast<uint32_t>(CAP_EXTRACTION));
	EXPECT_TRUE(empty->fields().empty());
}

TEST(plugin_loading, a_json_schema_turns_an_empty_configuration_into_an_empty_object)
{
	auto schema = load(TP_PATH_SCHEMA_1);
	ASSERT_NE(schema, nullptr);
	// The test plug-in's plugin_init writes the configuration it received into its last error, so
	// reading that error back shows exactly what create passed on.
	EXPECT_EQ(schema->get_last_error(), "init config: {}");
	auto given = load(TP_PATH_SCHEMA_1, "{\"a\": 1}");
	ASSERT_NE(given, nullptr);
	EXPECT_EQ(given->get_last_error(), "init config: {\"a\": 1}");
	// Without a schema the empty configuration arrives as it is, so nothing follows the colon.
	auto none = load(TP_PATH_GOOD);
	ASSERT_NE(none, nullptr);
	EXPECT_EQ(none->get_last_error(), "init config: ");
}

TEST(plugin_loading, sources_are_compatible_by_the_list_or_by_capability)
{
	auto good = load(TP_PATH_GOOD);
	auto plain = load(TP_PATH_PLAIN);
	auto extractor = load(TP_PATH_EXTRACT_ONLY);
	ASSERT_TRUE(good && plain && extractor);
	EXPECT_TRUE(good->is_source_compatible("nowhere"));
	EXPECT_FALSE(good->is_source_compatible("psrc"));
	// The plug-in's own source is the whole list when it names none.
	EXPECT_TRUE(plain->is_source_compatible("psrc"));
	EXPECT_FALSE(plain->is_source_compatible("tsrc"));
	// This variant has neither a source of its own nor a list of sources, so every name is
	// accepted.
	EXPECT_TRUE(extractor->is_source_compatible("anything"));
}

// A payload and the text the built-in rendering gives for it. The payload is a std::string because
// it may contain zero bytes.
struct rendering_case
{
	const char *name;
	std::string payload;
	std::string text;
};

void PrintTo(const rendering_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "payload", c.payload, "text", c.text);
}

class plugin_event_text : public ::testing::TestWithParam<rendering_case>
{
};

TEST_P(plugin_event_text, without_the_plugins_function_is_built_in)
{
	const rendering_case &c = GetParam();
	auto p = load(TP_PATH_NO_TO_STRING);
	ASSERT_NE(p, nullptr);
	std::vector<uint8_t> rec = plugin_record(p->id(), c.payload);
	trovi_evt evt;
	// The event is bound to the bytes in rec, which is declared first and so destroyed after evt.
	evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, 1);
	EXPECT_EQ(p->event_to_string(&evt), c.text);
}

// At most 50 bytes are shown: 60 letters give datalen=60, 50 letters and three dots. Only the
// shown part decides whether data counts as binary, so a zero byte at index 2 does, but a control
// byte at index 50 does not. The explicit length 5 is needed because a std::string built from the
// bare literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    rendering, plugin_event_text,
    ::testing::Values(rendering_case{"short", "hello", "datalen=5 data=hello"},
                      rendering_case{"long", std::string(60, 'q'),
                                     "datalen=60 data=" + std::string(50, 'q') + "..."},
                      rendering_case{"zero_byte", std::string("ab\0cd", 5),
                                     "datalen=5 data=<binary>"},
                      rendering_case{"late_control_byte", std::string(50, 'r') + "\x01",
                                     "datalen=51 data=" + std::string(50, 'r') + "..."}),
    tvx_test::case_name());

// Being a plain TEST, this belongs to a different suite from the cases above, whose suite name
// carries the "rendering/" prefix.
TEST(plugin_event_text, comes_from_the_plugin_when_it_has_one)
{
	auto p = load(TP_PATH_GOOD);
	ASSERT_NE(p, nullptr);
	std::vector<uint8_t> rec = plugin_record(p->id(), "hello");
	trovi_evt evt;
	evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, 1);
	// The plug-in prints the data length it is given: 5 for "hello", so the record's header and
	// plug-in id are not counted.
	EXPECT_EQ(p->event_to_string(&evt), "event 5 bytes");
}

} // namespace
