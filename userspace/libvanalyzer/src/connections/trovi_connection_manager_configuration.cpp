/*
 * Defines the size limit, idle timeout and pruning interval of the connection table, with their
 * defaults and their keys in the "connection" section.
 */
#include "connections/trovi_connection_manager_configuration.h"

namespace trovi_connection_manager_configuration
{

type_config<uint32_t>
    c_max_connection_table_size(65536, "sets the maximum number of IPv4 connections we track",
                                "connection", "max_count", "");

// 90 seconds in nanoseconds, three times the default pruning interval below.
type_config<uint64_t> c_connection_timeout_ns(90000000000,
                                              "Time after which a connection is considered stale",
                                              "connection", "timeout_ns", "");

// 30 seconds in nanoseconds; unlike the two settings above, it is marked hidden.
const type_config_ptr<uint64_t> c_connection_pruning_interval_ns =
    type_config_builder<uint64_t>(30000000000, "The interval between removing stale connections",
                                  "connection", "pruning_interval_ns", "")
        .hidden()
        .build();

} // namespace trovi_connection_manager_configuration
