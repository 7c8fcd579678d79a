#pragma once

#include "config/type_config.h"

#include <cstdint>

/** Settings of the analyzer's IPv4 connection table. */
namespace trovi_connection_manager_configuration
{
/** "connection.max_count": records beyond it are refused. */
extern type_config<uint32_t> c_max_connection_table_size;
/** "connection.timeout_ns": a record idle this long is stale. */
extern type_config<uint64_t> c_connection_timeout_ns;
/** "connection.pruning_interval_ns": least time between two prunings of stale records. */
extern const type_config_ptr<uint64_t> c_connection_pruning_interval_ns;
} // namespace trovi_connection_manager_configuration
