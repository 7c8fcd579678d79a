#pragma once

#include <stdexcept>
#include <string>

/**
 * A console command failure the operator is to see; the command manager
 * answers it with "Error: " followed by the message.
 */
class command_line_error : public std::runtime_error
{
public:
	explicit command_line_error(const std::string &message) : std::runtime_error(message) {}
};
