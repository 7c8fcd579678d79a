#pragma once

#include <string>

/**
 * Asks an interpreter for its version without a shell: the configured path
 * may come from a pushed file, so it is run as argv[0] with "--version -d",
 * its standard output and error on one pipe, under a time-out. Its clock,
 * waits and child process go through the agent system-call table.
 */
namespace python_version
{
/** The first output line (at most 255 characters); false when none arrives in time. */
bool first_output_line(const std::string &binary, std::string &line, int timeout_ms = 5000);
} // namespace python_version
