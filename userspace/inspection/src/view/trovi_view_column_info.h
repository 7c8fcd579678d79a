// One column of a view: the event field it shows (which may name the
// drill-down depth), its header, width, aggregation and role flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class trovi_view_column_info
{
public:
	// m_flags bits.
	static constexpr uint32_t IS_KEY = 1;
	static constexpr uint32_t IS_SORTING = 2;
	static constexpr uint32_t IS_GROUPBY_KEY = 4;
	static constexpr uint32_t FILTER_IN_CHILD_ONLY = 8;

	trovi_view_column_info() = default;
	trovi_view_column_info(std::string field, std::string name, std::string description,
	                       int32_t colsize, int32_t aggregation, int32_t groupby_aggregation,
	                       uint32_t flags, std::vector<std::string> tags,
	                       std::string filterfield);

	// The field for a drill-down depth; blanks and tabs are removed from the
	// stored field first, so the column keeps the compacted text.
	std::string get_field(uint32_t depth);
	// The filter field when one is set, else the field.
	std::string get_filter_field(uint32_t depth);

	std::string m_field;
	std::string m_name;
	std::string m_description;
	int32_t m_colsize = -1;
	int32_t m_aggregation = 0;
	int32_t m_groupby_aggregation = 0;
	uint32_t m_flags = 0;
	std::vector<std::string> m_tags;
	std::string m_filterfield;
};

// "%u" of a depth, so that depth - 1 of 0 reads 4294967295.
std::string view_depth_text(uint32_t depth);
