/*
 * Turns a JSON document into one log line, masking the values that may be secret.
 * masked_document_text hands the root to a masked_writer, which walks the tree recursively and
 * appends to one string. Each object member gets a place from its name and type, and that place
 * decides how its value is written. The walk stops once the string is longer than the limit; take
 * then cuts and escapes it. A writer serves one document, since its text is never reset.
 */
#include "utils/runtime_document_text.h"

#include "utils/secret_args.h"
#include "utils/trovi_strings.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace libtrovi
{
namespace
{
// Where a value sits, as far as the masking cares.
enum class place
{
	// No special treatment here, but members further down are still judged by their own names.
	plain,
	env,       // an environment array
	env_entry, // a {"key","value"} entry of one
	labels,    // labels, annotations or an event's attributes
	command,   // a command line: an array of arguments, or one text
};

const char c_mask[] = "***";
const char c_manifest_suffix[] = "last-applied-configuration";

// Compares exactly, case included, so each accepted spelling has to be listed.
bool equals_any(const std::string &name, std::initializer_list<const char *> names)
{
	return std::any_of(names.begin(), names.end(),
	                   [&name](const char *candidate) { return name == candidate; });
}

bool ends_with(const std::string &text, const char *suffix)
{
	const size_t length = strlen(suffix);
	return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A label value that is JSON text may be a manifest.
bool may_hold_manifest(const std::string &name, const Json::Value &value)
{
	// Anything but a string is masked whole, numbers and null too, so the walk never descends into
	// a label's value.
	if(ends_with(name, c_manifest_suffix) || !value.isString())
	{
		return true;
	}
	const char *begin = nullptr;
	const char *end = nullptr;
	value.getString(&begin, &end);
	// Blanks may stand before the opening bracket; a value that is empty or all blanks has no
	// first character and is shown. The cast is needed because isspace is undefined for negative
	// values.
	const char *first = std::find_if(
	    begin, end, [](char c) { return !isspace(static_cast<unsigned char>(c)); });
	return first != end && (*first == '{' || *first == '[');
}

// Writes compact JSON, as Json::FastWriter does, until the text is full.
class masked_writer
{
public:
	explicit masked_writer(size_t max_bytes) : m_max(max_bytes) {}

	void write(const Json::Value &value, place where)
	{
		if(full())
		{
			return;
		}
		// Tested before the type: a command may be an array or a single text, and both need their
		// arguments masked.
		if(where == place::command)
		{
			write_command(value);
		}
		else if(value.isObject())
		{
			write_object(value, where);
		}
		else if(value.isArray())
		{
			write_array(value, where);
		}
		else
		{
			write_scalar(value);
		}
	}

	std::string take()
	{
		if(full())
		{
			// Cut before escaping, so none of the escapes added here is split; they can make the
			// result longer than the limit.
			m_text.resize(m_max);
			return trovi_utils::escape_control(m_text) + "...";
		}
		return trovi_utils::escape_control(m_text);
	}

private:
	// Strictly greater: a text of exactly m_max bytes is complete and gets no "...".
	bool full() const { return m_text.size() > m_max; }

	static place member_place(const std::string &name, const Json::Value &member)
	{
		// The type counts as well as the name: a plain text member called "env" is not an
		// environment array.
		if(member.isArray() && equals_any(name, {"Env", "env", "envs"}))
		{
			return place::env;
		}
		if(member.isObject() && equals_any(name, {"Labels", "labels", "Annotations",
		                                          "annotations", "Attributes"}))
		{
			return place::labels;
		}
		if((member.isArray() || member.isString()) &&
		   equals_any(name, {"Cmd", "Entrypoint", "Args", "args", "command", "Command"}))
		{
			return place::command;
		}
		return place::plain;
	}

	void write_object(const Json::Value &value, place where)
	{
		m_text += '{';
		bool first = true;
		for(auto it = value.begin(); it != value.end() && !full(); ++it)
		{
			if(!first)
			{
				m_text += ',';
			}
			first = false;
			const std::string name = it.name();
			write_scalar(Json::Value(name));
			m_text += ':';
			// Decided before the recursion, so a masked value is never visited; its name is
			// already written and stays readable.
			if((where == place::labels && may_hold_manifest(name, *it)) ||
			   (where == place::env_entry && name == "value"))
			{
				write_scalar(Json::Value(c_mask));
				continue;
			}
			write(*it, member_place(name, *it));
		}
		// Added even when the text is full: it then lies past the limit and take cuts it off.
		m_text += '}';
	}

	void write_array(const Json::Value &value, place where)
	{
		m_text += '[';
		for(Json::ArrayIndex i = 0; i < value.size() && !full(); i++)
		{
			if(i != 0)
			{
				m_text += ',';
			}
			const Json::Value &entry = value[i];
			if(where != place::env)
			{
				// The array's own place is not passed on; objects inside it have their members
				// judged afresh.
				write(entry, place::plain);
			}
			else if(entry.isString())
			{
				const char *begin = nullptr;
				const char *end = nullptr;
				entry.getString(&begin, &end);
				// The first "=" ends the name, so "A=b=c" becomes "A=***".
				const char *equals = std::find(begin, end, '=');
				write_scalar(
				    Json::Value(std::string(begin, equals) + "=" + c_mask));
			}
			else if(entry.isObject())
			{
				write_object(entry, place::env_entry);
			}
			else
			{
				write_scalar(Json::Value(c_mask));
			}
		}
		m_text += ']';
	}

	// The arguments with their secret values masked; a command given as one
	// text is taken word by word.
	void write_command(const Json::Value &value)
	{
		std::vector<std::string> args;
		if(value.isString())
		{
			std::istringstream words(value.asString());
			for(std::string word; words >> word;)
			{
				args.push_back(word);
			}
			std::string line;
			for(const std::string &word : masked_args(args))
			{
				line += (line.empty() ? "" : " ") + word;
			}
			write_scalar(Json::Value(line));
			return;
		}
		for(const Json::Value &arg : value)
		{
			// An empty text holds the place of an argument that is not a string, so that args,
			// shown and value share their indexes.
			args.push_back(arg.isString() ? arg.asString() : std::string());
		}
		const std::vector<std::string> shown = masked_args(args);
		m_text += '[';
		for(Json::ArrayIndex i = 0; i < value.size() && !full(); i++)
		{
			if(i != 0)
			{
				m_text += ',';
			}
			// In ["--token", 42] the number is held as "" and comes back as "***", so it is
			// masked; a number left alone is written as a number.
			const bool masked = shown[i] != args[i];
			write_scalar(value[i].isString() || masked ? Json::Value(shown[i])
			                                           : value[i]);
		}
		m_text += ']';
	}

	void write_scalar(const Json::Value &value)
	{
		// A long text is written only as far as the line can show.
		const size_t room = m_max - std::min(m_max, m_text.size()) + 1;
		// With a limit of 100 and 90 bytes written, room is 11. A longer text is cut to 11 bytes,
		// which still takes the line past the limit, so that take marks it with "...".
		const char *begin = nullptr;
		const char *end = nullptr;
		const bool cut = value.isString() && value.getString(&begin, &end) &&
		                 static_cast<size_t>(end - begin) > room;
		std::string text =
		    Json::FastWriter().write(cut ? Json::Value(std::string(begin, room)) : value);
		// FastWriter ends its output with a newline, which would otherwise land inside the line.
		if(!text.empty() && text.back() == '\n')
		{
			text.pop_back();
		}
		m_text += text;
	}

	const size_t m_max;
	std::string m_text;
};
} // namespace

std::string masked_document_text(const Json::Value &document, size_t max_bytes)
{
	masked_writer writer(max_bytes);
	writer.write(document, place::plain);
	return writer.take();
}
} // namespace libtrovi
