#include "watchdog/running_state_runnable.h"

#include "running_state/running_state.h"

namespace tvagent
{
running_state_runnable::running_state_runnable(const std::string &name)
    : watchdog_runnable(name, []() { return running_state::instance().is_terminated(); })
{
}
} // namespace tvagent
