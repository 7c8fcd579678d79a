/*
 * Compiles format strings into formatters and runs them over hand-built events, checking the
 * refusal messages, the rendered text, the JSON and the maps of field values. The built events
 * carry little more than a tid, so names and virtual tids come from the thread entries that a test
 * registers through process(). A test normally registers its threads, binds events that refer to
 * them by tid, compiles a format with make() and renders. The later tests cover what chooses
 * between text and JSON output and how the cache and the factory share formatters.
 */
#include "../parser/parser_fixture.h"
#include "event/trovi_evt.h"
#include "filter/trovi_filter_check_list.h"
#include "format/trovi_evt_formatter.h"
#include "format/trovi_evt_formatter_cache.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint16_t CHDIR_EXIT = 95;
constexpr uint16_t PROCINFO = 234;

class evt_formatter : public parser_fixture
{
protected:
	// The header handed to the event is the one inside the stored record, because rec gives up its
	// buffer in the move. m_evtnum is raised before it is used, so after each call it equals the
	// number of the newest event; the cache test relies on that.
	trovi_evt &bind(built_event rec)
	{
		m_records.push_back(std::move(rec.m_record));
		// The events sit behind unique_ptr, so growth of m_loose moves pointers and not events.
		// References returned by earlier calls stay valid, which the tests need when they hold two
		// events at once.
		m_loose.emplace_back(new trovi_evt(m_inspector.get()));
		m_loose.back()->bind(reinterpret_cast<zek_evt_hdr *>(m_records.back().data()),
		                     static_cast<int16_t>(rec.m_cpu), ++m_evtnum);
		return *m_loose.back();
	}

	// Type, timestamp and parameters are fixed, so two events from here differ only in tid and
	// event number, and a difference in output comes from the thread entries.
	trovi_evt &event_of(int64_t tid)
	{
		return bind(build_event(CHDIR_EXIT, 5000, tid, 0, int64_t(0), "/"));
	}

	// A vtid left at -1 makes %thread.vtid a missing value, which is how the tests produce a field
	// that cannot be extracted.
	trovi_threadinfo *process(int64_t pid, const char *comm, int64_t vtid = -1)
	{
		trovi_threadinfo *tinfo = add_process(pid);
		tinfo->m_comm = comm;
		tinfo->m_vtid = vtid;
		return tinfo;
	}

	// A format that set_format() refuses makes this throw, and the half-prepared formatter is
	// released on the way out.
	std::unique_ptr<trovi_evt_formatter>
	make(const std::string &format,
	     gen_event_formatter::output_format of = gen_event_formatter::OF_NORMAL)
	{
		std::unique_ptr<trovi_evt_formatter> formatter(
		    new trovi_evt_formatter(m_inspector.get(), m_list));
		formatter->set_format(of, format);
		return formatter;
	}

	// Success yields a visible marker instead of an empty string, so it cannot be mistaken for an
	// exception with an empty message. Exceptions of other types pass through and fail the test.
	std::string error_of(const std::string &format)
	{
		try
		{
			make(format);
		}
		catch(const trovi_exception &e)
		{
			return e.what();
		}
		return "<nothing thrown>";
	}

	trovi_filter_check_list m_list;
	// As a member of the derived fixture this is destroyed before the base fixture's records and
	// inspector, so no event outlives what it was bound to.
	std::vector<std::unique_ptr<trovi_evt>> m_loose;
};
} // namespace

