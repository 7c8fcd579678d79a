#include "event/trovi_buffer_text.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
std::string render(uint32_t capacity, const std::string &src, uint32_t fmt, uint32_t *n = nullptr)
{
	std::vector<char> dst(capacity + 2, 'X');
	dst.back() = 0;
	const uint32_t r = binary_buffer_to_string(dst.data(), src.data(), capacity,
	                                           static_cast<uint32_t>(src.size()), fmt);
	if(n != nullptr)
	{
		*n = r;
	}
	return dst.data();
}

TEST(buffer_text, formats_of_small_buffers)
{
	struct buffer_case
	{
		std::string src;
		uint32_t fmt;
		std::string expected;
	};
	const std::string crlf("ab\r\ncd", 6);
	const buffer_case cases[] = {
	    {crlf, trovi_evt::PF_EOLS, "\nab\ncd"},
	    {crlf, trovi_evt::PF_EOLS_COMPACT, "ab\ncd"},
	    {crlf, trovi_evt::PF_JSONEOLS, "\nab\ncd"},
	    {std::string("\nx\n\ny", 5), trovi_evt::PF_EOLS_COMPACT, "x\n\ny"},
	    {crlf, trovi_evt::PF_NORMAL, "ab..cd"},
	    {crlf, trovi_evt::PF_JSON, "ab..cd"},
	    {"abc", trovi_evt::PF_HEX, "\n\t0x0000: 6162 63\n"},
	    {"abc", trovi_evt::PF_JSONHEX, "\n\t0x0000: 6162 63\n"},
	    {"abc", trovi_evt::PF_HEXASCII,
	     "\n\t0x0000: 6162 63" + std::string(30, ' ') + "  abc\n"},
	    {"0123456789abcdefg", trovi_evt::PF_HEX,
	     "\n\t0x0000: 3031 3233 3435 3637 3839 6162 6364 6566\n\t0x0010: 67\n"},
	    {"abcd", trovi_evt::PF_BASE64, "YWJjZA=="},
	    {"abc", trovi_evt::PF_JSONBASE64, "YWJj"},
	    {"ab", trovi_evt::PF_JSON | trovi_evt::PF_JSONBASE64, "ab"},
	    {"", trovi_evt::PF_HEX, ""},
	};
	for(const buffer_case &c : cases)
	{
		uint32_t n = 0;
		EXPECT_EQ(render(1000, c.src, c.fmt, &n), c.expected) << c.fmt;
		EXPECT_EQ(n, c.expected.size()) << c.fmt;
	}
}

TEST(buffer_text, output_that_does_not_fit_reports_the_capacity)
{
	const std::string src(64, 'a');
	const uint32_t fmts[] = {trovi_evt::PF_NORMAL, trovi_evt::PF_EOLS, trovi_evt::PF_HEX,
	                         trovi_evt::PF_BASE64};
	for(uint32_t fmt : fmts)
	{
		uint32_t n = 0;
		const std::string text = render(8, src, fmt, &n);
		EXPECT_EQ(n, 8u) << fmt;
		EXPECT_LT(text.size(), 8u) << fmt;
	}
	EXPECT_EQ(render(0, src, trovi_evt::PF_NORMAL), std::string(1, 'X'));
}

TEST(buffer_text, sanitizing_copies)
{
	struct copy_case
	{
		const char *src;
		uint32_t capacity;
		const char *expected;
		uint32_t result;
	};
	const copy_case cases[] = {
	    {"a\tb\x01"
	     "c",
	     10, "abc", 4},
	    {"abcdef", 4, "abc", 4},
	    {"abc", 4, "abc", 4},
	    {"", 4, "", 1},
	};
	for(const copy_case &c : cases)
	{
		char dst[16];
		EXPECT_EQ(strcpy_sanitized(dst, c.src, c.capacity), c.result) << c.src;
		EXPECT_STREQ(dst, c.expected);
	}
	std::string text("x\ny\x7fz");
	sanitize_string(text);
	EXPECT_EQ(text, "xyz");
}

