// Writes the application-check metrics of a program into its message.
#pragma once

class app_check_emitter
{
public:
	void log_result() const;
	bool is_app_metrics_over_limit() const;
};