TEST_F(evt_formatter, malformed_formats_are_refused)
{
	// An unknown or filter-only field has the whole rest of the format quoted in its message,
	// while a leading star and a width are left out: "*%proc.name %3fd.port" reports "fd.port".
	// Digits after a percent sign are a width, so "abc%12" ends before any field name. A second
	// percent sign is read as the start of a name, which means that "%%" is no escape.
	const struct
	{
		const char *format;
		const char *error;
	} rows[] = {
	    {"", "empty formatting token"},
	    {"abc%", "invalid formatting syntax: formatting cannot end with a %"},
	    {"abc%12", "invalid formatting syntax: formatting cannot end with a number"},
	    {"%%", "invalid formatting token %"},
	    {"x %nosuch.field y", "invalid formatting token nosuch.field y"},
	    {"x %nosuch.field y %proc.name", "invalid formatting token nosuch.field y %proc.name"},
	    {"%fd.ip -> %fd.name",
	     "fd.ip -> %fd.name is filter only and cannot be used as a display field"},
	    {"*%proc.name %3fd.port",
	     "fd.port is filter only and cannot be used as a display field"},
	    {"%proc.apidx", "invalid formatting token proc.apidx"},
	    {"%99999999999proc.name", "invalid formatting syntax: width too large in "
	                              "%99999999999proc.name"},
	    {"%evt.arg", "filter syntax error: evt.arg"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(error_of(r.format), r.error) << r.format;
	}
}

TEST_F(evt_formatter, the_number_of_fields_is_bounded)
{
	// Gives n fields, each followed by a literal space; the spaces do not count towards the bound.
	const auto fields = [](size_t n)
	{
		std::string format;
		for(size_t i = 0; i < n; i++)
		{
			format += "%proc.name ";
		}
		return format;
	};
	// Both sides of the limit: 4096 fields are accepted and 4097 are refused.
	EXPECT_EQ(error_of(fields(trovi_evt_formatter::MAX_FIELDS)), "<nothing thrown>");
	EXPECT_EQ(error_of(fields(trovi_evt_formatter::MAX_FIELDS + 1)),
	          "invalid formatting syntax: more than 4096 fields");
	// Far past the bound, and one long literal: refused or read in one pass.
	EXPECT_EQ(error_of(fields(100000)), "invalid formatting syntax: more than 4096 fields");
	// 4 << 20 is 4,194,304 characters, glued to the field name without a separator.
	EXPECT_EQ(error_of("%proc.name" + std::string(4 << 20, 'x')), "<nothing thrown>");

	process(300, "bash", 7);
	std::string out;
	// No space separates the name from the x's, yet the field ends at proc.name: "bash", the
	// literal "xxx" and the vtid 7 give "bashxxx7".
	ASSERT_TRUE(make("%proc.name" + std::string(3, 'x') + "%thread.vtid")
	                ->tostring(&event_of(300), &out));
	EXPECT_EQ(out, "bashxxx7");
}

TEST_F(evt_formatter, text_widths_literals_and_missing_values)
{
	process(300, "bash", 7);
	process(301, "systemd");
	trovi_evt &bash = event_of(300);
	trovi_evt &systemd = event_of(301);
	// A width both pads and cuts: with 5, "bash" becomes "bash " and "systemd" becomes "syste",
	// while 0 leaves the value whole. A missing value stops the rendering with false and keeps the
	// text so far, as in "[systemd ". A leading star puts "<NA>" there instead and goes on. A lone
	// star is a valid empty format, unlike the empty string.
	const struct
	{
		const char *format;
		trovi_evt *evt;
		bool result;
		const char *text;
	} rows[] = {
	    {"*", &bash, true, ""},
	    {"%5proc.name|", &bash, true, "bash |"},
	    {"%5proc.name|", &systemd, true, "syste|"},
	    {"%0proc.name|", &systemd, true, "systemd|"},
	    {"%proc.name:%proc.pid", &bash, true, "bash:300"},
	    {"[%proc.name %thread.vtid] end", &bash, true, "[bash 7] end"},
	    {"[%proc.name %thread.vtid] end", &systemd, false, "[systemd "},
	    {"*[%proc.name %thread.vtid] end", &systemd, true, "[systemd <NA>] end"},
	    {"*%4thread.vtid|", &systemd, true, "<NA>|"},
	};
	for(const auto &r : rows)
	{
		std::unique_ptr<trovi_evt_formatter> formatter = make(r.format);
		// The old content shows that tostring() replaces the string and does not append, even for
		// the row that renders nothing.
		std::string out = "stale";
		EXPECT_EQ(formatter->tostring(r.evt, &out), r.result) << r.format;
		EXPECT_EQ(out, r.text) << r.format;
	}
}

TEST_F(evt_formatter, json_keeps_fields_only_and_starts_afresh_for_each_event)
{
	process(300, "bash", 7);
	process(301, "systemd");
	trovi_evt &bash = event_of(300);
	trovi_evt &systemd = event_of(301);
	// The literals "pid " and ", " do not reach the JSON, and the keys come out sorted by name,
	// not in format order.
	std::unique_ptr<trovi_evt_formatter> all =
	    make("pid %proc.pid, %thread.vtid %proc.name", gen_event_formatter::OF_JSON);
	std::string out;
	EXPECT_TRUE(all->tostring(&bash, &out));
	EXPECT_EQ(out, R"({"proc.name":"bash","proc.pid":300,"thread.vtid":7})");
	// The second value is missing: what came before it is kept, nothing of
	// the earlier event stays.
	EXPECT_FALSE(all->tostring(&systemd, &out));
	EXPECT_EQ(out, R"({"proc.pid":301})");
	// With the star, a missing value is written as JSON null, not as the text "<NA>".
	std::unique_ptr<trovi_evt_formatter> lenient =
	    make("*%thread.vtid %proc.name", gen_event_formatter::OF_JSON);
	EXPECT_TRUE(lenient->tostring(&bash, &out));
	EXPECT_TRUE(lenient->tostring(&systemd, &out));
	EXPECT_EQ(out, R"({"proc.name":"systemd","thread.vtid":null})");
}

TEST_F(evt_formatter, json_writes_cpu_usage_as_a_number)
{
	// The formatter reserves the field's per-thread block before the thread exists.
	std::unique_ptr<trovi_evt_formatter> formatter =
	    make("%proc.name %thread.cpu", gen_event_formatter::OF_JSON);
	process(400, "worker");
	std::string out;
	// Two events are needed, in this order: the expected 42.0 is the step of the first counter
	// from 100 to 142, while the second counter stays 0.
	EXPECT_TRUE(formatter->tostring(
	    &bind(build_event(PROCINFO, 10, 400, 0, uint64_t(100), uint64_t(0))), &out));
	EXPECT_TRUE(formatter->tostring(
	    &bind(build_event(PROCINFO, 20, 400, 0, uint64_t(142), uint64_t(0))), &out));
	EXPECT_EQ(out, R"({"proc.name":"worker","thread.cpu":42.0})");
}

TEST_F(evt_formatter, field_values_by_field_text)
{
	process(300, "bash", 7);
	process(301, "systemd");
	std::unique_ptr<trovi_evt_formatter> formatter =
	    make("%proc.name (%proc.pid) %thread.vtid");
	std::map<std::string, std::string> values;
	// The keys are the field names without the percent sign, the parentheses around %proc.pid are
	// dropped, and numbers arrive as text.
	EXPECT_TRUE(formatter->get_field_values(&event_of(300), values));
	const std::map<std::string, std::string> expected = {
	    {"proc.name", "bash"}, {"proc.pid", "300"}, {"thread.vtid", "7"}};
	EXPECT_EQ(values, expected);
	// Emptied so that the comparison below sees only what the failing call adds: the two values
	// before the missing vtid.
	values.clear();
	EXPECT_FALSE(formatter->resolve_tokens(&event_of(301), values));
	const std::map<std::string, std::string> partial = {{"proc.name", "systemd"},
	                                                    {"proc.pid", "301"}};
	EXPECT_EQ(values, partial);
	std::unique_ptr<trovi_evt_formatter> lenient = make("*%thread.vtid");
	values.clear();
	EXPECT_TRUE(lenient->resolve_tokens(&event_of(301), values));
	EXPECT_EQ(values["thread.vtid"], "<NA>");
	std::string out = "x";
	// There is nothing left to write at the end of a capture: the call returns false and empties
	// the string.
	EXPECT_FALSE(lenient->on_capture_end(&out));
	EXPECT_EQ(out, "");
}

TEST_F(evt_formatter, the_output_format_follows_the_inspector_buffer_format)
{
	const struct
	{
		trovi_evt::param_fmt buffer;
		gen_event_formatter::output_format of;
	} rows[] = {
	    {trovi_evt::PF_NORMAL, gen_event_formatter::OF_NORMAL},
	    {trovi_evt::PF_HEX, gen_event_formatter::OF_NORMAL},
	    {trovi_evt::PF_JSON, gen_event_formatter::OF_JSON},
	    {trovi_evt::PF_JSONEOLS, gen_event_formatter::OF_JSON},
	    {trovi_evt::PF_JSONBASE64, gen_event_formatter::OF_JSON},
	};
	for(const auto &r : rows)
	{
		// Has to come before the construction, since this constructor is given no output format
		// and takes it from the inspector. The three JSON buffer formats select OF_JSON; PF_HEX
		// stays with normal text.
		m_inspector->set_buffer_format(r.buffer);
		trovi_evt_formatter formatter(m_inspector.get(), "%evt.num", m_list);
		EXPECT_EQ(formatter.get_output_format(), r.of) << r.buffer;
	}
}

TEST_F(evt_formatter, cache_and_factory_make_one_formatter_per_text)
{
	trovi_evt_formatter_cache cache(m_inspector.get());
	auto first = cache.get_cached_formatter("%evt.num");
	EXPECT_EQ(cache.get_cached_formatter("%evt.num"), first);
	// The lookup goes by the exact text, so one trailing space is enough for a second formatter.
	EXPECT_NE(cache.get_cached_formatter("%evt.num "), first);
	std::string out;
	EXPECT_TRUE(cache.tostring(&event_of(1), "num %evt.num", &out));
	EXPECT_EQ(out, "num " + std::to_string(m_evtnum));

	trovi_evt_formatter_factory factory(m_inspector.get(), m_list);
	auto made = factory.create_formatter("%evt.num");
	EXPECT_EQ(factory.create_formatter("%evt.num"), made);
	EXPECT_EQ(made->get_output_format(), gen_event_formatter::OF_NORMAL);
	factory.set_output_format(gen_event_formatter::OF_JSON);
	// The text is the same as before, but changing the output format must not hand back the
	// formatter made for normal text.
	auto json = factory.create_formatter("%evt.num");
	EXPECT_NE(json, made);
	EXPECT_EQ(json->get_output_format(), gen_event_formatter::OF_JSON);
	// The first formatter lives on with its holder.
	EXPECT_TRUE(made->tostring(&event_of(1), out));
}
