#pragma once
// The connection tester's command line.

#include "linkprobe_settings.h"

#include <ostream>
#include <string>

enum class options_result
{
	ok,
	usage_error,
};

// Fills the settings from the arguments; on an error writes its line to err
// and the usage text to out.
options_result parse_command_line(int argc, const char *const *argv, linkprobe_settings &settings,
                                  std::ostream &out, std::ostream &err);

// True when the agent configuration must be read: asked for, or no
// connection option given at all.
bool needs_configuration(const linkprobe_settings &settings);

void print_usage(std::ostream &out);

// A port from 1 to 65535 written as decimal digits only.
bool parse_port(const std::string &text, uint16_t &port);
