#pragma once

#include <stdexcept>
#include <string>

/** The trovi library's error type; carries its message and nothing else. */
class trovi_exception : public std::runtime_error
{
public:
	explicit trovi_exception(const std::string &message) : std::runtime_error(message) {}
	explicit trovi_exception(const char *message) : std::runtime_error(message) {}
};
