// The executed command lines of the interval: stored per container id (the
// host's under ""), counted per category, and written into the sample or a
// container sorted by time, folded when there are too many. Owned by the
// analyzer core: the command-line parser adds, the flush writes them (and
// hands them to the activity audit) and clears them. Capture thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrixproto
{
class container;
class metrics;
enum command_category : int;
} // namespace tavrixproto

class internal_metrics;
class trovi_executed_command;

class executed_command_lines
{
public:
	/** internal_metrics is the analyzer's link, read at each emission (it may be null). */
	explicit executed_command_lines(const std::shared_ptr<internal_metrics> &internal_metrics);
	~executed_command_lines();

	void add_executed_command(const std::string &container_id,
	                          const trovi_executed_command &cmd);
	void incr_command_lines_category(tavrixproto::command_category category, uint64_t delta);
	/** Writes commands into metrics, or into container when metrics is null: at most 30. */
	void emit_executed_commands(tavrixproto::metrics *metrics,
	                            tavrixproto::container *container,
	                            std::vector<trovi_executed_command> *commands);

	std::unordered_map<std::string, std::vector<trovi_executed_command>> m_executed_commands;
	std::map<tavrixproto::command_category, uint64_t> m_command_categories;

private:
	const std::shared_ptr<internal_metrics> &m_internal_metrics;
};
