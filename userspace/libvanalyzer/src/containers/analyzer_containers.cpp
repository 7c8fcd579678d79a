// The analyzer's container emission.
#include "containers/analyzer_container_state.h"

analyzer_container_state::analyzer_container_state() = default;

void analyzer_container_state::clear()
{
	m_syscall_errors.clear();
}