const zek_name_value g_flag_names[] = {{"NONE", 0}, {"A", 1}, {"B", 2}, {nullptr, 0}};
const zek_name_value g_enum_names[] = {{"ZERO", 0}, {"ONE", 1}, {"TWO", 2}, {nullptr, 0}};
const zek_param_info g_dynamic_choices[] = {
    {"u", ZEK_PT_UINT32, ZEK_PF_DEC, zek_param_ref(), 0},
    {"d", ZEK_PT_DYNAMIC, ZEK_PF_NA, zek_param_ref(), 0},
};

template <typename T> std::string bytes_of(T v)
{
	return std::string(reinterpret_cast<const char *>(&v), sizeof(v));
}

std::string v4_bytes(const char *text)
{
	uint32_t a = 0;
	inet_pton(AF_INET, text, &a);
	return bytes_of(a);
}

// Events of one parameter of any description: a table of our own in place
// of the event table, a record with the parameter's bytes.
class param_fixture : public ::testing::Test
{
protected:
	param_fixture()
	    : m_table(g_infotables.m_event_info, g_infotables.m_event_info + ZEK_EVENT_MAX)
	{
		for(uint16_t t = 0; t < ZEK_EVENT_MAX; ++t)
		{
			const zek_event_info &e = g_infotables.m_event_info[t];
			if(e.nparams >= 8 && (e.flags & ZEK_EF_LARGE_PAYLOAD) == 0)
			{
				m_type = t;
				break;
			}
		}
		m_evt.m_event_info_table = m_table.data();
		m_thread.m_tid = m_thread.m_pid = 77;
		m_thread.m_cwd = "/home/u/";
	}

	// Binds an event whose parameters have the given descriptions and bytes.
	void bind(const std::vector<zek_param_info> &infos, const std::vector<std::string> &values)
	{
		zek_event_info &e = m_table[m_type];
		e.nparams = static_cast<uint32_t>(infos.size());
		for(size_t i = 0; i < infos.size(); ++i)
		{
			e.params[i] = infos[i];
		}
		const uint32_t real = g_infotables.m_event_info[m_type].nparams;
		m_record.assign(ZEK_EVT_HDR_LEN + real * 2, 0);
		for(uint32_t i = 0; i < real; ++i)
		{
			const uint16_t len =
			    i < values.size() ? static_cast<uint16_t>(values[i].size()) : 0;
			memcpy(m_record.data() + ZEK_EVT_HDR_LEN + i * 2, &len, 2);
		}
		for(const std::string &v : values)
		{
			m_record.insert(m_record.end(), v.begin(), v.end());
		}
		zek_evt_hdr hdr = {1, 77, static_cast<uint32_t>(m_record.size()), m_type, real};
		memcpy(m_record.data(), &hdr, sizeof(hdr));
		m_evt.bind(reinterpret_cast<zek_evt_hdr *>(m_record.data()), 0, 1);
	}

	std::pair<std::string, std::string> render1(uint32_t type, uint32_t fmt, zek_param_ref ref,
	                                            const std::string &value, uint8_t ninfo = 0,
	                                            trovi_evt::param_fmt pf = trovi_evt::PF_NORMAL)
	{
		bind({{"p", type, fmt, ref, ninfo}}, {value});
		const char *resolved = nullptr;
		const char *main = m_evt.get_param_as_str(0, &resolved, pf);
		return {main, resolved};
	}

	trovi m_inspector;
	std::vector<zek_event_info> m_table;
	uint16_t m_type = 0;
	trovi_evt m_evt{&m_inspector};
	trovi_threadinfo m_thread{&m_inspector};
	std::vector<uint8_t> m_record;
};

