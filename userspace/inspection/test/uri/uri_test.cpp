#include "case_names.h"
#include "trovi_exception.h"
#include "uri/uri.h"

#include <gtest/gtest.h>

namespace
{
struct uri_case
{
	const char *name;
	const char *text;
	const char *scheme;
	const char *user;
	const char *password;
	const char *host;
	int port;
	bool has_port;
	const char *path;
	const char *query;
	const char *hidden;
	const char *shown;
};

void PrintTo(const uri_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "text", c.text, "scheme", c.scheme, "user", c.user, "password",
	                       c.password, "host", c.host, "port", c.port, "has_port", c.has_port,
	                       "path", c.path, "query", c.query, "hidden", c.hidden, "shown",
	                       c.shown);
}

class uri_parse : public ::testing::TestWithParam<uri_case>
{
};

TEST_P(uri_parse, components_and_text_forms)
{
	const uri_case &c = GetParam();
	const uri u(c.text);
	EXPECT_EQ(c.scheme, u.get_scheme());
	EXPECT_EQ(c.user, u.get_user());
	EXPECT_EQ(c.password, u.get_password());
	EXPECT_EQ(c.host, u.get_host());
	EXPECT_EQ(c.port, u.get_port());
	EXPECT_EQ(c.has_port, u.has_port());
	EXPECT_EQ(c.path, u.get_path());
	EXPECT_EQ(c.query, u.get_query());
	EXPECT_EQ(c.hidden, u.to_string(false));
	EXPECT_EQ(c.shown, u.to_string(true));
}

INSTANTIATE_TEST_SUITE_P(
    texts, uri_parse,
    ::testing::Values(uri_case{"every_component", "http://bob:s3cret@SrvA:8080/a/b?x=1#top", "http",
                               "bob", "s3cret", "srva", 8080, true, "/a/b", "x=1",
                               "http://***:***@srva:8080/a/b?x=1",
                               "http://bob:s3cret@srva:8080/a/b?x=1"},
                      uri_case{"https_default_port", "https://SrvA", "https", "", "", "srva", 443,
                               false, "", "", "https://srva", "https://srva"},
                      uri_case{"port_zero", "HTTP://h:0/", "http", "", "", "h", 80, false, "/", "",
                               "http://h/", "http://h/"},
                      uri_case{"file_among_blanks", "  file:///etc/x ", "file", "", "", "", 0,
                               false, "/etc/x", "", "file:///etc/x", "file:///etc/x"},
                      uri_case{"file_upper_case", "FILE:///etc/x", "file", "", "", "", 0, false,
                               "/etc/x", "", "file:///etc/x", "file:///etc/x"},
                      uri_case{"empty_password", "http://u:@h", "http", "u", "", "h", 80, false, "",
                               "", "http://***:***@h", "http://u:@h"},
                      uri_case{"colon_in_password", "http://u:a:b@h", "http", "u", "a:b", "h", 80,
                               false, "", "", "http://***:***@h", "http://u:a:b@h"},
                      uri_case{"path_only", "/api/list", "", "", "", "", 0, false, "/api/list", "",
                               ":///api/list", ":///api/list"},
                      uri_case{"empty", "", "", "", "", "", 0, false, "", "", "://", "://"}),
    tvx_test::case_name());

TEST(uri_errors, invalid_texts)
{
	struct bad_case
	{
		const char *text;
		const char *message;
	} cases[] = {{"http://bob@h", "Invalid credentials format."},
	             {"http://h:99999", "Invalid URI: [http://h:99999]"},
	             {"http:h", "Invalid URI: [http:h]"},
	             {" http://a b ", "Invalid URI: [http://a b]"}};
	for(const bad_case &c : cases)
	{
		try
		{
			uri u(c.text);
			ADD_FAILURE() << c.text;
		}
		catch(const trovi_exception &ex)
		{
			EXPECT_STREQ(c.message, ex.what());
		}
		EXPECT_THROW(uri::check(c.text), trovi_exception);
	}
	EXPECT_NO_THROW(uri::check("http://u:p@h:1/x"));
}

struct mask_case
{
	const char *name;
	const char *text;
	credential_mask mask;
	const char *masked;
};

void PrintTo(const mask_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "text", c.text, "replacement", c.mask.replacement, "keep_user",
	                       c.mask.keep_user, "in_free_text", c.mask.in_free_text, "masked",
	                       c.masked);
}

class uri_mask : public ::testing::TestWithParam<mask_case>
{
};

