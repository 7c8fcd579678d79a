/*
 * Answers two settings queries with constants: false and true respectively.
 */
#include "process_emitter/process_manager.h"

bool process_manager::get_flush_filter_enabled() const
{
	return false;
}

bool process_manager::get_app_checks_always_send() const
{
	return true;
}