TEST_F(param_fixture, values_by_type)
{
	struct value_case
	{
		uint32_t type;
		uint32_t fmt;
		zek_param_ref ref;
		std::string value;
		const char *main;
		const char *resolved;
		uint8_t ninfo = 0;
	};
	const zek_param_ref none;
	const value_case cases[] = {
	    // The decimal formats are signed whatever the type.
	    {ZEK_PT_UINT32, ZEK_PF_DEC, none, bytes_of(uint32_t{4294967295u}), "-1", ""},
	    {ZEK_PT_INT32, ZEK_PF_DEC, none, bytes_of(int32_t{-5}), "-5", ""},
	    {ZEK_PT_INT8, ZEK_PF_DEC, none, bytes_of(int8_t{-1}), "-1", ""},
	    {ZEK_PT_INT16, ZEK_PF_DEC, none, bytes_of(int16_t{-300}), "-300", ""},
	    {ZEK_PT_UINT8, ZEK_PF_DEC, none, bytes_of(uint8_t{255}), "255", ""},
	    {ZEK_PT_UINT16, ZEK_PF_HEX, none, bytes_of(uint16_t{0xbeef}), "BEEF", ""},
	    {ZEK_PT_UINT64, ZEK_PF_DEC, none, bytes_of(UINT64_MAX), "-1", ""},
	    {ZEK_PT_UINT32, ZEK_PF_10_PADDED_DEC, none, bytes_of(uint32_t{4294967295u}),
	     "-00000001", ""},
	    {ZEK_PT_INT64, ZEK_PF_DEC, none, bytes_of(int64_t{-2}), "-2", ""},
	    {ZEK_PT_UINT64, ZEK_PF_HEX, none, bytes_of(uint64_t{255}), "FF", ""},
	    {ZEK_PT_UINT32, ZEK_PF_10_PADDED_DEC, none, bytes_of(uint32_t{42}), "000000042", ""},
	    {ZEK_PT_UINT32, ZEK_PF_OCT, none, bytes_of(uint32_t{8}), "010", ""},
	    {ZEK_PT_UINT32, ZEK_PF_DEC, none, std::string("\x01\x02", 2), "(n.a.)", ""},
	    {ZEK_PT_CHARBUF, ZEK_PF_NA, none, std::string("hello\0", 6), "hello", ""},
	    {ZEK_PT_CHARBUF, ZEK_PF_NA, none, "no-terminator", "no-terminator", ""},
	    {ZEK_PT_ERRNO, ZEK_PF_DEC, none, bytes_of(int64_t{-2}), "-2", "ENOENT"},
	    {ZEK_PT_ERRNO, ZEK_PF_DEC, none, bytes_of(int64_t{3}), "3", ""},
	    {ZEK_PT_FLAGS8, ZEK_PF_HEX, g_flag_names, bytes_of(uint8_t{0}), "0", "NONE"},
	    {ZEK_PT_FLAGS8, ZEK_PF_HEX, g_flag_names, bytes_of(uint8_t{1}), "1", "A"},
	    {ZEK_PT_FLAGS32, ZEK_PF_HEX, g_flag_names, bytes_of(uint32_t{3}), "3", "A|B"},
	    {ZEK_PT_FLAGS32, ZEK_PF_HEX, g_flag_names, bytes_of(uint32_t{2}), "2", "B"},
	    {ZEK_PT_ENUMFLAGS8, ZEK_PF_DEC, g_enum_names, bytes_of(uint8_t{2}), "2", "TWO"},
	    {ZEK_PT_ENUMFLAGS8, ZEK_PF_DEC, g_enum_names, bytes_of(uint8_t{3}), "3", "ONE"},
	    {ZEK_PT_MODE, ZEK_PF_OCT, g_flag_names, bytes_of(uint32_t{3}), "03", "A|B"},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none, "", "NULL", ""},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none, "\x02" + v4_bytes("10.0.0.1") + std::string(1, 'x'),
	     "INVALID IPv4", ""},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none,
	     "\x02" + v4_bytes("10.0.0.1") + bytes_of(uint16_t{80}), "10.0.0.1:80", ""},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none, "\x0a" + std::string(4, '\0'), "INVALID IPv6", ""},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none, "\x09zz", "family 9", ""},
	    {ZEK_PT_SOCKADDR, ZEK_PF_NA, none, "\x01/run/s\x01ock", "/run/sock", ""},
	    {ZEK_PT_SOCKTUPLE, ZEK_PF_NA, none,
	     "\x02" + v4_bytes("1.2.3.4") + bytes_of(uint16_t{5}) + v4_bytes("6.7.8.9") +
	         bytes_of(uint16_t{10}),
	     "1.2.3.4:5->6.7.8.9:10", ""},
	    {ZEK_PT_SOCKTUPLE, ZEK_PF_NA, none, "\x02" + v4_bytes("1.2.3.4"), "INVALID IPv4", ""},
	    {ZEK_PT_SOCKTUPLE, ZEK_PF_NA, none, "\x01" + bytes_of(uint64_t{0xab}), "family 1", ""},
	    {ZEK_PT_SOCKTUPLE, ZEK_PF_NA, none,
	     "\x01" + bytes_of(uint64_t{0xab}) + bytes_of(uint64_t{0xcd}) + "/tmp/x",
	     "ab->cd /tmp/x", ""},
	    {ZEK_PT_SYSCALLID, ZEK_PF_DEC, none, bytes_of(uint16_t{400}), "400",
	     "<unknown syscall>"},
	    {ZEK_PT_SIGTYPE, ZEK_PF_DEC, none, bytes_of(uint8_t{1}), "1", "SIGHUP"},
	    {ZEK_PT_SIGSET, ZEK_PF_HEX, none, bytes_of(uint32_t{0x80000003u}), "SIGHUP SIGINT", ""},
	    {ZEK_PT_RELTIME, ZEK_PF_DEC, none, bytes_of(uint64_t{1500000000}), "1500000000",
	     "1.5s"},
	    {ZEK_PT_RELTIME, ZEK_PF_DEC, none, bytes_of(UINT64_MAX), "none", ""},
	    {ZEK_PT_UID, ZEK_PF_DEC, none, bytes_of(uint32_t{UINT32_MAX}), "-1", "<NONE>"},
	    {ZEK_PT_GID, ZEK_PF_DEC, none, bytes_of(uint32_t{UINT32_MAX}), "-1", "<NONE>"},
	    {ZEK_PT_UID, ZEK_PF_DEC, none, bytes_of(uint32_t{4000000000u}), "4000000000", "<NA>"},
	    {ZEK_PT_CHARBUFARRAY, ZEK_PF_NA, none, std::string("a\0b\0c\0", 6), "a.b.c", ""},
	    {ZEK_PT_CHARBUF_PAIR_ARRAY, ZEK_PF_NA, none, std::string("k1\0v1\0k2\0v2\0", 12),
	     "k1:v1,k2:v2", ""},
	    {ZEK_PT_CHARBUF_PAIR_ARRAY, ZEK_PF_NA, none, std::string("k1\0v1\0k2\0", 9), "", ""},
	    {ZEK_PT_DYNAMIC, ZEK_PF_DEC, g_dynamic_choices,
	     std::string(1, '\0') + bytes_of(uint32_t{7}), "7", "", 2},
	    {ZEK_PT_DYNAMIC, ZEK_PF_DEC, g_dynamic_choices, "\x01" + bytes_of(uint32_t{7}),
	     "INVALID DYNAMIC PARAMETER", "", 2},
	    {ZEK_PT_DYNAMIC, ZEK_PF_DEC, g_dynamic_choices, "\x05" + bytes_of(uint32_t{7}),
	     "INVALID DYNAMIC PARAMETER", "", 2},
	    {ZEK_PT_DYNAMIC, ZEK_PF_DEC, none, std::string(1, '\0') + bytes_of(uint32_t{7}),
	     "INVALID DYNAMIC PARAMETER", "", 0},
	    {ZEK_PT_ABSTIME, ZEK_PF_DEC, none, bytes_of(uint64_t{1}), "INVALID DYNAMIC PARAMETER",
	     ""},
	    {ZEK_PT_IPV4ADDR, ZEK_PF_NA, none, v4_bytes("1.2.3.4"), "(n.a.)", ""},
	};
	for(const value_case &c : cases)
	{
		const auto r = render1(c.type, c.fmt, c.ref, c.value, c.ninfo);
		EXPECT_EQ(r.first, c.main) << "type " << c.type << " " << c.main;
		EXPECT_EQ(r.second, c.resolved) << "type " << c.type << " " << c.main;
	}
}

