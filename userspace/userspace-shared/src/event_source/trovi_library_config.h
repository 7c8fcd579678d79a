#pragma once
// The inspection library cannot read the agent's configuration: its tunable
// values are agent settings here, copied into the library's objects by
// these groups. Each copies the values current when it runs.

#include "config/type_config.h"

#include <cstdint>

class trovi;
class trovi_parser;
class trovi_thread_manager;

extern type_config<uint64_t> c_config_proc_scan_timeout_ms;
extern type_config<uint64_t> c_config_proc_scan_log_interval_ms;
extern type_config<bool> c_query_docker_image_info;
extern type_config<uint32_t> c_track_connection_status;
extern type_config<bool> c_emit_tracers;

/** The inspector's own values, then its thread table's, parser's and the tracer flag. */
class trovi_library_config
{
public:
	static type_config<uint32_t> c_thread_purge_interval_s;
	static type_config<uint32_t> c_thread_timeout_s;

	static void init_library_configs(trovi &inspector);
};

/** The thread table's size and its per-event caps on /proc lookups. */
class trovi_thread_manager_library_config
{
public:
	static type_config<int32_t> c_max_n_proc_lookups;
	static type_config<int32_t> c_max_n_proc_socket_lookups;
	static type_config<uint32_t> c_max_thread_table_size;

	static void init_library_configs(trovi_thread_manager &manager);
};

/** Whether the parser follows connection attempts to their outcome (any non-zero value). */
class trovi_parser_library_config
{
public:
	static void init_library_configs(trovi_parser &parser);
};

/** Whether tracer spans are written anywhere in the process. */
class trovi_tracer_emitter_library_config
{
public:
	static void init_library_configs();
};
