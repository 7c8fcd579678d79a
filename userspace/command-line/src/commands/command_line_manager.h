#pragma once

#include "commands/command_line_permissions.h"
#include "thread_safe_container/guarded_cache.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

/**
 * The process-wide registry of operator console commands. Commands live under
 * paths of blank-separated words arranged in folders; a folder is an entry
 * without handler. A handler runs with the registry's mutex held, so one
 * command runs at a time and a handler must not call back into the registry.
 */
class command_line_manager
{
public:
	/** What a response text is; same order as the protocol's content type. */
	enum content_type
	{
		CLI_HTML_TEXT = 0,
		CLI_JSON = 1,
		CLI_YAML = 2,
		CLI_ERROR = 3,
	};

	/** (name, value) pairs in command-line order; a value may be empty. */
	using argument_list = std::vector<std::pair<std::string, std::string>>;
	using command_handler = std::function<std::string(const argument_list &)>;
	using response = std::pair<content_type, std::string>;

	/** One registry entry, a command or a folder. */
	struct command_info
	{
		command_line_permissions permissions;
		command_handler handler;
		std::string short_description;
		std::string long_description;
		command_line_manager::content_type content_type = CLI_HTML_TEXT;
	};

	static command_line_manager *instance();

	command_line_manager() = default;
	command_line_manager(const command_line_manager &) = delete;
	command_line_manager &operator=(const command_line_manager &) = delete;

	/** Registers a folder; an entry already under the path stays. */
	void register_folder(const std::string &path, const std::string &description);

	/**
	 * Registers a command under the path exactly as passed; every leading run
	 * of its words must already be registered, else nothing is registered.
	 */
	void register_command(const std::string &path, const command_info &info);

	/** The dispatcher: "cli show-json" lists the commands, any other line runs one. */
	response handle(const command_line_permissions &permissions,
	                const std::string &command_line) const;

	/** The registry as a JSON tree, without the commands the caller may not run. */
	std::string commands_json(const command_line_permissions &permissions) const;

	/** Splits command and arguments at the first " -" and runs the command. */
	response handle_registered_command(const command_line_permissions &permissions,
	                                   const std::string &command_line) const;

	/**
	 * Parses "-name value" pairs; offset is the text's index in the whole
	 * command line, so error positions refer to the line. Throws
	 * command_line_error on a syntax error.
	 */
	argument_list parse_arguments(const std::string &text, size_t offset) const;

	response lookup_and_run_command(const command_line_permissions &permissions,
	                                const std::string &command,
	                                const argument_list &arguments) const;

	/** Removes every folder and command. */
	void clear();

private:
	thread_safe_container::guarded_cache<std::string, command_info> m_commands;
};
