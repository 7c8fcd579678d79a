/*
 * Registers console commands that print YAML configuration files with their secrets masked. add
 * tries the file and stores a handler; when the command runs, the handler calls show_file, which
 * reads the file and passes its text to remove_sensitive_configuration. There the text is checked
 * against limits, parsed, masked in place by key and then inside URLs, and emitted with sorted
 * keys. The masking helpers take YAML::Node by value yet change the caller's document, because a
 * node is a handle to shared data. Between calls, only s_register_folders is kept here.
 */
#include "console/configuration_console.h"

#include "commands/command_line_error.h"
#include "commands/command_line_manager.h"
#include "config/secret_key.h"
#include "config/yaml_bounds.h"
#include "files/regular_file.h"
#include "logging/log_sink.h"
#include "uri/uri.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace
{

const log_sink s_log(__FILE__, "");

// Cleared by the first add whose file opens; the folders are registered once.
bool s_register_folders = true;

// s_parse_error and s_unreadable are thrown as command_line_error, while s_not_a_map and
// s_too_costly are returned as the command's ordinary output.
const char *const s_parse_error = "An error occurred when parsing the config file.";
const char *const s_not_a_map =
    "An error occurred when parsing the config file to remove sensitive content.";
const char *const s_unreadable = "The configuration file cannot be read.";
const char *const s_too_costly = "The configuration file is not shown: ";

using key_test = bool (*)(const std::string &);

// Under app_checks every check's whole "conf" is hidden as well.
bool app_check_secret(const std::string &key)
{
	return key == "conf" || secret_key::names_secret(key);
}

// Being noreturn lets show_file end in a call to this without a return statement after it.
[[noreturn]] void throw_command_line_error(const char *message)
{
	if(s_log.is_enabled(Poco::Message::PRIO_ERROR))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Throwing: %s", message);
	}
	throw command_line_error(message);
}

// Only regular files are read: a pipe would block the caller (the console
// handler holds the command registry's lock) and a device may never end.
bool read_whole_file(const std::string &path, std::string &content)
{
	std::string reason;
	return regular_file::read(path, content, reason, yaml_bounds::c_max_text_bytes) ==
	       regular_file::read_status::ok;
}

// Replaces each scalar below the node but keeps the structure, so {a: 1, b: [x, y]} still shows
// the keys a and b and a list of two masked entries. Null values stay null.
void mask_node(YAML::Node node)
{
	switch(node.Type())
	{
	case YAML::NodeType::Scalar:
		// Assigning writes through the handle into the document, so a value reached through
		// several aliases is masked at each of them.
		node = uri::MASK_TEXT;
		node.SetTag("");
		break;
	case YAML::NodeType::Sequence:
		for(auto element : node)
		{
			mask_node(element);
		}
		break;
	case YAML::NodeType::Map:
		for(auto entry : node)
		{
			mask_node(entry.second);
		}
		break;
	default:
		break;
	}
}

// Walks maps and sequences and hands the value of every key that passes the test to mask_node.
// With app_check_secret, [{conf: {port: 1}}] is entered through the sequence, conf matches, and
// port remains as a key with its value masked.
void mask_sensitive_keys(YAML::Node node, key_test secret)
{
	if(node.IsSequence())
	{
		for(auto element : node)
		{
			mask_sensitive_keys(element, secret);
		}
		return;
	}
	if(!node.IsMap())
	{
		return;
	}
	for(auto entry : node)
	{
		YAML::Node value = entry.second;
		// A key that is itself a map or sequence cannot be tested by name, but its value is still
		// searched below.
		if(entry.first.IsScalar() && secret(entry.first.Scalar()))
		{
			mask_node(value);
		}
		else if(value.IsMap() || value.IsSequence())
		{
			mask_sensitive_keys(value, secret);
		}
	}
}

// Catches credentials that sit in a URL under a key whose name gives nothing away. Values are
// examined, keys are not.
void mask_urls(YAML::Node node)
{
	switch(node.Type())
	{
	case YAML::NodeType::Scalar:
	{
		const std::string text = uri::mask_credentials(node.Scalar(), uri::SHOWN);
		// Nodes without credentials are left untouched rather than reassigned.
		if(text != node.Scalar())
		{
			node = text;
		}
		break;
	}
	case YAML::NodeType::Sequence:
		for(auto element : node)
		{
			mask_urls(element);
		}
		break;
	case YAML::NodeType::Map:
		for(auto entry : node)
		{
			mask_urls(entry.second);
		}
		break;
	default:
		break;
	}
}

