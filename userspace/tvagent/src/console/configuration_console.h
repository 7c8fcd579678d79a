#pragma once

#include "commands/command_line_permissions.h"

#include <string>

/**
 * Console commands that show the agent's YAML configuration files with
 * credentials masked and map keys sorted. Each command reads its file anew
 * every time it runs.
 */
namespace configuration_console
{

/**
 * Registers "agent configuration show-<name>-yaml" for one file, only when
 * the file can be opened now; the first such call also registers the
 * "agent" and "agent configuration" folders.
 */
void add(const std::string &name, const std::string &file,
         const command_line_permissions &permissions);

/**
 * The document with the values of every secret-like key (at any depth) and
 * the credentials inside URLs masked, keys sorted at every level, as YAML
 * text; a sentence saying so when the root is not a map or when the document
 * passes the configuration loader's size and alias limits. Lets the YAML
 * library's exception through for text that is not valid YAML.
 */
std::string remove_sensitive_configuration(const std::string &yaml);

/** Makes the next successful add register the folders again (after a registry clear). */
void reset_for_test();

} // namespace configuration_console
