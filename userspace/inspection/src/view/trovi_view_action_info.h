// One action of a view: a key the user presses and the command line the
// viewer runs for it.
#pragma once

#include <string>

class trovi_view_action_info
{
public:
	trovi_view_action_info() = default;
	trovi_view_action_info(char hotkey, std::string command, std::string description,
	                       bool ask_confirmation, bool wait_finish)
	    : m_hotkey(hotkey), m_command(std::move(command)),
	      m_description(std::move(description)), m_ask_confirmation(ask_confirmation),
	      m_wait_finish(wait_finish)
	{
	}

	char m_hotkey = 0;
	std::string m_command;
	std::string m_description;
	bool m_ask_confirmation = false;
	bool m_wait_finish = true;
};
