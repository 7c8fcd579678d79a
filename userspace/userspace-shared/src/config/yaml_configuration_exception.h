#pragma once

#include <stdexcept>
#include <string>

/**
 * Raised by a typed unit's init when two of its keys are supplied by the same
 * file: the configuration is ambiguous and loading must stop.
 */
class yaml_configuration_exception : public std::runtime_error
{
public:
	explicit yaml_configuration_exception(const std::string &msg) : std::runtime_error(msg) {}
};
