#include "process_emitter/app_check_emitter.h"

void app_check_emitter::log_result() const {}

bool app_check_emitter::is_app_metrics_over_limit() const
{
	return false;
}
