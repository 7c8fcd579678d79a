// Output formatting of events: a formatter turns an event into text
// following a format string; its factory makes one per format string.
#pragma once

#include <map>
#include <memory>
#include <string>

class gen_event;

class gen_event_formatter
{
public:
	enum output_format
	{
		OF_NORMAL = 0,
		OF_JSON = 1,
	};

	virtual ~gen_event_formatter() = default;

	virtual void set_format(output_format of, const std::string &format) = 0;
	// False when the event yields no output.
	virtual bool tostring(gen_event *evt, std::string &output) = 0;
	virtual bool tostring_withformat(gen_event *evt, std::string &output, output_format of) = 0;
	virtual bool get_field_values(gen_event *evt,
	                              std::map<std::string, std::string> &fields) = 0;
	virtual output_format get_output_format() = 0;
};

class gen_event_formatter_factory
{
public:
	virtual ~gen_event_formatter_factory() = default;

	virtual void set_output_format(gen_event_formatter::output_format of) = 0;
	virtual std::shared_ptr<gen_event_formatter>
	create_formatter(const std::string &format) = 0;
};
