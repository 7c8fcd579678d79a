#include "commands/command_line_error.h"
#include "commands/command_line_manager.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

// Command lines arrive from the backend: random lines over the characters
// that matter to the parser must never crash it, and whatever it accepts
// must parse back to the same arguments.
namespace
{

std::string random_line(std::mt19937 &random)
{
	static const char alphabet[] = {' ', ' ',  ' ', '-',  '-', 'a',  'b',
	                                '=', '\'', '"', '\t', 'x', '\0', '\xff'};
	std::uniform_int_distribution<size_t> length(0, 24);
	std::uniform_int_distribution<size_t> pick(0, sizeof(alphabet) - 1);
	std::string line = "cmd";
	const size_t n = length(random);
	for(size_t i = 0; i < n; ++i)
	{
		line += alphabet[pick(random)];
	}
	return line;
}

std::string render(const command_line_manager::argument_list &arguments)
{
	std::string text;
	for(const auto &argument : arguments)
	{
		text += " -" + argument.first;
		if(!argument.second.empty())
		{
			text += " " + argument.second;
		}
	}
	return text;
}

} // namespace

TEST(command_line_fuzz, random_lines_parse_or_fail_cleanly)
{
	command_line_manager manager;
	command_line_manager::command_info info;
	info.handler = [](const command_line_manager::argument_list &)
	{ return std::string("ok"); };
	manager.register_command("cmd", info);

	std::mt19937 random(12345);
	size_t accepted = 0;
	for(int i = 0; i < 20000; ++i)
	{
		const std::string line = random_line(random);
		const auto reply = manager.handle({}, line);
		ASSERT_TRUE(reply.first == command_line_manager::CLI_HTML_TEXT ||
		            reply.first == command_line_manager::CLI_ERROR);

		const size_t start = line.find(" -");
		if(start == std::string::npos)
		{
			continue;
		}
		command_line_manager::argument_list arguments;
		try
		{
			arguments = manager.parse_arguments(line.substr(start), start);
		}
		catch(const command_line_error &)
		{
			continue;
		}
		++accepted;
		for(const auto &argument : arguments)
		{
			ASSERT_FALSE(argument.first.empty()) << line;
			ASSERT_EQ(std::string::npos, argument.first.find(' ')) << line;
			ASSERT_EQ(std::string::npos, argument.second.find(' ')) << line;
			if(!argument.second.empty())
			{
				ASSERT_NE('-', argument.second.front()) << line;
			}
		}
		ASSERT_EQ(arguments, manager.parse_arguments(render(arguments), 0)) << line;
	}
	EXPECT_GT(accepted, 100u);
}