TEST_P(uri_mask, hides_what_the_mask_says)
{
	const mask_case &c = GetParam();
	EXPECT_EQ(c.masked, uri::mask_credentials(c.text, c.mask)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    texts, uri_mask,
    ::testing::Values(
        // One address, perhaps malformed: everything up to its last "@".
        mask_case{"malformed_host", "http://ops:pw@bad host:8080/x", uri::LOGGED,
                  "http://***:***@bad host:8080/x"},
        mask_case{"slash_in_password", "http://ops:p/w@h:1", uri::LOGGED, "http://***:***@h:1"},
        mask_case{"at_in_password", "http://ops:p@w@h:1/p", uri::LOGGED, "http://***:***@h:1/p"},
        mask_case{"without_scheme", "ops:pw@h", uri::LOGGED, "***:***@h"},
        mask_case{"user_only", "http://opspw@h", uri::LOGGED, "http://***:***@h"},
        mask_case{"scheme_after_the_at", "u:pw@h://x", uri::LOGGED, "***:***@h://x"},
        mask_case{"no_credentials", "http://h/x", uri::LOGGED, "http://h/x"},
        mask_case{"empty", "", uri::LOGGED, ""},
        mask_case{"own_replacement_user_kept", "u:pw@h", credential_mask{"X", true, false},
                  "u:X@h"},
        // Free text: every address, only inside its authority, user kept.
        mask_case{"text_user_and_password", "http://bob:pw1@proxy.local:3128/path", uri::SHOWN,
                  "http://bob:********@proxy.local:3128/path"},
        mask_case{"text_token", "https://tok3n@api.local/x", uri::SHOWN,
                  "https://********@api.local/x"},
        mask_case{"text_ftp", "ftp://u:p@h", uri::SHOWN, "ftp://u:********@h"},
        mask_case{"text_colon_in_password", "http://u:p:q@h", uri::SHOWN, "http://u:********@h"},
        mask_case{"text_at_in_path", "http://plain.local/a@b", uri::SHOWN,
                  "http://plain.local/a@b"},
        mask_case{"text_at_in_query", "http://u:p@h?q=a@b", uri::SHOWN,
                  "http://u:********@h?q=a@b"},
        mask_case{"text_two_addresses", "a http://u:p@h, ftp://v:q@g;x", uri::SHOWN,
                  "a http://u:********@h, ftp://v:********@g;x"},
        mask_case{"text_without_authority", "u:p@h and http:///x@y", uri::SHOWN,
                  "u:p@h and http:///x@y"},
        mask_case{"text_own_replacement_user_hidden", "see http://u:p@h",
                  credential_mask{"#", false, true}, "see http://#@h"}),
    tvx_test::case_name());

TEST(uri_mask_helpers, hidden_form_and_error_text_never_show_credentials)
{
	EXPECT_EQ("http://***:***@h:1/x", uri::hide_credentials("http://u:pw@H:1/x"));
	EXPECT_EQ("http://***:***@a b/x", uri::hide_credentials("http://u:pw@a b/x"));
	EXPECT_EQ("http://a b/x", uri::hide_credentials("http://a b/x"));
	try
	{
		uri u(" http://u:pw@a b ");
		ADD_FAILURE();
	}
	catch(const trovi_exception &ex)
	{
		EXPECT_STREQ("Invalid URI: [http://***:***@a b]", ex.what());
	}
	EXPECT_STREQ("********", uri::MASK_TEXT);
}

TEST(uri_scheme, is_ignores_case_and_ports_are_well_known)
{
	EXPECT_TRUE(uri("HTTP://h").is("Http"));
	EXPECT_FALSE(uri("https://h").is("http"));
	EXPECT_EQ(5061, uri("sips://h").get_port());
	EXPECT_EQ(0, uri("gopher://h").get_port());
}

TEST(uri_parse_record, offsets)
{
	const parsed_uri p = parse_uri("http://u:p@h:81/x?q");
	EXPECT_EQ(0, p.error);
	EXPECT_EQ(0, p.scheme_start);
	EXPECT_EQ(4, p.scheme_end);
	EXPECT_EQ(7, p.user_info_start);
	EXPECT_EQ(10, p.user_info_end);
	EXPECT_EQ(11, p.host_start);
	EXPECT_EQ(12, p.host_end);
	EXPECT_EQ(81, p.port);
	EXPECT_EQ(15, p.path_start);
	EXPECT_EQ(17, p.path_end);
	EXPECT_EQ(18, p.query_start);
	EXPECT_EQ(19, p.query_end);
	EXPECT_EQ(1 | 2 | 4 | 8 | 16 | 64, p.field_set);
	const parsed_uri bad = parse_uri("http://a b");
	EXPECT_EQ(1, bad.error);
	EXPECT_EQ(0, bad.field_set);
}
} // namespace
