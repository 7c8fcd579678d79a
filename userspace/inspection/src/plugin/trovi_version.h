// A three-number version (major.minor.patch) read from a plug-in's text;
// text after the third number is ignored.
#pragma once

#include <cstdint>
#include <string>

class trovi_version
{
public:
	trovi_version() = default;
	explicit trovi_version(const std::string &text);
	virtual ~trovi_version() = default;

	// major.minor.patch in decimal.
	std::string as_string() const;
	// Whether a plug-in that requires this version can run on an interface
	// of version supported: same major, and not newer in minor and patch.
	bool compatible_with(const trovi_version &supported) const;

	bool m_valid = false;
	uint32_t m_major = 0;
	uint32_t m_minor = 0;
	uint32_t m_patch = 0;
};
