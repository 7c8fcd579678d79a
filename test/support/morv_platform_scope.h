// Replaces entries of the capture library's platform table for the life of
// the object: the table in force at construction comes back at the end, so
// scopes nest and a fixture's simulated kernel keeps its other entries.
#pragma once

#include <string>

#include "capture/morv_platform.h"

class morv_platform_scope
{
public:
	morv_platform_scope() : m_saved(*morv_get_platform()), m_saved_root(host_root_value()) {}
	~morv_platform_scope()
	{
		morv_set_platform(&m_saved);
		host_root_value() = m_saved_root;
	}
	morv_platform_scope(const morv_platform_scope &) = delete;
	morv_platform_scope &operator=(const morv_platform_scope &) = delete;

	// Installs the table in force with edit(table) applied to a copy of it.
	template <typename edit_fn> void change(edit_fn edit)
	{
		morv_platform table = *morv_get_platform();
		edit(table);
		morv_set_platform(&table);
	}

	// The host root the library's readers put before host paths.
	void set_host_root(const std::string &root)
	{
		host_root_value() = root;
		change([](morv_platform &p)
		       { p.host_root = [] { return host_root_value().c_str(); }; });
	}

private:
	static std::string &host_root_value()
	{
		static std::string s_value;
		return s_value;
	}

	morv_platform m_saved;
	std::string m_saved_root;
};
