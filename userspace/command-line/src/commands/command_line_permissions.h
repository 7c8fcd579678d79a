#pragma once

#include <initializer_list>
#include <string>
#include <vector>

/**
 * A right an operator's request must carry to run a console command. The
 * underlying type is fixed so that any number a request carries is a valid
 * value (and names as "UNKNOWN"), not undefined behaviour.
 */
enum command_line_permission : int
{
	AGENT_STATUS = 0,
	AGENT_INTERNAL_DIAGNOSTICS = 1,
	NETWORK_CALLS_TO_REMOTE_PODS = 2,
	VIEW_CONFIGURATION = 3,
	VIEW_SENSITIVE_CONFIGURATION = 4,
};

/** The permission's name, or "UNKNOWN" for a value outside the enumeration. */
std::string command_line_permission_to_string(command_line_permission permission);

/**
 * An ordered list of rights: what a command requires, or what a caller holds.
 * Order matters only for to_string; duplicates are harmless.
 */
class command_line_permissions : public std::vector<command_line_permission>
{
public:
	using std::vector<command_line_permission>::vector;

	/**
	 * Called on a command's required rights with the caller's rights: true
	 * when nothing is required or every required right is held.
	 */
	bool is_accessable(const command_line_permissions &held) const;

	/** The names in list order joined with "|". */
	std::string to_string() const;
};
