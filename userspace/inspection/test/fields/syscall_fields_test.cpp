/*
 * Checks the evt.* and syscall.type fields of the event filter family: parsing of names with
 * arguments, text output, and comparison as a filter. Events are built by hand from a type number
 * and parameters. bind is used where the event alone is enough, and feed where the field needs
 * state left by earlier events, such as open descriptors or the current directory. Fields that
 * look at the thread need add_process first. Most tests are tables of a field name and its
 * expected text, with "<no value>" for a field that does not apply.
 */
#include "field_fixture.h"
#include "filter/trovi_filter_check_event.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t TID = 100;
// These are the event's own flag bits, not the values of the Linux O_ constants, where O_RDONLY is
// 0.
constexpr uint32_t OPEN_RDONLY = 0x1;
constexpr uint32_t OPEN_WRONLY = 0x2;
constexpr uint32_t OPEN_CREAT = 0x4;

// Names are matched by prefix, as the event family's argument forms need.
class syscall_fields : public field_fixture
{
protected:
	syscall_fields() : field_fixture(false) { m_inspector->m_first_event_ts = 1; }

	// Parses with the check class directly, without the list, so the message comes from the
	// class's own parsing. A name that is accepted returns a marker text, which makes the row fail
	// by comparison.
	std::string thrown_by(const std::string &name)
	{
		trovi_filter_check_event check;
		check.set_inspector(m_inspector.get());
		try
		{
			check.parse_field_name(name.c_str(), true, true);
		}
		catch(const trovi_exception &e)
		{
			return e.what();
		}
		return "<nothing thrown>";
	}

	// Type 3 is the exit of open. A negative fd means that the call failed with that error number,
	// so -2 reads as ENOENT.
	built_event open_exit(int64_t fd, const char *name, uint32_t flags, uint32_t mode,
	                      uint64_t ts = 5000)
	{
		return build_event(3, ts, TID, 0, fd, name, flags, mode, uint32_t(0));
	}
};
} // namespace

TEST_F(syscall_fields, type_is_takes_a_name_pair_or_one_number)
{
	// A name covers an enter and exit pair: open matches 2 and 3, openat 102 and 103. The pair 306
	// and 307 is not matched by the name openat, although other tests here use 307 for opens
	// relative to a directory. A number matches just that one type, so 3 matches neither 2 nor 4.
	const struct
	{
		const char *name;
		uint16_t type;
		const char *value;
	} rows[] = {
	    {"evt.type.is.open", 2, "1"},     {"evt.type.is.open", 3, "1"},
	    {"evt.type.is.open", 102, "0"},   {"evt.type.is.openat", 102, "1"},
	    {"evt.type.is.openat", 103, "1"}, {"evt.type.is.openat", 306, "0"},
	    {"evt.type.is.openat", 307, "0"}, {"evt.type.is.3", 3, "1"},
	    {"evt.type.is.3", 2, "0"},        {"evt.type.is.3", 4, "0"},
	};
	for(const auto &r : rows)
	{
		trovi_evt &evt = bind(build_event(r.type, 10, TID, 0));
		// The field is compared with 1, so the comparison has to hold exactly for the rows whose
		// value is "1".
		EXPECT_EQ(passes(r.name, CO_EQ, "1", evt), strcmp(r.value, "1") == 0)
		    << r.name << " on " << r.type;
	}
	trovi_filter_check_event check;
	// An unknown event name gives 0 here, not the -1 that an unknown field gives.
	EXPECT_EQ(check.parse_field_name("evt.type.is.nosuch", true, true), 0);
}

