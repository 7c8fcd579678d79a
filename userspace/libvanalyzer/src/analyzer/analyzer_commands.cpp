#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::add_executed_command(const std::string &container_id,
                                          const trovi_executed_command &cmd)
{
	m_executed_commands[container_id].push_back(cmd);
}

void trovi_analyzer::incr_command_lines_category(tavrixproto::command_category, uint64_t) {}

void trovi_analyzer::emit_executed_commands(tavrixproto::metrics *, tavrixproto::container *,
                                            std::vector<trovi_executed_command> *)
{
}
