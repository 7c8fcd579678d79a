#include "commands/command_line_error.h"
#include "commands/command_line_manager.h"

#include "captured_log.h"
#include "thread_blocking.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

using args = command_line_manager::argument_list;

namespace
{

struct parse_case
{
	const char *line;
	args expected;
	const char *error;
};

class command_line_manager_test : public ::testing::Test
{
protected:
	command_line_manager::command_info echo_command(command_line_permissions permissions = {})
	{
		command_line_manager::command_info info;
		info.permissions = permissions;
		info.handler = [this](const args &arguments)
		{
			m_seen = arguments;
			return std::string("ran");
		};
		info.short_description = "short";
		info.long_description = "long";
		info.content_type = command_line_manager::CLI_YAML;
		return info;
	}

	command_line_manager m_manager;
	args m_seen;
};

} // namespace

TEST_F(command_line_manager_test, argument_parsing_table)
{
	const parse_case cases[] = {
	    {"cmd -x 1 -y", {{"x", "1"}, {"y", ""}}, nullptr},
	    {"cmd -a=1", {{"a=1", ""}}, nullptr},
	    {"cmd -a  b   -c", {{"a", "b"}, {"c", ""}}, nullptr},
	    {"cmd -a x'y", {{"a", "x'y"}}, nullptr},
	    {"cmd -a -a 2", {{"a", ""}, {"a", "2"}}, nullptr},
	    {"cmd -a\tb", {{"a\tb", ""}}, nullptr},
	    {"cmd -n-m v", {{"n-m", "v"}}, nullptr},
	    {"cmd -", {}, "Argument list should not end with a dash."},
	    {"cmd -a --b", {}, "There should not be a double dash at position 8."},
	    {"cmd - a",
	     {},
	     "There should not be a space between the dash and argument name at position 5."},
	    {"cmd -a 'x", {}, "Quotes aren't supported in argument values at position 7."},
	    {"cmd -a \"x", {}, "Quotes aren't supported in argument values at position 7."},
	    {"cmd -a x y", {}, "Expected dash in argument list at position 9."},
	};
	for(const auto &c : cases)
	{
		const std::string line = c.line;
		const size_t start = line.find(" -");
		ASSERT_NE(std::string::npos, start) << line;
		if(c.error == nullptr)
		{
			EXPECT_EQ(c.expected, m_manager.parse_arguments(line.substr(start), start))
			    << line;
			continue;
		}
		try
		{
			m_manager.parse_arguments(line.substr(start), start);
			ADD_FAILURE() << "no error for " << line;
		}
		catch(const command_line_error &error)
		{
			EXPECT_STREQ(c.error, error.what()) << line;
		}
	}
}

TEST_F(command_line_manager_test, handle_runs_a_command_with_its_arguments)
{
	m_manager.register_folder("agent", "agent folder");
	m_manager.register_command("agent run", echo_command());
	const auto result = m_manager.handle({}, "  agent run   -x 1 -y");
	EXPECT_EQ(command_line_manager::CLI_YAML, result.first);
	EXPECT_EQ("ran", result.second);
	EXPECT_EQ((args{{"x", "1"}, {"y", ""}}), m_seen);
}

TEST_F(command_line_manager_test, folder_answers_its_description_and_ignores_arguments)
{
	m_manager.register_folder("agent", "agent folder");
	m_manager.register_folder("agent configuration", "configuration folder");
	const auto result = m_manager.handle({}, "agent configuration -x 1 -y");
	EXPECT_EQ(command_line_manager::CLI_HTML_TEXT, result.first);
	EXPECT_EQ("configuration folder", result.second);
}

TEST_F(command_line_manager_test, folder_prefers_a_long_description)
{
	command_line_manager::command_info folder;
	folder.short_description = "short";
	folder.long_description = "the long help";
	m_manager.register_command("topic", folder);
	EXPECT_EQ("the long help", m_manager.handle({}, "topic").second);
}

TEST_F(command_line_manager_test, error_replies)
{
	m_manager.register_command("cmd", echo_command());
	struct
	{
		const char *line;
		const char *reply;
	} cases[] = {
	    {"", "Error: Unrecognized command."},
	    {"cmd x", "Error: Unrecognized command."},
	    {"cli show-json ", "Error: Unrecognized command."},
	    {"agent -", "Error: Argument list should not end with a dash."},
	    // Argument errors come before the lookup.
	    {"nosuch -", "Error: Argument list should not end with a dash."},
	    {"cmd -a x y", "Error: Expected dash in argument list at position 9."},
	};
	for(const auto &c : cases)
	{
		const auto result = m_manager.handle({}, c.line);
		EXPECT_EQ(command_line_manager::CLI_ERROR, result.first) << c.line;
		EXPECT_EQ(c.reply, result.second) << c.line;
	}
}