// Writes the tree recursively, ordering each map by plain string comparison, so "10" comes before
// "9" and "B" before "a".
void emit_sorted(YAML::Emitter &out, const YAML::Node &node)
{
	if(node.IsMap())
	{
		// Sorted through indices: assigning a YAML::Node overwrites the node
		// it refers to, so the nodes themselves must not be moved around.
		std::vector<std::string> keys;
		std::vector<YAML::Node> values;
		for(const auto &entry : node)
		{
			// A map or sequence used as a key cannot be converted and throws a YAML::Exception,
			// which show_file reports as a parse error.
			keys.push_back(entry.first.as<std::string>());
			values.push_back(entry.second);
		}
		std::vector<size_t> order(keys.size());
		for(size_t i = 0; i < order.size(); ++i)
		{
			order[i] = i;
		}
		// Stable, so that equal keys keep the order in which the map yielded them.
		std::stable_sort(order.begin(), order.end(),
		                 [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
		out << YAML::BeginMap;
		for(size_t i : order)
		{
			out << YAML::Key << keys[i] << YAML::Value;
			emit_sorted(out, values[i]);
		}
		out << YAML::EndMap;
	}
	else if(node.IsSequence())
	{
		out << YAML::BeginSeq;
		for(const auto &element : node)
		{
			emit_sorted(out, element);
		}
		out << YAML::EndSeq;
	}
	else
	{
		out << node;
	}
}

std::string show_file(const std::string &path)
{
	std::string content;
	if(!read_whole_file(path, content))
	{
		throw_command_line_error(s_unreadable);
	}
	try
	{
		return configuration_console::remove_sensitive_configuration(content);
	}
	catch(const YAML::Exception &)
	{
		// Covers parsing as well as emitting, since both run inside the call above.
		throw_command_line_error(s_parse_error);
	}
}

} // namespace

namespace configuration_console
{

void add(const std::string &name, const std::string &file,
         const command_line_permissions &permissions)
{
	// A trial read whose content is dropped: a file that cannot be read now gets no command, and
	// the handler reads it again on each run.
	std::string content;
	if(!read_whole_file(file, content))
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Not adding CLI for %s because the file doesn't exist",
			          name.c_str());
		}
		return;
	}

	command_line_manager *manager = command_line_manager::instance();
	if(s_register_folders)
	{
		manager->register_folder(
		    "agent", "Commands to view status and configuration of the Velmor Agent.");
		manager->register_folder("agent configuration",
		                         "Commands to view the configuration of the Velmor Agent.");
		s_register_folders = false;
	}

	command_line_manager::command_info info;
	info.permissions = permissions;
	info.content_type = command_line_manager::CLI_YAML;
	info.short_description = "Show the " + name + " configuration file.";
	info.long_description =
	    info.short_description +
	    "\n\nThe configuration file is read and sensitive data is removed. The "
	    "resultant yaml file is displayed.";
	// The path is captured by value because the handler runs after add has returned, when the
	// reference parameter may no longer be valid.
	info.handler = [file](const command_line_manager::argument_list &)
	{ return show_file(file); };
	manager->register_command("agent configuration show-" + name + "-yaml", info);
}

std::string remove_sensitive_configuration(const std::string &yaml)
{
	// Every alias is expanded on the way out: the loader's limits hold here too.
	const std::string refused = yaml_bounds().check(yaml);
	// Refusal comes before YAML::Load, so a document beyond the limits is never parsed or
	// expanded.
	if(!refused.empty())
	{
		return std::string(s_too_costly) + refused + ".";
	}
	YAML::Node root = YAML::Load(yaml);
	// Also the outcome for empty text, which loads as a null node.
	if(!root.IsMap())
	{
		return s_not_a_map;
	}
	// Looking up through a const reference keeps a missing app_checks key from being added to the
	// map.
	const YAML::Node &lookup = root;
	YAML::Node app_checks = lookup["app_checks"];
	if(app_checks.IsDefined())
	{
		// The wider test applies to this subtree alone; elsewhere "conf" is an ordinary key. The
		// pass over the whole root below then uses the name test only.
		mask_sensitive_keys(app_checks, app_check_secret);
	}
	mask_sensitive_keys(root, secret_key::names_secret);
	mask_urls(root);

	YAML::Emitter out;
	emit_sorted(out, root);
	return out.c_str();
}

void reset_for_test()
{
	s_register_folders = true;
}

} // namespace configuration_console
