/*
 * Prepares a view for display: the constructor orders the key columns and derives the sorting
 * index and the sort keys, and the query methods answer from that state. The steps depend on each
 * other. set_sorting_col() works on column positions, so it runs after the constructor's
 * reordering and again after apply_tag() removes columns. It also sets m_does_groupby, which
 * get_col_names_and_sizes() reads to decide which headers appear.
 */
#include "view/trovi_view_info.h"

#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <algorithm>
#include <utility>

trovi_view_info::trovi_view_info(viewtype type, std::string id, std::string name,
                                 std::string description, std::vector<std::string> tags,
                                 std::vector<std::string> tips,
                                 std::vector<trovi_view_column_info> columns,
                                 std::vector<std::string> applies_to, std::string filter,
                                 std::string drilldown_target, bool use_defaults, bool is_root,
                                 std::vector<trovi_view_action_info> actions,
                                 bool drilldown_increase_depth, std::string spectro_type,
                                 bool propagate_filter)
    : m_id(std::move(id)), m_name(std::move(name)), m_description(std::move(description)),
      m_tags(std::move(tags)), m_tips(std::move(tips)), m_applies_to(std::move(applies_to)),
      m_columns(std::move(columns)), m_use_defaults(use_defaults), m_type(type),
      m_drilldown_target(std::move(drilldown_target)), m_is_root(is_root),
      m_drilldown_increase_depth(drilldown_increase_depth), m_propagate_filter(propagate_filter),
      m_spectro_type(std::move(spectro_type))
{
	m_does_groupby = false;
	// The order of the two calls matters: the key moves last and so ends at 0, with a separate
	// group-by key at 1. Columns A, G, K become G, A, K and then K, G, A.
	move_key_to_front(trovi_view_column_info::IS_GROUPBY_KEY);
	move_key_to_front(trovi_view_column_info::IS_KEY);
	set_sorting_col();
	m_filter = std::move(filter);
	m_valid = true;
	m_actions = std::move(actions);
	set_col_sorting_hotkeys();
}

trovi_view_column_info *trovi_view_info::get_key()
{
	for(trovi_view_column_info &c : m_columns)
	{
		if(c.m_flags & trovi_view_column_info::IS_GROUPBY_KEY)
		{
			return &c;
		}
	}
	for(trovi_view_column_info &c : m_columns)
	{
		if(c.m_flags & trovi_view_column_info::IS_KEY)
		{
			return &c;
		}
	}
	return nullptr;
}

std::string trovi_view_info::get_filter(uint32_t depth) const
{
	std::string res = m_filter;
	// "%depth" begins both longer forms, so it is tested last; at depth 1 a filter "x=%depth+1"
	// becomes "x=2".
	if(res.find("%depth+1") != std::string::npos)
	{
		replace_in_place(res, "%depth+1", view_depth_text(depth + 1));
		replace_in_place(res, "%depth + 1", view_depth_text(depth + 1));
	}
	else if(res.find("%depth-1") != std::string::npos)
	{
		replace_in_place(res, "%depth-1", view_depth_text(depth - 1));
		replace_in_place(res, "%depth - 1", view_depth_text(depth - 1));
	}
	else if(res.find("%depth") != std::string::npos)
	{
		replace_in_place(res, "%depth", view_depth_text(depth));
	}
	return res;
}

void trovi_view_info::apply_tag(const std::string &tag)
{
	m_columns.erase(std::remove_if(m_columns.begin(), m_columns.end(),
	                               [&tag](const trovi_view_column_info &c)
	                               {
		                               // True removes the column: it has tags and none of them is
		                               // the wanted one.
		                               return !c.m_tags.empty() &&
		                                      std::find(c.m_tags.begin(), c.m_tags.end(),
		                                                tag) == c.m_tags.end();
	                               }),
	                m_columns.end());
	// Removing columns shifts the positions behind them, so the sorting index has to be found
	// again.
	set_sorting_col();
}

void trovi_view_info::move_key_to_front(uint32_t mask)
{
	for(size_t j = 0; j < m_columns.size(); j++)
	{
		if(m_columns[j].m_flags & mask)
		{
			// Moved out before the erase, which destroys the element; the other columns keep their
			// relative order.
			trovi_view_column_info key = std::move(m_columns[j]);
			m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(j));
			m_columns.insert(m_columns.begin(), std::move(key));
			return;
		}
	}
}

void trovi_view_info::set_sorting_col()
{
	m_sorting_col_count = 0;
	uint32_t found = 0;
	for(uint32_t j = 0; j < m_columns.size(); j++)
	{
		if(m_columns[j].m_flags & trovi_view_column_info::IS_SORTING)
		{
			m_sorting_col_count++;
			found = j;
		}
		if(m_columns[j].m_flags & trovi_view_column_info::IS_GROUPBY_KEY)
		{
			m_does_groupby = true;
		}
	}
	if(m_sorting_col_count > 1)
	{
		// Leaves the constructor too, so a view with two sorting columns is never built.
		throw trovi_exception("view format error: more than one sorting column");
	}
	if(m_sorting_col_count == 0)
	{
		m_sorting_col = m_does_groupby ? 2 : 1;
	}
	else
	{
		// With grouping the key column at 0 gets no header, so positions drop by one: in K, G, A,
		// B a sorting column B at 3 becomes 2.
		m_sorting_col = m_does_groupby ? found - 1 : found;
	}
}

void trovi_view_info::set_col_sorting_hotkeys()
{
	// On a US keyboard these are Shift with the digits 1 to 9, in that order.
	for(char c : {'!', '@', '#', '$', '%', '^', '&', '*', '('})
	{
		m_sort_hotkeys.push_back(c);
	}
	m_sort_hotkey_count = static_cast<uint32_t>(m_sort_hotkeys.size());
}

// Appends to both vectors in step without clearing them, so the same index in each describes one
// column.
void trovi_view_info::get_col_names_and_sizes(std::vector<std::string> *names,
                                              std::vector<int32_t> *sizes)
{
	if(m_type == T_LIST)
	{
		// A list gets an unnamed leading header of width -1 that matches no entry of m_columns.
		sizes->push_back(-1);
		names->emplace_back();
	}
	for(const trovi_view_column_info &c : m_columns)
	{
		if(!m_does_groupby)
		{
			sizes->push_back(c.m_colsize);
			names->push_back(c.m_name);
		}
		else if(c.m_flags & trovi_view_column_info::IS_KEY)
		{
			continue;
		}
		else if(c.m_flags & trovi_view_column_info::IS_GROUPBY_KEY)
		{
			// The group-by key takes the front place, ahead even of a list's unnamed header; K, G,
			// A, B in a table yields G, A, B.
			sizes->insert(sizes->begin(), c.m_colsize);
			names->insert(names->begin(), c.m_name);
		}
		else
		{
			sizes->push_back(c.m_colsize);
			names->push_back(c.m_name);
		}
	}
}
