// What a grivet script declares about itself through its globals: its
// description and category, the arguments it accepts and, for a script that
// declares a view, the view. Entries of the grivet catalogue; copied by value.
#pragma once

#include "view/trovi_view_info.h"

#include <string>
#include <vector>

// One declared argument ("args" entry).
class grivetarg_desc
{
public:
	std::string m_name;
	// Free text for the catalogue's reader; values are not checked against it.
	std::string m_type;
	std::string m_description;
	bool m_optional = false;
};

class grivet_desc
{
public:
	// The script file name without its extension.
	std::string m_name;
	std::string m_description;
	std::string m_category;
	std::string m_shortdesc;
	// In the interpreter's traversal order of "args"; values given by
	// position are matched against it.
	std::vector<grivetarg_desc> m_args;
	// Filled only for a script that declares a view.
	trovi_view_info m_viewinfo;
};

// A file name split at its last dot; without a dot, not valid and both empty.
class filename
{
public:
	explicit filename(const std::string &name);

	bool m_valid = false;
	std::string m_name;
	std::string m_ext;
};
