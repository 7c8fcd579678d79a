// The executed command lines of the interval: stored per container id,
// counted per category, and written sorted by time, folded when there are
// too many, at most 30 per list.
#include "commands/executed_command_lines.h"

#include "internal_metrics/internal_metrics.h"
#include "records/trovi_executed_command.h"
#include "tavrix.pb.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

bool executed_command_cmp(const trovi_executed_command &a, const trovi_executed_command &b)
{
	return a.m_ts < b.m_ts;
}

namespace
{
constexpr size_t c_max_commands = 30;

size_t unmerged(const std::vector<trovi_executed_command> &commands)
{
	return static_cast<size_t>(
	    std::count_if(commands.begin(), commands.end(),
	                  [](const trovi_executed_command &command)
	                  { return (command.m_flags & trovi_executed_command::CMD_MERGED) == 0; }));
}

void to_protobuf(const trovi_executed_command &command, tavrixproto::command_details *details)
{
	details->set_timestamp(command.m_ts);
	details->set_count(command.m_count);
	details->set_cmdline((command.m_flags & trovi_executed_command::CMD_REPORT_EXE) != 0
	                         ? command.m_exe
	                         : command.m_cmdline);
	details->set_comm(command.m_comm);
	details->set_pid(command.m_pid);
	details->set_ppid(command.m_ppid);
	details->set_uid(command.m_uid);
	details->set_cwd(command.m_cwd);
	details->set_login_shell_id(command.m_shell_id);
	details->set_login_shell_distance(command.m_login_shell_distance);
	details->set_tty(command.m_tty);
	details->set_category(command.m_category);
}
} // namespace

executed_command_lines::executed_command_lines(
    const std::shared_ptr<internal_metrics> &internal_metrics)
    : m_internal_metrics(internal_metrics)
{
}

executed_command_lines::~executed_command_lines() = default;

void executed_command_lines::add_executed_command(const std::string &container_id,
                                                  const trovi_executed_command &cmd)
{
	m_executed_commands[container_id].push_back(cmd);
}

void executed_command_lines::incr_command_lines_category(tavrixproto::command_category category,
                                                         uint64_t delta)
{
	m_command_categories[category] += delta;
}

void executed_command_lines::emit_executed_commands(tavrixproto::metrics *metrics,
                                                    tavrixproto::container *container,
                                                    std::vector<trovi_executed_command> *commands)
{
	if(commands->empty())
	{
		return;
	}
	std::sort(commands->begin(), commands->end(), executed_command_cmp);
	if(m_internal_metrics != nullptr)
	{
		// Every call sets it: the last list of the flush gives the count.
		m_internal_metrics->set_counter("tvagent.analyzer.n_command_lines",
		                                static_cast<int64_t>(commands->size()));
	}
	if(unmerged(*commands) > c_max_commands)
	{
		// Repeats of one command line fold into its first run.
		std::map<std::string, trovi_executed_command *> by_cmdline;
		for(auto &command : *commands)
		{
			auto found = by_cmdline.emplace(command.m_cmdline, &command);
			if(!found.second)
			{
				++found.first->second->m_count;
				command.m_flags |= trovi_executed_command::CMD_MERGED;
			}
		}
	}
	if(unmerged(*commands) > c_max_commands)
	{
		// Still too many: one record per executable, reported by it.
		std::map<std::string, trovi_executed_command *> by_exe;
		for(auto &command : *commands)
		{
			if((command.m_flags & trovi_executed_command::CMD_MERGED) != 0)
			{
				continue;
			}
			auto found = by_exe.emplace(command.m_exe, &command);
			if(found.second)
			{
				command.m_flags |= trovi_executed_command::CMD_REPORT_EXE;
			}
			else
			{
				found.first->second->m_count += command.m_count;
				command.m_flags |= trovi_executed_command::CMD_MERGED;
			}
		}
	}
	size_t written = 0;
	for(const auto &command : *commands)
	{
		if(written == c_max_commands)
		{
			break;
		}
		if((command.m_flags & trovi_executed_command::CMD_MERGED) != 0)
		{
			continue;
		}
		to_protobuf(command, metrics != nullptr ? metrics->add_commands()
		                                        : container->add_commands());
		++written;
	}
}
