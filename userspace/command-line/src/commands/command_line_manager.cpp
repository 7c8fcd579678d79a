/*
 * Keeps a registry of console commands under blank-separated paths and answers typed command lines
 * with a content type and a text. A line is cut at its first blank followed by a dash: the left
 * part is the registry key, the right part becomes name and value pairs for the handler. Parsing,
 * lookup and handlers report failure by throwing command_line_error, which is turned into an error
 * response in one place. Parent folders must be registered before the commands below them. One
 * built-in command bypasses the registry lookup and lists as JSON what the caller's permissions
 * reach.
 */
#include "commands/command_line_manager.h"

#include "commands/command_line_error.h"
#include "logging/log_sink.h"
#include "string_utils/string_utils.h"

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <sstream>

namespace
{

const log_sink s_log(__FILE__, "");

const char *const s_list_command = "cli show-json";
const size_t s_logged_response_length = 20;

[[noreturn]] void throw_command_line_error(const std::string &message)
{
	if(s_log.is_enabled(Poco::Message::PRIO_ERROR))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Throwing: %s", message.c_str());
	}
	throw command_line_error(message);
}

// The format must hold exactly one %zu and no other conversion; snprintf cuts a message longer
// than 127 characters.
[[noreturn]] void throw_at_position(const char *format, size_t position)
{
	char message[128];
	snprintf(message, sizeof(message), format, position);
	throw_command_line_error(message);
}

// Returns text.size() when nothing but blanks is left, so callers test for the end before they
// index. A tab counts as part of a word.
size_t skip_blanks(const std::string &text, size_t i)
{
	while(i < text.size() && text[i] == ' ')
	{
		++i;
	}
	return i;
}

size_t end_of_word(const std::string &text, size_t i)
{
	const size_t blank = text.find(' ', i);
	return blank == std::string::npos ? text.size() : blank;
}

// Yields at least one word, even for an empty path, so the caller may use front() unchecked. Two
// blanks in a row give an empty word between them.
std::vector<std::string> split_at_blanks(const std::string &path)
{
	std::vector<std::string> words;
	size_t start = 0;
	while(true)
	{
		const size_t blank = path.find(' ', start);
		if(blank == std::string::npos)
		{
			words.push_back(path.substr(start));
			return words;
		}
		words.push_back(path.substr(start, blank - start));
		start = blank + 1;
	}
}

} // namespace

command_line_manager *command_line_manager::instance()
{
	static std::unique_ptr<command_line_manager> s_instance(new command_line_manager());
	return s_instance.get();
}

// A folder is an entry without a handler, so running its path answers with its description. Its
// own parents are not checked here.
void command_line_manager::register_folder(const std::string &path, const std::string &description)
{
	command_info folder;
	folder.short_description = description;
	m_commands.insert(path, folder);
}

void command_line_manager::register_command(const std::string &path, const command_info &info)
{
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Register command %s",
		          path.c_str());
	}

	std::istringstream words(path);
	std::string word;
	std::string prefix;
	while(words >> word)
	{
		if(!prefix.empty())
		{
			// For "a b c" this looks up "a" and then "a b"; the full path is not required to
			// exist. The handle is a temporary that ends with the condition, so it is gone before
			// the insert below.
			if(!m_commands.read_handle(prefix))
			{
				if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
				{
					s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
					          "Directory is not registered %s. All commands "
					          "beloging to the "
					          "directory are not registered.",
					          prefix.c_str());
				}
				return;
			}
			prefix += " ";
		}
		prefix += word;
	}
	m_commands.insert(path, info);
}

command_line_manager::response
command_line_manager::handle(const command_line_permissions &permissions,
                             const std::string &command_line) const
{
	// Compared with the whole line before any trimming, so an extra blank sends it to the registry
	// instead. This answer is not logged.
	if(command_line == s_list_command)
	{
		return response(CLI_JSON, commands_json(permissions));
	}

	response result = handle_registered_command(permissions, command_line);
	std::string logged = result.second;
	// Shortens the logged copy alone: a response of 25 characters is logged as its first 20 and
	// "...", while the caller gets all 25.
	if(logged.size() > s_logged_response_length)
	{
		logged = logged.substr(0, s_logged_response_length) + "...";
	}
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "\"%s\" : \"%s\"",
		          command_line.c_str(), logged.c_str());
	}
	return result;
}

