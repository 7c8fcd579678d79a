/*
 * Exercises the filter checks for generic event fields (number, times, plugin data, a counter) and
 * the literal-text check. The fixture fixes the time zone and the first event's time stamp, then
 * makes checks by field name from its list. Events are built from scratch and bound to the
 * inspector without being parsed, so a field sees just the record, its number and that first time
 * stamp. Tests then ask a check for text, JSON, raw bytes or a comparison.
 */
#include "event/trovi_evt.h"
#include "event_builder.h"
#include "event_types.h"
#include "filter/rawstring_check.h"
#include "filter/trovi_filter_check_gen_event.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_check_utils.h"
#include "inspector/trovi.h"
#include "rings/morv_plugin_event.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace
{
constexpr uint64_t FIRST_TS = 1404996934000000000ULL;

// One bound event over a record of its own.
class held_event
{
public:
	held_event(trovi *inspector, built_event record, uint64_t num)
	    : m_record(std::move(record)), m_evt(inspector)
	{
		// Binds to the stored record, since the argument has been moved from by now. m_record is
		// declared before m_evt, so it is built first and destroyed last, and the bytes outlast
		// the event that was bound to them.
		m_evt.bind(m_record.header(), m_record.m_cpu, num);
	}
	trovi_evt *get() { return &m_evt; }

private:
	built_event m_record;
	trovi_evt m_evt;
};

class gen_event_fields : public ::testing::Test
{
protected:
	gen_event_fields()
	{
		// The expected clock texts are in UTC. tzset makes the C library read the changed
		// variable; without both calls the date and time rows would depend on the machine's zone.
		// The setting stays for the rest of the process.
		setenv("TZ", "UTC", 1);
		tzset();
		m_inspector.m_first_event_ts = FIRST_TS;
	}

	// Gives null for a name the list doesn't know, which callers must test. For a known one the
	// parse has to consume the whole name, e.g. 7 characters for "evt.num"; a mismatch is reported
	// but the check is still returned.
	std::unique_ptr<trovi_filter_check> check_for(const char *name)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, &m_inspector, true));
		if(check != nullptr)
		{
			EXPECT_EQ(check->parse_field_name(name, true, false),
			          static_cast<int32_t>(strlen(name)));
		}
		return check;
	}

	std::unique_ptr<held_event> event_at(uint64_t ts, uint64_t num = 1)
	{
		return std::unique_ptr<held_event>(new held_event(
		    &m_inspector, build_event(CHDIR_EXIT, ts, 10, 0, int64_t(0), "/"), num));
	}

	std::string text_of(const char *field, trovi_evt *evt)
	{
		// A new check for each call keeps state such as a counter from leaking between calls. The
		// text is copied into the returned string before the check, which may own the buffer, is
		// destroyed.
		std::unique_ptr<trovi_filter_check> check = check_for(field);
		if(check == nullptr)
		{
			return "<no check>";
		}
		const char *text = check->tostring(evt);
		return text == nullptr ? "<no value>" : text;
	}

	trovi m_inspector;
	trovi_filter_check_list m_list;
};
} // namespace

TEST_F(gen_event_fields, the_generic_family_comes_first_and_the_counter_is_hidden)
{
	std::unique_ptr<trovi_filter_check> num = check_for("evt.num");
	ASSERT_NE(num, nullptr);
	EXPECT_EQ(num->get_fields()->m_shortdesc, "All event types");
	// Tied to the size of the family's field table: adding or removing a field there means
	// changing this number.
	EXPECT_EQ(num->get_fields()->m_nfields, 14);
	std::unique_ptr<trovi_filter_check> cnt = check_for("util.cnt");
	ASSERT_NE(cnt, nullptr);
	EXPECT_NE(cnt->get_fields()->m_flags & filter_check_info::FL_HIDDEN, 0u);
	EXPECT_EQ(check_for("evt.no_such_field"), nullptr);
}

TEST_F(gen_event_fields, each_value_from_the_time_stamp_and_number)
{
	// 2.5 s after the first event, 2014-07-10 12:55:36.5 UTC.
	const uint64_t ts = FIRST_TS + 2500000000ULL;
	std::unique_ptr<held_event> evt = event_at(ts, 42);
	const struct
	{
		const char *field;
		std::string text;
	} rows[] = {
	    {"evt.num", "42"},
	    {"evt.rawtime", std::to_string(ts)},
	    {"evt.rawtime.s", "1404996936"},
	    {"evt.rawtime.ns", "500000000"},
	    {"evt.reltime", "2500000000"},
	    {"evt.reltime.s", "2"},
	    {"evt.reltime.ns", "500000000"},
	    {"evt.time", "12:55:36.500000000"},
	    {"evt.time.s", "12:55:36"},
	    {"evt.datetime", "2014-07-10 12:55:36.500000000"},
	    {"evt.datetime.s", "2014-07-10 12:55:36"},
	    {"evt.time.iso8601", "2014-07-10T12:55:36.500000000+0000"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, evt->get()), r.text) << r.field;
	}
}

