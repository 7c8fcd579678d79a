#pragma once

#include "logging/log_sink.h"

/**
 * The one log sink of the agent configuration (component "tvagent"), shared
 * by the files that read the keys and print them, so every line carries the
 * configuration's tag.
 */
extern const log_sink g_tvagent_configuration_log;