command_line_manager::response
command_line_manager::handle_registered_command(const command_line_permissions &permissions,
                                                const std::string &command_line) const
{
	// The handler runs inside this try too, so it can report a failure by throwing
	// command_line_error. Other exception types pass on to the caller of handle.
	try
	{
		// The blank is part of the match, so a dash inside a word, as in "show-json", does not
		// start the arguments.
		const size_t arguments_start = command_line.find(" -");
		argument_list arguments;
		std::string command;
		if(arguments_start == std::string::npos)
		{
			command = command_line;
		}
		else
		{
			command = command_line.substr(0, arguments_start);
			// The text keeps its leading blank, and its start is passed along so that error
			// positions count from zero in the full command line.
			arguments =
			    parse_arguments(command_line.substr(arguments_start), arguments_start);
		}
		string_utils::trim(command);
		return lookup_and_run_command(permissions, command, arguments);
	}
	catch(const command_line_error &error)
	{
		return response(CLI_ERROR, std::string("Error: ") + error.what());
	}
}

command_line_manager::argument_list command_line_manager::parse_arguments(const std::string &text,
                                                                          size_t offset) const
{
	// Only the blank separates; a value holds no blank and cannot begin with
	// a dash or a quote.
	argument_list arguments;
	// For "proc list -n 5 -v" the text is " -n 5 -v" with offset 9, and the result is ("n", "5"),
	// ("v", ""). With "-n 5 6" instead, the 6 stands where a dash is due and is reported at
	// position 15.
	size_t i = skip_blanks(text, 0);
	while(i < text.size())
	{
		if(text[i] != '-')
		{
			throw_at_position("Expected dash in argument list at position %zu.",
			                  offset + i);
		}
		// Must come before the checks below, which read the character after the dash.
		if(i + 1 == text.size())
		{
			throw_command_line_error("Argument list should not end with a dash.");
		}
		if(text[i + 1] == ' ')
		{
			throw_at_position("There should not be a space between the dash and "
			                  "argument name at position %zu.",
			                  offset + i + 1);
		}
		if(text[i + 1] == '-')
		{
			throw_at_position("There should not be a double dash at position %zu.",
			                  offset + i + 1);
		}

		const size_t name_end = end_of_word(text, i + 1);
		std::string name = text.substr(i + 1, name_end - i - 1);
		i = skip_blanks(text, name_end);
		// A dash here starts the next argument, so "-n -5" gives two names with empty values, not
		// a negative number.
		if(i == text.size() || text[i] == '-')
		{
			arguments.emplace_back(std::move(name), std::string());
			continue;
		}
		if(text[i] == '"' || text[i] == '\'')
		{
			throw_at_position(
			    "Quotes aren't supported in argument values at position %zu.",
			    offset + i);
		}
		const size_t value_end = end_of_word(text, i);
		arguments.emplace_back(std::move(name), text.substr(i, value_end - i));
		i = skip_blanks(text, value_end);
	}
	return arguments;
}

command_line_manager::response
command_line_manager::lookup_and_run_command(const command_line_permissions &permissions,
                                             const std::string &command,
                                             const argument_list &arguments) const
{
	// The handle keeps the registry locked while the handler runs: one
	// command at a time.
	const auto entry = m_commands.read_handle(command);
	if(!entry)
	{
		throw_command_line_error("Unrecognized command.");
	}
	if(!entry->permissions.is_accessable(permissions))
	{
		throw_command_line_error("Inaccessable command. Check with your admin to get " +
		                         entry->permissions.to_string() + " permissions.");
	}
	// Entries without a handler, such as folders, answer with their help text, the long
	// description if there is one.
	if(entry->handler)
	{
		return response(entry->content_type, entry->handler(arguments));
	}
	return response(CLI_HTML_TEXT, entry->long_description.empty() ? entry->short_description
	                                                               : entry->long_description);
}

std::string command_line_manager::commands_json(const command_line_permissions &permissions) const
{
	Json::Value root;
	Json::Value &commands = root["commands"];
	// The path "proc list" lands at commands.proc.subs.list. Indexing creates missing nodes, so
	// the visiting order does not matter, and a folder closed to the caller still appears, without
	// descriptions, when a command below it is accessible.
	m_commands.visit(
	    [&](const std::pair<const std::string, command_info> &entry)
	    {
		    const command_info &info = entry.second;
		    if(!info.permissions.is_accessable(permissions))
		    {
			    return;
		    }
		    const std::vector<std::string> words = split_at_blanks(entry.first);
		    Json::Value *node = &commands[words.front()];
		    for(size_t i = 1; i < words.size(); ++i)
		    {
			    node = &(*node)["subs"][words[i]];
		    }
		    if(!info.short_description.empty())
		    {
			    (*node)["short_description"] = info.short_description;
		    }
		    if(!info.long_description.empty())
		    {
			    (*node)["long_description"] = info.long_description;
		    }
	    });
	return root.toStyledString();
}

void command_line_manager::clear()
{
	m_commands.clear();
}
