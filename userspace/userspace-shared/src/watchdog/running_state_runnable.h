#pragma once

#include "watchdog/watchdog_runnable.h"

#include <string>

namespace tvagent
{
/** A supervised worker whose loop ends once the process-wide stop request is made. */
class running_state_runnable : public watchdog_runnable
{
public:
	explicit running_state_runnable(const std::string &name);
};
} // namespace tvagent