TEST_F(syscall_fields, field_names_with_arguments_consume_what_they_name)
{
	// The result is the number of characters used, so the caller can see what is left over.
	// evt.arg.fdx uses 10, since fd is a known argument name and the x remains; evt.arg[12] x
	// stops after the bracket, at 11.
	const struct
	{
		const char *name;
		int32_t consumed;
	} rows[] = {
	    {"evt.arg.fdx", 10},     {"evt.arg[1]", 10},        {"evt.arg[12] x", 11},
	    {"evt.rawarg.name", 15}, {"evt.around[5]", 13},     {"evt.abspath", 11},
	    {"evt.abspath.src", 15}, {"evt.abspath.dst", 15},   {"evt.type.is.9", 13},
	    {"evt.args", 8},         {"evt.latency.human", 17}, {"evt.no_such", -1},
	};
	for(const auto &r : rows)
	{
		trovi_filter_check_event check;
		check.set_inspector(m_inspector.get());
		EXPECT_EQ(check.parse_field_name(r.name, false, true), r.consumed) << r.name;
	}
	// An exact lookup refuses a name the family covers only in part.
	std::unique_ptr<trovi_filter_check> partial(
	    m_list.new_filter_check_from_fldname("evt.arg.fdx", m_inspector.get(), true));
	EXPECT_EQ(partial, nullptr);
}

TEST_F(syscall_fields, malformed_arguments_are_refused)
{
	// A raw argument must be given by name, and an index is refused even though evt.arg takes one.
	// Its type is settled from the name: a new check for evt.rawarg.fd reports ZEK_PT_FD before it
	// has seen an event.
	const struct
	{
		const char *name;
		const char *error;
	} rows[] = {
	    {"evt.arg", "filter syntax error: evt.arg"},
	    {"evt.arg[1", "filter syntax error: evt.arg[1"},
	    {"evt.around[17", "filter syntax error: evt.around[17"},
	    {"evt.rawarg[0]", "evt.arg fields must be expressed explicitly"},
	    {"evt.around.x", "wrong syntax for evt.around"},
	    {"evt.arg.qqqq", "unknown event argument qqqq"},
	    {"evt.type.isx", "filter syntax error: evt.type.isx"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(thrown_by(r.name), r.error) << r.name;
	}
}

TEST_F(syscall_fields, one_argument_by_index_or_name)
{
	trovi_evt &evt = bind(open_exit(3, "/etc/passwd", OPEN_RDONLY, 0));
	// Indexes start at 0, so 1 is the name after the descriptor. An index out of range gives no
	// value. So does size, which is a known argument name but not one of this event; a name that
	// no event knows is refused while parsing instead.
	const struct
	{
		const char *name;
		const char *text;
	} rows[] = {
	    {"evt.arg[1]", "/etc/passwd"},  {"evt.arg.name", "/etc/passwd"},
	    {"evt.arg[9]", "<no value>"},   {"evt.arg[-1]", "<no value>"},
	    {"evt.arg.size", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.name, evt), r.text) << r.name;
	}
	trovi_evt &read_enter = bind(build_event(6, 10, TID, 0, int64_t(7), uint32_t(100)));
	// Arguments are written as name=value, with a space after the last one too, so the final nine
	// characters are "size=100 ". Only the start and the end are compared, as further text may
	// follow the descriptor number.
	const std::string args = text_of("evt.args", read_enter);
	EXPECT_EQ(args.rfind("fd=7", 0), 0u) << args;
	EXPECT_EQ(args.substr(args.size() - 9), "size=100 ") << args;
}

TEST_F(syscall_fields, raw_arguments_compare_in_their_own_type_within_their_length)
{
	built_event rec = open_exit(3, "/etc/passwd", OPEN_RDONLY, 0);
	// Replace the text's terminating NUL, as a capture file may hand it.
	std::vector<uint8_t> &raw = rec.m_record;
	// sizeof counts the terminating NUL, so the search finds the 11 characters together with their
	// terminator, and offset 11 from the match is the byte to replace.
	const char name[] = "/etc/passwd";
	auto at = std::search(raw.begin(), raw.end(), name, name + sizeof(name));
	ASSERT_NE(at, raw.end());
	*(at + sizeof(name) - 1) = 'Z';
	trovi_evt &evt = bind(std::move(rec));
	EXPECT_TRUE(passes("evt.rawarg.fd", CO_EQ, "3", evt));
	EXPECT_TRUE(passes("evt.rawarg.fd", CO_GT, "2", evt));
	// Compared as text, "3" would be greater than "10"; false here shows that the numbers are
	// compared.
	EXPECT_FALSE(passes("evt.rawarg.fd", CO_GT, "10", evt));
	EXPECT_TRUE(passes("evt.rawarg.name", CO_EQ, "/etc/passwdZ", evt));
	// open has no size argument, so the comparison fails instead of raising an error.
	EXPECT_FALSE(passes("evt.rawarg.size", CO_EQ, "1", evt));
	std::unique_ptr<trovi_filter_check> fd = check_for("evt.rawarg.fd");
	EXPECT_EQ(fd->get_field_info()->m_type, ZEK_PT_FD);
}

