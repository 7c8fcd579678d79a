#pragma once

#include "logging/log_sink.h"

/** The one log sink of the scrape client and its statistics (no component). */
extern const log_sink g_promreap_log;
