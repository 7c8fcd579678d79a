// The process flush filter the analyzer owns and its settings.
#pragma once

class process_manager
{
public:
	/** Whether the flush filter rules choose the programs (process.flush_filter_enabled). */
	bool get_flush_filter_enabled() const;
	/** Whether application-check results are always sent (app_checks_always_send). */
	bool get_app_checks_always_send() const;
};