TEST_F(syscall_fields, around_accepts_the_window_bounds_included)
{
	const uint64_t t = 1404996934793590564ULL;
	// The operand is in milliseconds: 1000 is 1000000000 ns on either side. Both ends belong to
	// the window, and one nanosecond further is outside.
	const struct
	{
		uint64_t ts;
		bool passes;
	} rows[] = {
	    {t, true},
	    {t - 1000000000, true},
	    {t + 1000000000, true},
	    {t - 1000000001, false},
	    {t + 1000000001, false},
	};
	for(const auto &r : rows)
	{
		trovi_evt &evt = bind(build_event(3, r.ts, TID, 0));
		EXPECT_EQ(passes("evt.around[1404996934793590564]", CO_EQ, "1000", evt), r.passes)
		    << r.ts;
	}
	std::unique_ptr<trovi_filter_check> gt = check_for("evt.around[1]");
	// The operator is refused when the operand is added, so it has to be set first.
	gt->m_cmpop = CO_GT;
	try
	{
		gt->add_filter_value("1000", 4, 0);
		ADD_FAILURE() << "'>' was taken";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(e.what(), "evt.around supports only '=' comparison operator");
	}
}

TEST_F(syscall_fields, around_saturates_near_the_ends_of_the_clock)
{
	// A window reaching below 0 or past the top, and one whose width in
	// nanoseconds does not fit 64 bits, still hold the events around T.
	trovi_evt &early = bind(build_event(3, 100, TID, 0));
	// 500 minus 1000000000 is below zero. Wrapped around, the lower bound would be a huge number,
	// and the event at 100 would drop out.
	EXPECT_TRUE(passes("evt.around[500]", CO_EQ, "1000", early));
	trovi_evt &late = bind(build_event(3, UINT64_MAX - 10, TID, 0));
	// Here the upper end passes the largest 64-bit value. In the next line it is the width that
	// overflows: 18446744073709551 ms times 1000000 does not fit, so the window has to be limited
	// rather than wrapped.
	EXPECT_TRUE(passes("evt.around[18446744073709551600]", CO_EQ, "1000", late));
	EXPECT_TRUE(passes("evt.around[7]", CO_EQ, "18446744073709551", late));
}

TEST_F(syscall_fields, results_and_error_classes)
{
	// Error names are resolved through the event's thread.
	add_process(TID);
	trovi_evt &ok = bind(open_exit(3, "/etc/passwd", OPEN_RDONLY, 0));
	trovi_evt &failed = bind(open_exit(-2, "/nope", OPEN_RDONLY, 0));
	trovi_evt &failed_at = bind(build_event(307, 10, TID, 0, int64_t(-2), int64_t(-100), "x",
	                                        uint32_t(1), uint32_t(0), uint32_t(0)));
	// A successful call gives no value for evt.count.error, not 0. The failed open at a directory
	// descriptor counts in the file class and has no value in the others, so summing a class
	// counts just its own errors.
	const struct
	{
		trovi_evt *evt;
		const char *field;
		const char *text;
	} rows[] = {
	    {&ok, "evt.res", "SUCCESS"},
	    {&ok, "evt.rawres", "3"},
	    {&ok, "evt.failed", "false"},
	    {&ok, "evt.count.error", "<no value>"},
	    {&failed, "evt.res", "ENOENT"},
	    {&failed, "evt.rawres", "-2"},
	    {&failed, "evt.failed", "true"},
	    {&failed, "evt.count.error", "1"},
	    {&failed_at, "evt.count.error.file", "1"},
	    {&failed_at, "evt.count.error.other", "<no value>"},
	    {&failed_at, "evt.count.error.net", "<no value>"},
	    {&failed_at, "evt.count.exit", "1"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, *r.evt), r.text) << r.field;
	}
}