TEST_F(param_fixture, descriptors_resolve_through_the_thread)
{
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE_V2;
	file.add_filename("/etc/pass\x01wd");
	m_thread.add_fd(3, file);
	m_evt.m_tinfo = nullptr;
	struct fd_case
	{
		int64_t fd;
		trovi_evt::param_fmt pf;
		const char *resolved;
	};
	const fd_case cases[] = {
	    {-100, trovi_evt::PF_NORMAL, "AT_FDCWD"},
	    {-2, trovi_evt::PF_NORMAL, "ENOENT"},
	    {3, trovi_evt::PF_NORMAL, "<f>/etc/passwd"},
	    {3, trovi_evt::PF_SIMPLE, "<>/etc/passwd"},
	    {9, trovi_evt::PF_NORMAL, ""},
	};
	for(const fd_case &c : cases)
	{
		bind({{"fd", ZEK_PT_FD, ZEK_PF_DEC, zek_param_ref(), 0}}, {bytes_of(c.fd)});
		m_evt.m_tinfo = &m_thread;
		const char *resolved = nullptr;
		EXPECT_EQ(std::string(m_evt.get_param_as_str(0, &resolved, c.pf)),
		          std::to_string(c.fd));
		EXPECT_STREQ(resolved, c.resolved) << c.fd;
	}
	// Without a thread nothing resolves.
	bind({{"fd", ZEK_PT_FD, ZEK_PF_DEC, zek_param_ref(), 0}}, {bytes_of(int64_t{-2})});
	const char *resolved = nullptr;
	m_evt.get_param_as_str(0, &resolved);
	EXPECT_STREQ(resolved, "");

	// A descriptor list is read within its length, whatever its count says;
	// its descriptors print unsigned.
	const std::string list = bytes_of(uint16_t{5}) + bytes_of(int64_t{3}) +
	                         bytes_of(uint16_t{1}) + bytes_of(int64_t{-1}) +
	                         bytes_of(uint16_t{4});
	bind({{"fds", ZEK_PT_FDLIST, ZEK_PF_NA, zek_param_ref(), 0}}, {list});
	m_evt.m_tinfo = &m_thread;
	EXPECT_EQ(std::string(m_evt.get_param_as_str(0, &resolved)),
	          "3:f1 18446744073709551615:?4");
}

