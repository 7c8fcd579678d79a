// The views a viewer knows, kept sorted by name, and the choice of the one
// to show first (by id, or the first root view).
#pragma once

#include "view/trovi_view_info.h"

#include <cstdint>
#include <string>
#include <vector>

// Byte-wise order of the views' names; equal names have no set order.
bool view_cmp(const trovi_view_info &a, const trovi_view_info &b);

class trovi_view_manager
{
public:
	// Keeps a copy.
	void add(trovi_view_info *view);
	void set_selected_view(const std::string &id) { m_selected_view_id = id; }
	void sort_views();
	std::vector<trovi_view_info> &get_views();
	// The index of the view to show in the sorted list; -1 for the id
	// "echo" and -2 for "dig" when no view has them; throws
	// trovi_exception "view <id> not found" otherwise.
	int32_t get_selected_view();

private:
	std::vector<trovi_view_info> m_views;
	std::string m_selected_view_id;
};
