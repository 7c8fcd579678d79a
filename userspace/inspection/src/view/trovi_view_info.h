// One view a script defines: a table, list or spectrogram over event fields,
// with its columns, actions and drill-down settings, and the queries a
// viewer makes of it (fields and filter per depth, key column, tag
// selection, headers). A plain value, stored by value in the grivet
// catalogue and in the view manager.
#pragma once

#include "view/trovi_view_action_info.h"
#include "view/trovi_view_column_info.h"

#include <cstdint>
#include <string>
#include <vector>

class trovi_view_info
{
public:
	enum viewtype
	{
		T_NONE = 0,
		T_TABLE = 1,
		T_LIST = 2,
		T_SPECTRO = 4,
	};

	trovi_view_info() = default;
	// Moves the group-by key and then the key column to the front and finds
	// the sorting column; throws trovi_exception "view format error: more
	// than one sorting column".
	trovi_view_info(viewtype type, std::string id, std::string name, std::string description,
	                std::vector<std::string> tags, std::vector<std::string> tips,
	                std::vector<trovi_view_column_info> columns,
	                std::vector<std::string> applies_to, std::string filter,
	                std::string drilldown_target, bool use_defaults, bool is_root,
	                std::vector<trovi_view_action_info> actions, bool drilldown_increase_depth,
	                std::string spectro_type, bool propagate_filter);

	// The first group-by key column, else the first key column, else null.
	trovi_view_column_info *get_key();
	std::string get_filter(uint32_t depth) const;
	// Keeps the untagged columns and those tagged tag.
	void apply_tag(const std::string &tag);
	// The first column sharing a bit with mask goes to the front.
	void move_key_to_front(uint32_t mask);
	void set_sorting_col();
	void set_col_sorting_hotkeys();
	void get_col_names_and_sizes(std::vector<std::string> *names, std::vector<int32_t> *sizes);

	std::string m_id;
	std::string m_name;
	std::string m_description;
	std::vector<std::string> m_tags;
	std::vector<std::string> m_tips;
	uint32_t m_sorting_col = 0;
	std::vector<std::string> m_applies_to;
	std::vector<trovi_view_column_info> m_columns;
	bool m_use_defaults = false;
	bool m_does_groupby = false;
	viewtype m_type = T_NONE;
	bool m_valid = false;
	std::string m_drilldown_target;
	bool m_is_root = false;
	std::vector<trovi_view_action_info> m_actions;
	std::vector<char> m_sort_hotkeys;
	uint32_t m_sort_hotkey_count = 0;
	bool m_drilldown_increase_depth = false;
	bool m_propagate_filter = true;
	std::string m_spectro_type;
	std::string m_filter;
	uint32_t m_sorting_col_count = 0;
};
