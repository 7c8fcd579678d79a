#include "commands/command_line_permissions.h"

#include <algorithm>

std::string command_line_permission_to_string(command_line_permission permission)
{
	switch(permission)
	{
	case AGENT_STATUS:
		return "AGENT_STATUS";
	case AGENT_INTERNAL_DIAGNOSTICS:
		return "AGENT_INTERNAL_DIAGNOSTICS";
	case NETWORK_CALLS_TO_REMOTE_PODS:
		return "NETWORK_CALLS_TO_REMOTE_PODS";
	case VIEW_CONFIGURATION:
		return "VIEW_CONFIGURATION";
	case VIEW_SENSITIVE_CONFIGURATION:
		return "VIEW_SENSITIVE_CONFIGURATION";
	}
	return "UNKNOWN";
}

bool command_line_permissions::is_accessable(const command_line_permissions &held) const
{
	// Every required right is needed, not any one of them.
	return std::all_of(begin(), end(),
	                   [&held](command_line_permission required)
	                   { return std::find(held.begin(), held.end(), required) != held.end(); });
}

std::string command_line_permissions::to_string() const
{
	std::string result;
	for(const auto permission : *this)
	{
		if(!result.empty())
		{
			result += "|";
		}
		result += command_line_permission_to_string(permission);
	}
	return result;
}
