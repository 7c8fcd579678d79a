// The command line: usage errors end with 255 before anything is connected.

#include "e2e_fixture.h"

namespace
{
const std::string USAGE =
    "Usage: linkprobe -y\n"
    "   or: linkprobe <-c collector> <-p port> [--proxy proxyserver] [--proxyport proxy port]\n";

class command_line : public e2e::linkprobe_test
{
};
} // namespace

TEST_F(command_line, usage_errors)
{
	struct
	{
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
	    {{"foo"}, "Unrecognized option foo\n"},
	    {{"-foo"}, "Argument error: -foo\n"},
	    {{"-c"}, "Argument error: -c\n"},
	    {{"-c", "127.0.0.1", "--proxyport"}, "Argument error: --proxyport\n"},
	    {{"-p", "0"}, "Argument error: 0\n"},
	    {{"-p", "abc"}, "Argument error: abc\n"},
	    {{"-p", "70000"}, "Argument error: 70000\n"},
	    {{"-p", "-1"}, "Argument error: -1\n"},
	    {{"--port", "12abc"}, "Argument error: 12abc\n"},
	    {{"--proxyport", "65536"}, "Argument error: 65536\n"},
	    {{"-"}, "Argument error: -\n"},
	};
	for(const auto &c : cases)
	{
		const auto result = run(c.args);
		EXPECT_EQ(result.status, 255) << c.err;
		EXPECT_EQ(result.err, c.err);
		EXPECT_EQ(result.out, USAGE) << c.err;
	}
}

TEST_F(command_line, dashes_and_long_names_are_one_option)
{
	tvx_test::test_collector collector;
	const std::string port = std::to_string(collector.port());
	for(const auto &args : std::vector<std::vector<std::string>>{
	        {"-c", "127.0.0.1", "-p", port, "--nossl"},
	        {"---collector", "127.0.0.1", "--p", port, "-nossl"},
	        {"--c", "127.0.0.1", "---port", port, "---nossl"},
	    })
	{
		const auto result = run(args);
		EXPECT_EQ(result.status, 0) << result.out << result.err;
		EXPECT_TRUE(e2e::has_line(result.out, "\tcollector hostname: 127.0.0.1"));
		EXPECT_TRUE(e2e::has_line(result.out, "\tcollector port: " + port));
		EXPECT_TRUE(e2e::has_line(result.out, "\tcollector ssl: false"));
	}
}

TEST_F(command_line, later_options_win_and_secrets_are_redacted)
{
	tvx_test::test_collector collector;
	auto args = plain_to(collector.port());
	args.insert(args.end(), {"-k", "first-key", "-k", "second-key", "--proxyuser", "u",
	                         "--proxypass", "secret-pw", "--proxy", "127.0.0.1"});
	const auto result = run(args);
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tcustomer key: <redacted>"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy password: <redacted>"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy port: 0"));
	EXPECT_EQ((result.out + result.err).find("second-key"), std::string::npos);
	EXPECT_EQ((result.out + result.err).find("secret-pw"), std::string::npos);
	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	EXPECT_EQ(init.customer_id(), "second-key");
	// Without the configuration the machine id stays empty.
	EXPECT_EQ(init.machine_id(), "");
}

TEST_F(command_line, without_a_key_the_line_ends_after_the_label)
{
	tvx_test::test_collector collector;
	const auto result = run(plain_to(collector.port()));
	EXPECT_TRUE(e2e::has_line(result.out, "\tcustomer key: "));
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy password: "));
}