TEST_F(command_line_manager_test, permissions_are_checked_before_running)
{
	m_manager.register_command("view", echo_command({VIEW_CONFIGURATION}));
	m_manager.register_command("both", echo_command({AGENT_STATUS, VIEW_CONFIGURATION}));
	m_manager.register_command("open", echo_command());

	auto refused = m_manager.handle({}, "view");
	EXPECT_EQ(command_line_manager::CLI_ERROR, refused.first);
	EXPECT_EQ("Error: Inaccessable command. Check with your admin to get VIEW_CONFIGURATION "
	          "permissions.",
	          refused.second);
	EXPECT_EQ("ran", m_manager.handle({AGENT_STATUS, VIEW_CONFIGURATION}, "view").second);

	refused = m_manager.handle({VIEW_CONFIGURATION}, "both");
	EXPECT_EQ("Error: Inaccessable command. Check with your admin to get "
	          "AGENT_STATUS|VIEW_CONFIGURATION "
	          "permissions.",
	          refused.second);
	EXPECT_EQ("ran", m_manager.handle({}, "open").second);
}

TEST_F(command_line_manager_test, handler_errors_become_error_replies)
{
	command_line_manager::command_info failing;
	failing.handler = [](const args &) -> std::string
	{ throw command_line_error("broken file"); };
	m_manager.register_command("fail", failing);
	const auto result = m_manager.handle({}, "fail");
	EXPECT_EQ(command_line_manager::CLI_ERROR, result.first);
	EXPECT_EQ("Error: broken file", result.second);

	command_line_manager::command_info crashing;
	crashing.handler = [](const args &) -> std::string { throw std::logic_error("bug"); };
	m_manager.register_command("crash", crashing);
	EXPECT_THROW(m_manager.handle({}, "crash"), std::logic_error);
	// The registry's lock was released by the unwinding.
	EXPECT_EQ("Error: broken file", m_manager.handle({}, "fail").second);
}

TEST_F(command_line_manager_test, registration_needs_every_parent_and_keeps_the_first_entry)
{
	m_manager.register_folder("a", "folder a");
	m_manager.register_command("a b c", echo_command());
	EXPECT_EQ("Error: Unrecognized command.", m_manager.handle({}, "a b c").second);

	m_manager.register_command("a b", echo_command());
	m_manager.register_command("a b c", echo_command());
	EXPECT_EQ("ran", m_manager.handle({}, "a b c").second);

	command_line_manager::command_info other = echo_command({VIEW_SENSITIVE_CONFIGURATION});
	other.handler = [](const args &) { return std::string("second"); };
	m_manager.register_command("a b c", other);
	EXPECT_EQ("ran", m_manager.handle({}, "a b c").second);

	m_manager.register_folder("a", "replaced?");
	EXPECT_EQ("folder a", m_manager.handle({}, "a").second);

	// A one-word command needs no folder.
	m_manager.register_command("solo", echo_command());
	EXPECT_EQ("ran", m_manager.handle({}, "solo").second);
}

TEST_F(command_line_manager_test, empty_registry_lists_null_commands)
{
	const auto result = m_manager.handle({}, "cli show-json");
	EXPECT_EQ(command_line_manager::CLI_JSON, result.first);
	Json::Value listing;
	ASSERT_TRUE(Json::Reader().parse(result.second, listing));
	EXPECT_EQ(std::vector<std::string>{"commands"}, listing.getMemberNames());
	EXPECT_TRUE(listing["commands"].isNull());
	EXPECT_EQ('\n', result.second.back());
}

