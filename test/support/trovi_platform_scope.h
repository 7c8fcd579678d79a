// Replaces entries of the trovi library's platform table for the life of the
// object; the table in force at construction comes back at the end, so
// scopes nest.
#pragma once

#include "platform/trovi_platform.h"

class trovi_platform_scope
{
public:
	trovi_platform_scope() : m_saved(*libtrovi::get_platform()) {}
	~trovi_platform_scope() { libtrovi::set_platform(&m_saved); }
	trovi_platform_scope(const trovi_platform_scope &) = delete;
	trovi_platform_scope &operator=(const trovi_platform_scope &) = delete;

	// Installs the table in force with edit(table) applied to a copy of it.
	template <typename edit_fn> void change(edit_fn edit)
	{
		libtrovi::trovi_platform table = *libtrovi::get_platform();
		edit(table);
		libtrovi::set_platform(&table);
	}

private:
	libtrovi::trovi_platform m_saved;
};