TEST_F(syscall_fields, absolute_paths_from_the_directory_descriptor)
{
	add_process(TID, "/home/user/");
	// -100 is AT_FDCWD on Linux and stands for the current directory. ".." and "." are resolved,
	// so ../other/./f from /home/user/ is /home/other/f. An absolute name ignores the descriptor,
	// and one that is not open yields <UNKNOWN> as the directory.
	const struct
	{
		int64_t dirfd;
		const char *name;
		const char *path;
	} rows[] = {
	    {-100, "file.txt", "/home/user/file.txt"},
	    {-100, "../other/./f", "/home/other/f"},
	    {-100, "/etc/x", "/etc/x"},
	    {77, "file.txt", "<UNKNOWN>/file.txt"},
	};
	for(const auto &r : rows)
	{
		// The open fails with -2, yet the path it asked for is still given. The event is fed, not
		// just bound, because the path depends on the thread's state.
		trovi_evt &evt = feed(build_event(307, next_ts(), TID, 0, int64_t(-2), r.dirfd,
		                                  r.name, uint32_t(1), uint32_t(0), uint32_t(0)));
		EXPECT_EQ(text_of("evt.abspath", evt), r.path) << r.name;
	}
	// A directory the thread has open.
	feed(build_event(307, next_ts(), TID, 0, int64_t(5), int64_t(-100), "/srv/data",
	                 uint32_t(1), uint32_t(0), uint32_t(0)));
	// The open just before returned descriptor 5 for /srv/data, and this one names a/b relative to
	// 5.
	trovi_evt &evt = feed(build_event(307, next_ts(), TID, 0, int64_t(-2), int64_t(5), "a/b",
	                                  uint32_t(1), uint32_t(0), uint32_t(0)));
	EXPECT_EQ(text_of("evt.abspath", evt), "/srv/data/a/b");
}

TEST_F(syscall_fields, open_modes_and_other_events_give_zero)
{
	trovi_evt &ro = bind(open_exit(3, "/a", OPEN_RDONLY, 0644));
	trovi_evt &created = bind(open_exit(3, "/b", OPEN_WRONLY | OPEN_CREAT, 0755));
	trovi_evt &exec_no_create = bind(open_exit(3, "/c", OPEN_WRONLY, 0755));
	trovi_evt &creat =
	    bind(build_event(59, 10, TID, 0, int64_t(3), "/d", uint32_t(0700), uint32_t(0)));
	trovi_evt &read = bind(build_event(7, 10, TID, 0, int64_t(4), event_bytes("ab", 2)));
	// The exec field needs both an execute bit in the mode and a file being created: 0755 counts
	// with OPEN_CREAT and not without it. Type 59 creates by nature, so 0700 is enough there,
	// though it reports no write. The read event gives false for all three rather than no value.
	const struct
	{
		trovi_evt *evt;
		const char *read, *write, *exec;
	} rows[] = {
	    {&ro, "true", "false", "false"},
	    {&created, "false", "true", "true"},
	    {&exec_no_create, "false", "true", "false"},
	    {&creat, "false", "false", "true"},
	    {&read, "false", "false", "false"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of("evt.is_open_read", *r.evt), r.read);
		EXPECT_EQ(text_of("evt.is_open_write", *r.evt), r.write);
		EXPECT_EQ(text_of("evt.is_open_exec", *r.evt), r.exec);
	}
}