// Clock fields that print as formatted text become the full nanosecond stamp in JSON, even
// "evt.datetime.s", whose text stops at seconds.
TEST_F(gen_event_fields, json_gives_time_stamps_and_numbers_as_integers)
{
	const uint64_t ts = FIRST_TS + 2500000000ULL;
	std::unique_ptr<held_event> evt = event_at(ts, 7);
	const struct
	{
		const char *field;
		Json::Value value;
	} rows[] = {
	    {"evt.time", Json::Value(static_cast<Json::Int64>(ts))},
	    {"evt.datetime.s", Json::Value(static_cast<Json::Int64>(ts))},
	    {"evt.reltime.ns", Json::Value(static_cast<Json::Int64>(500000000))},
	    {"evt.rawtime.s", Json::Value(static_cast<Json::Int64>(1404996936))},
	};
	for(const auto &r : rows)
	{
		std::unique_ptr<trovi_filter_check> check = check_for(r.field);
		ASSERT_NE(check, nullptr) << r.field;
		// Json::Value equality also compares the type, so a result stored as unsigned would differ
		// from these signed values even with the same number.
		EXPECT_EQ(check->tojson(evt->get()), r.value) << r.field;
	}
	// The number has no integer form of its own and falls back to its text.
	std::unique_ptr<trovi_filter_check> num = check_for("evt.num");
	uint32_t len = 0;
	EXPECT_TRUE(num->extract_as_js(evt->get(), &len).isNull());
}

TEST_F(gen_event_fields, an_event_before_the_first_has_relative_time_zero)
{
	// Five nanoseconds too early: a plain unsigned subtraction would wrap to a huge number. The
	// result is held at zero, and its text is nine zeros, not a single "0".
	std::unique_ptr<held_event> evt = event_at(FIRST_TS - 5);
	EXPECT_EQ(text_of("evt.reltime", evt->get()), "000000000");
}

TEST_F(gen_event_fields, filters_compare_the_generic_values)
{
	std::unique_ptr<held_event> evt = event_at(FIRST_TS + 2500000000ULL, 9);
	const struct
	{
		const char *field;
		cmpop op;
		const char *value;
		bool passes;
	} rows[] = {
	    {"evt.num", CO_EQ, "9", true},           {"evt.num", CO_GT, "9", false},
	    {"evt.reltime.s", CO_EQ, "2", true},     {"evt.reltime.s", CO_LT, "2", false},
	    {"evt.time.s", CO_EQ, "12:55:36", true}, {"evt.time", CO_STARTSWITH, "12:55", true},
	};
	for(const auto &r : rows)
	{
		std::unique_ptr<trovi_filter_check> check = check_for(r.field);
		ASSERT_NE(check, nullptr) << r.field;
		// The operator is set before the value is added, because adding the value may already
		// choose how to compare. The "evt.num" rows with 9 against 9 show that CO_GT is strict.
		check->m_cmpop = r.op;
		check->add_filter_value(r.value, static_cast<uint32_t>(strlen(r.value)), 0);
		EXPECT_EQ(check->compare(evt->get()), r.passes) << r.field << " " << r.value;
	}
}

TEST_F(gen_event_fields, plugin_fields_need_a_plugin_event_of_a_known_plugin)
{
	std::unique_ptr<held_event> syscall = event_at(FIRST_TS);
	// The array's size counts the terminator, so the payload is 5 bytes. Plugin id 999 is one that
	// this test registers nowhere.
	const char payload[] = "data";
	held_event unknown(&m_inspector,
	                   build_event(MORV_PLUGIN_EVENT_TYPE, FIRST_TS, 10, 0, uint32_t(999),
	                               event_bytes(payload, sizeof(payload))),
	                   2);
	for(const char *field : {"evt.pluginname", "evt.plugininfo"})
	{
		EXPECT_EQ(text_of(field, syscall->get()), "<no value>") << field;
		EXPECT_EQ(text_of(field, unknown.get()), "<no value>") << field;
	}
}

TEST_F(gen_event_fields, the_counter_counts_per_check)
{
	std::unique_ptr<held_event> evt = event_at(FIRST_TS);
	std::unique_ptr<trovi_filter_check> first = check_for("util.cnt");
	std::unique_ptr<trovi_filter_check> second = check_for("util.cnt");
	for(const char *expected : {"1", "2", "3"})
	{
		// The same event is passed three times and the count still rises, so it follows the
		// extractions made by one check and not the events seen.
		EXPECT_STREQ(first->tostring(evt->get()), expected);
	}
	EXPECT_STREQ(second->tostring(evt->get()), "1");
}

TEST_F(gen_event_fields, a_raw_string_is_the_same_text_for_every_event_and_no_field)
{
	rawstring_check literal("abc: ");
	EXPECT_EQ(literal.get_field_info(), nullptr);
	EXPECT_EQ(literal.parse_field_name("evt.num", true, false), -1);
	EXPECT_EQ(literal.allocate_new(), nullptr);
	std::unique_ptr<held_event> one = event_at(FIRST_TS, 1);
	std::unique_ptr<held_event> two = event_at(FIRST_TS + 1, 2);
	EXPECT_STREQ(literal.tostring(one->get()), "abc: ");
	EXPECT_STREQ(literal.tostring(two->get()), "abc: ");
	literal.set_text("x");
	uint32_t len = 0;
	// The string is built from the pointer and the reported length, so a length that counted the
	// terminator would give two characters and fail against "x".
	const uint8_t *raw = literal.extract(one->get(), &len, true);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw), len), "x");
}
