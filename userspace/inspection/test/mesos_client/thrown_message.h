// The message of the trovi_exception a call throws, empty when it throws none,
// for the client tests of this folder: a step is checked both for throwing
// nothing and for what it throws.
#pragma once

#include "trovi_exception.h"

#include <functional>
#include <string>

inline std::string thrown_by(const std::function<void()> &f)
{
	try
	{
		f();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "";
}