TEST_F(syscall_fields, infrastructure_event_parts)
{
	const std::string id(64, 'a');
	trovi_evt &evt = bind(
	    build_event(286, 10, TID, 0, "docker", "container",
	                "Event: start; ID:" + id + " ; name: web ;Image:nginx@sha256:12", "host"));
	trovi_evt &bare_image = bind(build_event(286, 10, TID, 0, "docker", "container",
	                                         "Image: sha256:4f2e ; name:x", "host"));
	trovi_evt &other = bind(build_event(3, 10, TID, 0));
	// The parts are found despite uneven spaces around the separators. The 64-character id is
	// shortened to its first 12, and the image is cut at the @, leaving nginx. An image that is
	// nothing but a digest is kept whole, and a part that is absent gives no value.
	const struct
	{
		trovi_evt *evt;
		const char *field;
		std::string text;
	} rows[] = {
	    {&evt, "evt.infra.docker.name", "start"},
	    {&evt, "evt.infra.docker.container.id", "aaaaaaaaaaaa"},
	    {&evt, "evt.infra.docker.container.name", "web"},
	    {&evt, "evt.infra.docker.container.image", "nginx"},
	    {&bare_image, "evt.infra.docker.container.image", "sha256:4f2e"},
	    {&bare_image, "evt.infra.docker.container.id", "<no value>"},
	    {&other, "evt.infra.docker.name", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, *r.evt), r.text) << r.field;
	}
}

TEST_F(syscall_fields, type_names_direction_category_and_time)
{
	m_inspector->m_time_output_format = 'a';
	trovi_evt &open = bind(open_exit(3, "/a", OPEN_RDONLY, 0, 1000000005));
	trovi_evt &generic = bind(build_event(1, 10, TID, 0, uint16_t(5)));
	trovi_evt &generic_bad = bind(build_event(1, 10, TID, 0, uint16_t(400)));
	trovi_evt &procinfo = bind(build_event(234, 10, TID, 0, uint64_t(1), uint64_t(2)));
	// With format 'a' the time is seconds and nanoseconds, so 1000000005 becomes 1.000000005. A
	// generic event gets its name from the system call number it carries: 5 is looked up in the
	// table, while 400 has no name to give. Type 234 is no system call, so syscall.type and the
	// latency have no value.
	const struct
	{
		trovi_evt *evt;
		const char *field;
		std::string text;
	} rows[] = {
	    {&open, "evt.type", "open"},
	    {&open, "syscall.type", "open"},
	    {&open, "evt.dir", "<"},
	    {&open, "evt.category", "file"},
	    {&open, "evt.outputtime", "1.000000005"},
	    {&open, "evt.count", "1"},
	    {&generic, "evt.type", g_syscall_info_table[5].name},
	    {&generic, "evt.args", ""},
	    {&generic_bad, "evt.type", "<no value>"},
	    {&procinfo, "syscall.type", "<no value>"},
	    {&procinfo, "evt.count.threadinfo", "1"},
	    {&procinfo, "evt.latency", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, *r.evt), r.text) << r.field;
	}
	std::unique_ptr<trovi_filter_check> type = check_for("evt.type");
	type->m_cmpop = CO_EQ;
	try
	{
		// An unknown type name is refused when the operand is added, before any event is compared.
		// The check stays usable: it takes "open" afterwards and matches.
		type->add_filter_value("nosuch", 6, 0);
		ADD_FAILURE() << "an unknown type was taken";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(e.what(), "unknown event type nosuch");
	}
	type->add_filter_value("open", 4, 0);
	EXPECT_TRUE(type->compare(&open));
}

