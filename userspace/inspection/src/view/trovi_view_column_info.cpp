/*
 * Builds the field text of a column for one drill-down level: get_field() compacts the stored
 * field and puts a number in place of its depth placeholder, and get_filter_field() falls back on
 * that result.
 */
#include "view/trovi_view_column_info.h"

#include "utils/trovi_strings.h"

#include <algorithm>
#include <utility>

trovi_view_column_info::trovi_view_column_info(std::string field, std::string name,
                                               std::string description, int32_t colsize,
                                               int32_t aggregation, int32_t groupby_aggregation,
                                               uint32_t flags, std::vector<std::string> tags,
                                               std::string filterfield)
    : m_field(std::move(field)), m_name(std::move(name)), m_description(std::move(description)),
      m_colsize(colsize), m_aggregation(aggregation), m_groupby_aggregation(groupby_aggregation),
      m_flags(flags), m_tags(std::move(tags)), m_filterfield(std::move(filterfield))
{
}

std::string view_depth_text(uint32_t depth)
{
	return std::to_string(depth);
}

std::string trovi_view_column_info::get_field(uint32_t depth)
{
	// With the blanks gone, "%depth + 1" has become "%depth+1", so the searches below need only
	// the compact spellings.
	m_field.erase(std::remove_if(m_field.begin(), m_field.end(),
	                             [](char c) { return c == ' ' || c == '\t'; }),
	              m_field.end());
	std::string res = m_field;
	// The longer placeholders are tried first because "%depth" is a prefix of both; at depth 2,
	// "%depth+1" becomes "3" and not "2+1".
	if(res.find("%depth-1") != std::string::npos)
	{
		replace_in_place(res, "%depth-1", view_depth_text(depth - 1));
	}
	else if(res.find("%depth+1") != std::string::npos)
	{
		replace_in_place(res, "%depth+1", view_depth_text(depth + 1));
	}
	else if(res.find("%depth") != std::string::npos)
	{
		replace_in_place(res, "%depth", view_depth_text(depth));
	}
	return res;
}

std::string trovi_view_column_info::get_filter_field(uint32_t depth)
{
	// An explicit filter field is returned as stored, with no depth put in.
	return m_filterfield.empty() ? get_field(depth) : m_filterfield;
}
