#include "commands/command_line_permissions.h"

#include <gtest/gtest.h>

TEST(command_line_permissions, names)
{
	struct
	{
		int value;
		const char *name;
	} cases[] = {
	    {0, "AGENT_STATUS"},
	    {1, "AGENT_INTERNAL_DIAGNOSTICS"},
	    {2, "NETWORK_CALLS_TO_REMOTE_PODS"},
	    {3, "VIEW_CONFIGURATION"},
	    {4, "VIEW_SENSITIVE_CONFIGURATION"},
	    {5, "UNKNOWN"},
	    {-1, "UNKNOWN"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.name, command_line_permission_to_string(
		                      static_cast<command_line_permission>(c.value)));
	}
}

TEST(command_line_permissions, to_string_joins_in_list_order)
{
	EXPECT_EQ("VIEW_CONFIGURATION|AGENT_STATUS",
	          (command_line_permissions{VIEW_CONFIGURATION, AGENT_STATUS}.to_string()));
	EXPECT_EQ("", command_line_permissions{}.to_string());
}

TEST(command_line_permissions, every_required_right_is_needed)
{
	struct
	{
		command_line_permissions required;
		command_line_permissions held;
		bool accessible;
	} cases[] = {
	    {{}, {}, true},
	    {{}, {AGENT_STATUS}, true},
	    {{VIEW_CONFIGURATION}, {}, false},
	    {{VIEW_CONFIGURATION}, {AGENT_STATUS, VIEW_CONFIGURATION}, true},
	    {{AGENT_STATUS, VIEW_CONFIGURATION}, {VIEW_CONFIGURATION}, false},
	    {{AGENT_STATUS, VIEW_CONFIGURATION}, {VIEW_CONFIGURATION, AGENT_STATUS}, true},
	    {{VIEW_CONFIGURATION, VIEW_CONFIGURATION}, {VIEW_CONFIGURATION}, true},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.accessible, c.required.is_accessable(c.held))
		    << c.required.to_string() << " held " << c.held.to_string();
	}
}
