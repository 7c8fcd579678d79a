// Creates filters and checks for one kind of event and documents the
// fields they can test, as plain text or Markdown.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <sstream>
#include <string>

class gen_event_filter;
class gen_event_filter_check;

class gen_event_filter_factory
{
public:
	struct filter_field_info
	{
		std::string name;
		std::string desc;
		std::string data_type;
		std::set<std::string> tags;

		// Fields tagged for tables only stay out of the documentation.
		bool is_skippable() const;
	};

	struct filter_fieldclass_info
	{
		std::string name;
		std::string desc;
		std::string shortdesc;
		std::list<filter_field_info> fields;

		static constexpr uint32_t s_width = 120;
		static constexpr uint32_t s_rightblock_start = 30;

		// Writes text word by word, breaking lines past the right block's
		// width and indenting each new line to the right block.
		static void wrapstring(const std::string &text, std::ostringstream &os);
		std::string as_string(bool verbose,
		                      const std::set<std::string> &event_sources) const;
		std::string as_markdown(const std::set<std::string> &event_sources) const;
	};

	virtual ~gen_event_filter_factory() = default;

	virtual gen_event_filter *new_filter() = 0;
	// Null when no check knows the field.
	virtual gen_event_filter_check *new_filtercheck(const char *fldname) = 0;
	virtual std::list<filter_fieldclass_info> get_fields() = 0;
};
