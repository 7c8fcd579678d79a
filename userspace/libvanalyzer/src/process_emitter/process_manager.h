// The process flush filter the analyzer owns and the settings of the selection of processes
// that the process emitter sends at each flush.
#pragma once

#include "config/type_config.h"
#include "object_filter/object_filter.h"
#include "rules/object_filter_config.h"

#include <cstdint>

class process_manager
{
public:
	/** Reads the settings: build it after the configuration is initialised. */
	process_manager();

	const object_filter &get_flush_filter() const { return m_flush_filter; }
	/** Whether the flush filter rules choose the programs (process.flush_filter_enabled). */
	bool get_flush_filter_enabled() const { return c_process_flush_filter_enabled.get_value(); }
	/** Whether processes with custom metrics are always forced in (app_checks_always_send). */
	bool get_app_checks_always_send() const { return c_always_send_app_checks.get_value(); }

	static object_filter_config::object_filter_config_data c_process_filter;
	static type_config<bool> c_process_flush_filter_enabled;
	static type_config<uint32_t> c_top_processes_per_host;
	static type_config<uint32_t> c_top_processes_per_container;
	static type_config<uint32_t> c_process_limit;
	static type_config<bool> c_always_send_app_checks;

private:
	object_filter m_flush_filter;
};
