#include "plugin/trovi_version.h"

#include <cstdio>

trovi_version::trovi_version(const std::string &text)
{
	m_valid = sscanf(text.c_str(), "%u.%u.%u", &m_major, &m_minor, &m_patch) == 3;
}

std::string trovi_version::as_string() const
{
	return std::to_string(m_major) + "." + std::to_string(m_minor) + "." +
	       std::to_string(m_patch);
}

bool trovi_version::compatible_with(const trovi_version &supported) const
{
	if(m_major != supported.m_major)
	{
		return false;
	}
	if(m_minor < supported.m_minor)
	{
		return true;
	}
	return m_minor == supported.m_minor && m_patch <= supported.m_patch;
}
