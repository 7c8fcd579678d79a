#include "analyzer/trovi_analyzer.h"
#include "commands/executed_command_lines.h"
#include "records/trovi_executed_command.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
trovi_executed_command command(uint64_t ts, const std::string &exe, const std::string &cmdline)
{
	trovi_executed_command c;
	c.m_ts = ts;
	c.m_exe = exe;
	c.m_cmdline = cmdline;
	c.m_comm = exe;
	c.m_pid = ts;
	return c;
}

class executed_commands : public ::testing::Test
{
protected:
	tavrixproto::container emit(std::vector<trovi_executed_command> &commands)
	{
		tavrixproto::container container;
		m_analyzer.commands().emit_executed_commands(nullptr, &container, &commands);
		return container;
	}

	trovi_analyzer m_analyzer{nullptr};
};
} // namespace

TEST_F(executed_commands, thirty_distinct_are_written_by_time)
{
	std::vector<trovi_executed_command> commands;
	for(int i = 30; i > 0; --i)
	{
		commands.push_back(
		    command(i, "/bin/e" + std::to_string(i), "e" + std::to_string(i)));
	}
	const auto container = emit(commands);
	ASSERT_EQ(30, container.commands_size());
	for(int i = 0; i < 30; ++i)
	{
		EXPECT_EQ(static_cast<uint64_t>(i + 1), container.commands(i).timestamp());
		EXPECT_EQ("e" + std::to_string(i + 1), container.commands(i).cmdline());
		EXPECT_EQ(1u, container.commands(i).count());
	}
}

TEST_F(executed_commands, a_repeated_line_folds_into_its_first_run)
{
	std::vector<trovi_executed_command> commands;
	for(int i = 0; i < 30; ++i)
	{
		commands.push_back(
		    command(i + 1, "/bin/e" + std::to_string(i), "e" + std::to_string(i)));
	}
	commands.push_back(command(100, "/bin/e3", "e3"));
	const auto container = emit(commands);
	ASSERT_EQ(30, container.commands_size());
	EXPECT_EQ("e3", container.commands(3).cmdline());
	EXPECT_EQ(2u, container.commands(3).count());
	EXPECT_EQ(4u, container.commands(3).timestamp());
}

TEST_F(executed_commands, too_many_programs_report_the_oldest_by_executable)
{
	struct
	{
		int commands;
		int executables;
		int written;
	} cases[] = {{100, 100, 30}, {40, 5, 5}};
	for(const auto &c : cases)
	{
		std::vector<trovi_executed_command> commands;
		for(int i = 0; i < c.commands; ++i)
		{
			commands.push_back(command(i + 1,
			                           "/bin/x" + std::to_string(i % c.executables),
			                           "x" + std::to_string(i) + " --arg"));
		}
		const auto container = emit(commands);
		ASSERT_EQ(c.written, container.commands_size()) << c.commands;
		uint32_t total = 0;
		for(int i = 0; i < container.commands_size(); ++i)
		{
			EXPECT_EQ("/bin/x" + std::to_string(i), container.commands(i).cmdline());
			EXPECT_EQ(static_cast<uint64_t>(i + 1), container.commands(i).timestamp());
			total += container.commands(i).count();
		}
		EXPECT_EQ(static_cast<uint32_t>(c.commands == 40 ? 40 : 30), total);
	}
}

TEST_F(executed_commands, host_lists_go_into_the_sample)
{
	std::vector<trovi_executed_command> commands = {command(5, "/bin/ls", "ls -l")};
	m_analyzer.commands().add_executed_command("", commands.front());
	tavrixproto::metrics sample;
	m_analyzer.commands().emit_executed_commands(&sample, nullptr, &commands);
	ASSERT_EQ(1, sample.commands_size());
	EXPECT_EQ("ls -l", sample.commands(0).cmdline());

	std::vector<trovi_executed_command> none;
	m_analyzer.commands().emit_executed_commands(&sample, nullptr, &none);
	EXPECT_EQ(1, sample.commands_size());
}