TEST_F(param_fixture, paths_resolve_against_the_working_or_the_given_directory)
{
	struct path_case
	{
		uint64_t dirfd_index;
		int64_t dirfd;
		const char *path;
		const char *resolved;
	};
	trovi_fdinfo_t dir;
	dir.m_type = MORV_FD_DIRECTORY;
	dir.add_filename("/srv/data");
	m_thread.add_fd(4, dir);
	const path_case cases[] = {
	    {1, -100, "a.txt", "/home/u/a.txt"},
	    {1, 4, "b/../c.txt", "/srv/data/c.txt"},
	    {1, 4, "/abs/path", ""},
	    {7, 4, "d.txt", "/home/u/d.txt"},
	    {1, 4, "<NA>", ""},
	};
	for(const path_case &c : cases)
	{
		zek_param_ref ref(zek_param_ref::index_tag(), c.dirfd_index);
		bind({{"path", ZEK_PT_FSRELPATH, ZEK_PF_NA, ref, 0},
		      {"dirfd", ZEK_PT_FD, ZEK_PF_DEC, zek_param_ref(), 0}},
		     {std::string(c.path) + '\0', bytes_of(c.dirfd)});
		m_evt.m_tinfo = &m_thread;
		const char *resolved = nullptr;
		EXPECT_EQ(std::string(m_evt.get_param_as_str(0, &resolved)), c.path);
		EXPECT_STREQ(resolved, c.resolved) << c.path;
	}
}

TEST_F(param_fixture, byte_buffers_grow_and_are_cut_only_in_normal_format)
{
	m_inspector.m_max_evt_output_len = 10;
	const std::string hundred(100, 'a');
	auto r = render1(ZEK_PT_BYTEBUF, ZEK_PF_NA, zek_param_ref(), hundred);
	EXPECT_EQ(r.first, "aaaaaaa...");
	EXPECT_EQ(m_evt.m_rendered_buf_len, 10u);
	r = render1(ZEK_PT_BYTEBUF, ZEK_PF_NA, zek_param_ref(), hundred, 0, trovi_evt::PF_HEX);
	EXPECT_GT(r.first.size(), 100u);
	m_inspector.m_max_evt_output_len = 0;
	const std::string big(5000, 'z');
	r = render1(ZEK_PT_BYTEBUF, ZEK_PF_NA, zek_param_ref(), big);
	EXPECT_EQ(r.first, big);
}