TEST_F(command_line_manager_test, listing_keeps_folders_and_drops_what_the_caller_cannot_run)
{
	m_manager.register_folder("agent", "Agent folder.");
	m_manager.register_folder("agent configuration", "Configuration folder.");
	command_line_manager::command_info show = echo_command({VIEW_CONFIGURATION});
	show.short_description = "Show it.";
	show.long_description = "Show it.\n\nLonger.";
	m_manager.register_command("agent configuration show-default-yaml", show);
	command_line_manager::command_info hidden = echo_command({VIEW_SENSITIVE_CONFIGURATION});
	m_manager.register_command("agent configuration secret", hidden);

	Json::Value listing;
	Json::Reader reader;
	ASSERT_TRUE(
	    reader.parse(m_manager.handle({VIEW_CONFIGURATION}, "cli show-json").second, listing));
	const Json::Value &agent = listing["commands"]["agent"];
	EXPECT_EQ("Agent folder.", agent["short_description"].asString());
	EXPECT_FALSE(agent.isMember("long_description"));
	const Json::Value &configuration = agent["subs"]["configuration"];
	EXPECT_EQ("Configuration folder.", configuration["short_description"].asString());
	const Json::Value &subs = configuration["subs"];
	EXPECT_EQ(std::vector<std::string>{"show-default-yaml"}, subs.getMemberNames());
	EXPECT_EQ("Show it.", subs["show-default-yaml"]["short_description"].asString());
	EXPECT_EQ("Show it.\n\nLonger.", subs["show-default-yaml"]["long_description"].asString());
	EXPECT_FALSE(subs["show-default-yaml"].isMember("subs"));

	Json::Value anonymous;
	ASSERT_TRUE(reader.parse(m_manager.commands_json({}), anonymous));
	EXPECT_FALSE(anonymous["commands"]["agent"]["subs"]["configuration"].isMember("subs"));
	EXPECT_EQ("Configuration folder.",
	          anonymous["commands"]["agent"]["subs"]["configuration"]["short_description"]
	              .asString());
}

TEST_F(command_line_manager_test, clear_removes_everything)
{
	m_manager.register_command("cmd", echo_command());
	m_manager.clear();
	EXPECT_EQ("Error: Unrecognized command.", m_manager.handle({}, "cmd").second);
}

TEST(command_line_manager_instance, is_one_object)
{
	EXPECT_NE(nullptr, command_line_manager::instance());
	EXPECT_EQ(command_line_manager::instance(), command_line_manager::instance());
}

TEST_F(command_line_manager_test, logs_registrations_lines_and_cut_responses)
{
	captured_log log;
	m_manager.register_folder("a", "folder a");
	m_manager.register_command("a b c", echo_command());
	EXPECT_EQ(Poco::Message::PRIO_WARNING,
	          log.priority_of(
	              "Directory is not registered a b. All commands beloging to the directory are "
	              "not registered."));
	EXPECT_TRUE(log.contains("Register command a b c"));

	command_line_manager::command_info twenty;
	twenty.handler = [](const args &) { return std::string("12345678901234567890"); };
	m_manager.register_command("twenty", twenty);
	command_line_manager::command_info longer;
	longer.handler = [](const args &) { return std::string("123456789012345678901"); };
	m_manager.register_command("longer", longer);

	m_manager.handle({}, "twenty -x");
	EXPECT_EQ(Poco::Message::PRIO_INFORMATION,
	          log.priority_of("\"twenty -x\" : \"12345678901234567890\""));
	m_manager.handle({}, "longer");
	EXPECT_TRUE(log.contains("\"longer\" : \"12345678901234567890...\""));
	EXPECT_FALSE(log.contains("123456789012345678901"));

	m_manager.handle({}, "nosuch");
	EXPECT_EQ(Poco::Message::PRIO_ERROR, log.priority_of("Throwing: Unrecognized command."));

	// The listing itself is not logged.
	log.clear();
	m_manager.handle({}, "cli show-json");
	EXPECT_FALSE(log.contains("cli show-json"));
}

TEST_F(command_line_manager_test, one_command_runs_at_a_time)
{
	std::promise<void> entered;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	command_line_manager::command_info slow;
	slow.handler = [&entered, released](const args &)
	{
		entered.set_value();
		released.wait();
		return std::string("slow");
	};
	m_manager.register_command("slow", slow);
	m_manager.register_command("fast", echo_command());

	std::thread first([this] { EXPECT_EQ("slow", m_manager.handle({}, "slow").second); });
	entered.get_future().wait();
	std::atomic<bool> fast_done{false};
	tvx_test::blocking_probe probe;
	std::thread second(
	    [&]
	    {
		    probe.arrive();
		    EXPECT_EQ("ran", m_manager.handle({}, "fast").second);
		    fast_done = true;
	    });
	probe.wait_until_blocked();
	EXPECT_FALSE(fast_done.load())
	    << "the second command ran while the first held the registry";
	release.set_value();
	first.join();
	second.join();
	EXPECT_TRUE(fast_done.load());
}
