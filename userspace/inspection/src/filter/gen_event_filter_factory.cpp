#include "filter/gen_event_filter_factory.h"

#include <iomanip>

namespace
{
using field_info = gen_event_filter_factory::filter_field_info;
using fieldclass_info = gen_event_filter_factory::filter_fieldclass_info;

constexpr uint32_t s_block = fieldclass_info::s_rightblock_start;

std::string join_tags(const std::set<std::string> &tags)
{
	std::string joined;
	for(const std::string &tag : tags)
	{
		if(!joined.empty())
		{
			joined += ",";
		}
		joined += tag;
	}
	return joined;
}
} // namespace

bool field_info::is_skippable() const
{
	return tags.count("EPF_TABLE_ONLY") != 0;
}

void fieldclass_info::wrapstring(const std::string &text, std::ostringstream &os)
{
	std::istringstream words(text);
	std::string word;
	uint32_t len = 0;
	while(words >> word)
	{
		const uint32_t wordlen = static_cast<uint32_t>(word.size()) + 1;
		if(len + wordlen <= s_width - s_rightblock_start)
		{
			len += wordlen;
		}
		else
		{
			os << "\n" << std::left << std::setw(s_block) << " ";
			len = wordlen;
		}
		os << word << " ";
	}
}

std::string fieldclass_info::as_string(bool verbose,
                                       const std::set<std::string> &event_sources) const
{
	std::ostringstream os;
	os << std::left;
	os << std::string(31, '-') << "\n";
	os << std::setw(s_block) << "Field Class:" << name;
	if(!shortdesc.empty())
	{
		os << " (" << shortdesc << ")";
	}
	os << "\n";
	if(!desc.empty())
	{
		os << std::setw(s_block) << "Description:";
		wrapstring(desc, os);
		os << "\n";
	}
	if(!event_sources.empty())
	{
		os << std::setw(s_block) << "Event Sources:";
		for(const std::string &source : event_sources)
		{
			os << source << " ";
		}
		os << "\n";
	}
	os << "\n";
	for(const field_info &field : fields)
	{
		if(field.is_skippable())
		{
			continue;
		}
		os << std::setw(s_block) << field.name;
		if(field.name.size() > s_block)
		{
			os << "\n" << std::setw(s_block) << " ";
		}
		std::string text = field.desc;
		if(!field.tags.empty())
		{
			text = "(" + join_tags(field.tags) + ") " + text;
		}
		if(verbose)
		{
			text = "(Type: " + field.data_type + ") " + text;
		}
		wrapstring(text, os);
		os << "\n";
	}
	return os.str();
}

std::string fieldclass_info::as_markdown(const std::set<std::string> &event_sources) const
{
	std::ostringstream os;
	os << "## Field Class: " << name << "\n\n";
	if(!desc.empty())
	{
		os << desc << "\n\n";
	}
	if(!event_sources.empty())
	{
		os << "Event Sources: ";
		for(const std::string &source : event_sources)
		{
			os << source << " ";
		}
		os << "\n\n";
	}
	os << "Name | Type | Description\n";
	os << ":----|:-----|:-----------\n";
	for(const field_info &field : fields)
	{
		if(field.is_skippable())
		{
			continue;
		}
		os << "`" << field.name << "` | " << field.data_type << " | " << field.desc << "\n";
	}
	return os.str();
}