TEST_F(param_fixture, lookups_by_name_and_range)
{
	bind({{"res", ZEK_PT_ERRNO, ZEK_PF_DEC, zek_param_ref(), 0},
	      {"size", ZEK_PT_UINT32, ZEK_PF_DEC, zek_param_ref(), 0}},
	     {bytes_of(int64_t{-13}), bytes_of(uint32_t{12})});
	const char *resolved = nullptr;
	EXPECT_STREQ(m_evt.get_param_value_str("size", &resolved), "12");
	EXPECT_EQ(m_evt.get_param_value_str("nosuch", &resolved), nullptr);
	EXPECT_EQ(resolved, nullptr);
	EXPECT_EQ(m_evt.get_param_value_str("res"), "EACCES");
	EXPECT_EQ(m_evt.get_param_value_str("res", false), "-13");
	EXPECT_EQ(m_evt.get_param_value_str(std::string("size")), "12");
	EXPECT_EQ(m_evt.get_param_value_str("nosuch"), "");
	EXPECT_THROW(m_evt.get_param_as_str(m_evt.get_num_params(), &resolved), std::out_of_range);
}

TEST_F(param_fixture, json_values_keep_their_sign)
{
	const char *resolved = nullptr;
	bind({{"u", ZEK_PT_UINT32, ZEK_PF_DEC, zek_param_ref(), 0},
	      {"i", ZEK_PT_INT32, ZEK_PF_DEC, zek_param_ref(), 0},
	      {"fd", ZEK_PT_FD, ZEK_PF_DEC, zek_param_ref(), 0},
	      {"t", ZEK_PT_SOCKTUPLE, ZEK_PF_NA, zek_param_ref(), 0},
	      {"f", ZEK_PT_FLAGS32, ZEK_PF_HEX, zek_param_ref(g_flag_names), 0},
	      {"uid", ZEK_PT_UID, ZEK_PF_DEC, zek_param_ref(), 0},
	      {"a", ZEK_PT_CHARBUFARRAY, ZEK_PF_NA, zek_param_ref(), 0}},
	     {bytes_of(uint32_t{4294967295u}), bytes_of(int32_t{-5}), bytes_of(int64_t{-2}),
	      "\x02" + v4_bytes("1.2.3.4") + bytes_of(uint16_t{5}) + v4_bytes("6.7.8.9") +
	          bytes_of(uint16_t{10}),
	      bytes_of(uint32_t{3}), bytes_of(uint32_t{UINT32_MAX}), std::string("x\0y\0", 4)});
	m_evt.m_tinfo = &m_thread;
	EXPECT_EQ(m_evt.get_param_as_json(0, &resolved).asUInt64(), 4294967295u);
	EXPECT_EQ(m_evt.get_param_as_json(1, &resolved).asInt64(), -5);
	const Json::Value fd = m_evt.get_param_as_json(2, &resolved);
	EXPECT_EQ(fd["num"].asInt64(), -2);
	EXPECT_EQ(fd["error"].asString(), "ENOENT");
	const Json::Value t = m_evt.get_param_as_json(3, &resolved);
	EXPECT_EQ(t["src"]["addr"].asString(), "1.2.3.4");
	EXPECT_EQ(t["dst"]["port"].asUInt(), 10u);
	const Json::Value f = m_evt.get_param_as_json(4, &resolved);
	EXPECT_EQ(f["val"].asUInt(), 3u);
	ASSERT_EQ(f["flags"].size(), 2u);
	EXPECT_EQ(f["flags"][1].asString(), "B");
	EXPECT_EQ(m_evt.get_param_as_json(5, &resolved).asInt(), -1);
	EXPECT_TRUE(m_evt.get_param_as_json(6, &resolved).isNull());
	EXPECT_STREQ(m_evt.m_paramstr_storage.data(), "x,y");
}
} // namespace
