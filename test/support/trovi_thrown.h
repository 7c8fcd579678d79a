// The message of the trovi_exception a call throws, or "nothing thrown", so
// a table of calls can be checked against their messages.
#pragma once

#include "trovi_exception.h"

#include <functional>
#include <string>

inline std::string trovi_thrown_by(const std::function<void()> &fn)
{
	try
	{
		fn();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "nothing thrown";
}
