#include "json_error_log/json_error_log.h"

json_error_log g_json_error_log;