TEST_F(syscall_fields, latencies_from_the_thread_and_deltas_per_check)
{
	trovi_threadinfo *tinfo = add_process(TID);
	trovi_evt &evt = bind(open_exit(3, "/a", OPEN_RDONLY, 0));
	// The latency is read from the thread, so the test sets it there directly. Whole seconds are
	// cut, giving 2 for 2.5 s, and a latency of 0 has no quantized value.
	const struct
	{
		uint64_t latency;
		const char *field;
		const char *text;
	} rows[] = {
	    {1500000, "evt.latency", "1500000"},
	    {2500000000ULL, "evt.latency.s", "2"},
	    {1500000, "evt.latency.human", "1.50ms"},
	    {1000, "evt.latency.quantized", "1"},
	    {100000000000ULL, "evt.latency.quantized", "0"},
	    {0, "evt.latency.quantized", "<no value>"},
	};
	for(const auto &r : rows)
	{
		tinfo->m_latency = r.latency;
		EXPECT_EQ(text_of(r.field, evt), r.text) << r.field << " " << r.latency;
	}
	// The check remembers the timestamp of the event before, so one object must see both events in
	// order. The first has nothing to compare with and gives 0, the second 1700 - 1000 = 700.
	std::unique_ptr<trovi_filter_check> delta = check_for("evt.deltatime");
	trovi_evt &first = bind(build_event(3, 1000, TID, 0));
	trovi_evt &second = bind(build_event(3, 1700, TID, 0));
	EXPECT_STREQ(delta->tostring(&first), "0");
	EXPECT_STREQ(delta->tostring(&second), "700");
}

TEST_F(syscall_fields, buffer_lengths_and_io_by_descriptor_kind)
{
	add_process(TID);
	feed(build_event(2, next_ts(), TID, 0, "/tmp/a", 1u, 0u));
	feed(open_exit(6, "/tmp/a", OPEN_RDONLY, 0, next_ts()));
	// The read's exit event carries only the result and the data; the descriptor is in this enter
	// event. Descriptor 6 was opened on a file above, which is what makes the .file fields apply.
	// The length is the 5 bytes returned, not the 100 asked for.
	feed(build_event(6, next_ts(), TID, 0, int64_t(6), uint32_t(100)));
	trovi_evt &read =
	    feed(build_event(7, next_ts(), TID, 0, int64_t(5), event_bytes("hello", 5)));
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"evt.buflen", "5"},
	    {"evt.buflen.in", "5"},
	    {"evt.buflen.out", "<no value>"},
	    {"evt.buflen.file", "5"},
	    {"evt.buflen.file.in", "5"},
	    {"evt.buflen.file.out", "<no value>"},
	    {"evt.buflen.net", "<no value>"},
	    {"evt.is_io", "true"},
	    {"evt.is_io_read", "true"},
	    {"evt.is_io_write", "false"},
	    {"evt.io_dir", "read"},
	    {"evt.category", "file"},
	    {"evt.is_syslog", "false"},
	    {"evt.buffer", "hello"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, read), r.text) << r.field;
	}
	// Filters see the raw bytes.
	EXPECT_TRUE(passes("evt.buffer", CO_CONTAINS, "ell", read));
}

TEST_F(syscall_fields, info_is_the_decoder_line_or_the_arguments)
{
	add_process(TID);
	// The decoder is requested first, so it is in place when the open and the write are parsed.
	m_inspector->require_protodecoder("syslog");
	feed(build_event(2, next_ts(), TID, 0, "/dev/log", 1u, 0u));
	feed(open_exit(6, "/dev/log", OPEN_WRONLY, 0, next_ts()));
	feed(build_event(8, next_ts(), TID, 0, int64_t(6), uint32_t(9)));
	trovi_evt &write =
	    feed(build_event(9, next_ts(), TID, 0, int64_t(9), event_bytes("<13>hello", 9)));
	// The number in brackets is facility times 8 plus severity: 13 = 1 * 8 + 5, and severity 5 is
	// notice. An event that no decoder has described shows its arguments instead, as the last
	// comparison checks.
	EXPECT_EQ(text_of("evt.info", write), "syslog sev=notice msg=hello");
	EXPECT_EQ(text_of("evt.is_syslog", write), "true");
	trovi_evt &other = bind(build_event(6, 10, TID, 0, int64_t(7), uint32_t(100)));
	EXPECT_EQ(text_of("evt.info", other), text_of("evt.args", other));
}
