// The definitions below are in registration order.
#include "event_source/trovi_library_config.h"

#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_thread_manager.h"
#include "tracing/tracer_emitter.h"

type_config<uint32_t>
    trovi_library_config::c_thread_purge_interval_s(1200, "argument to set_thread_purge_interval_s",
                                                    "trovi", "thread_purge_interval_s", "");
type_config<uint32_t> trovi_library_config::c_thread_timeout_s(1800,
                                                               "argument to set_thread_timeout_s",
                                                               "trovi", "thread_timeout_s", "");
type_config<uint64_t> c_config_proc_scan_timeout_ms(0, "Timeout in msecs for /proc scan",
                                                    "proc_scan_timeout_ms", "", "");
type_config<uint64_t>
    c_config_proc_scan_log_interval_ms(0, "Interval in msecs for logging /proc scan progress",
                                       "proc_scan_log_interval_ms", "", "");
type_config<bool> c_query_docker_image_info(true, "Set to enable additional docker info fetching",
                                            "query_docker_image_info", "", "");
type_config<int32_t> trovi_thread_manager_library_config::c_max_n_proc_lookups(
    1, "argument to set_m_max_n_proc_lookups", "max_n_proc_lookups", "", "");
type_config<int32_t> trovi_thread_manager_library_config::c_max_n_proc_socket_lookups(
    1, "argument to set_m_max_n_proc_socket_lookups", "max_n_proc_socket_lookups", "", "");
type_config<uint32_t> trovi_thread_manager_library_config::c_max_thread_table_size(
    131072, "argument to set_max_thread_table_size", "max_thread_table_size", "", "");
type_config<uint32_t> c_track_connection_status(0, "Track incomplete TCP connections",
                                                "track_connection_status", "", "");
type_config<bool> c_emit_tracers(true, "Set to emit velmor tracers", "emit_tracers", "", "");

void trovi_library_config::init_library_configs(trovi &inspector)
{
	inspector.set_thread_purge_interval_s(c_thread_purge_interval_s.get_value());
	inspector.set_thread_timeout_s(c_thread_timeout_s.get_value());
	inspector.set_proc_scan_timeout_ms(c_config_proc_scan_timeout_ms.get_value());
	inspector.set_proc_scan_log_interval_ms(c_config_proc_scan_log_interval_ms.get_value());
	inspector.set_query_docker_image_info(c_query_docker_image_info.get_value());
	trovi_thread_manager_library_config::init_library_configs(*inspector.m_thread_manager);
	trovi_parser_library_config::init_library_configs(*inspector.get_parser());
	trovi_tracer_emitter_library_config::init_library_configs();
}

void trovi_thread_manager_library_config::init_library_configs(trovi_thread_manager &manager)
{
	manager.set_max_thread_table_size(c_max_thread_table_size.get_value());
	manager.m_max_n_proc_lookups = c_max_n_proc_lookups.get_value();
	manager.m_max_n_proc_socket_lookups = c_max_n_proc_socket_lookups.get_value();
}

void trovi_parser_library_config::init_library_configs(trovi_parser &parser)
{
	parser.set_track_connection_status(c_track_connection_status.get_value() != 0);
}

void trovi_tracer_emitter_library_config::init_library_configs()
{
	tracer_emitter::m_enabled = c_emit_tracers.get_value();
}
