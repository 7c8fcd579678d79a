/*
 * Sorts the views by name before handing them out or searching them, so the index from
 * get_selected_view() counts positions in name order, not in the order of add().
 */
#include "view/trovi_view_manager.h"

#include "trovi_exception.h"

#include <algorithm>

bool view_cmp(const trovi_view_info &a, const trovi_view_info &b)
{
	return a.m_name < b.m_name;
}

void trovi_view_manager::add(trovi_view_info *view)
{
	m_views.push_back(*view);
}

void trovi_view_manager::sort_views()
{
	std::sort(m_views.begin(), m_views.end(), view_cmp);
}

std::vector<trovi_view_info> &trovi_view_manager::get_views()
{
	sort_views();
	return m_views;
}

int32_t trovi_view_manager::get_selected_view()
{
	sort_views();
	for(size_t j = 0; j < m_views.size(); j++)
	{
		// With no id set, the first root view in name order is taken; when there is none, the
		// search ends in the exception below.
		if(m_selected_view_id.empty() ? m_views[j].m_is_root
		                              : m_views[j].m_id == m_selected_view_id)
		{
			return static_cast<int32_t>(j);
		}
	}
	if(m_selected_view_id == "echo")
	{
		return -1;
	}
	if(m_selected_view_id == "dig")
	{
		return -2;
	}
	throw trovi_exception("view " + m_selected_view_id + " not found");
}
