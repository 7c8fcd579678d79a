// The analyzer core's settings that more than one of its source files
// reads; each is defined in the file of its first reader.
#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <string>
#include <vector>

/** Nanoseconds between flushes (trovi_analyzer.cpp). */
extern const type_config_ptr<uint64_t> c_flush_interval;
/** Whether the sampling ratio follows the load (trovi_analyzer.cpp). */
extern type_config<bool> c_autodrop_enabled;
/** Nanoseconds between baseline reports (trovi_analyzer.cpp). */
extern type_config<uint64_t> c_baseliner_report_interval;
/** Highest sampling ratio that keeps the baseliner on (analyzer_intake.cpp). */
extern type_config<uint32_t> c_baseliner_max_sampling_ratio;
/** Per-program and per-container file lists (trovi_analyzer.cpp). */
extern type_config<uint32_t> c_top_files_per_program;
extern type_config<uint32_t> c_top_files_per_container;
/** Per-program device lists (trovi_analyzer.cpp). */
extern type_config<uint32_t> c_top_file_devices_per_program;
/** Per-container device lists (containers/container_emission.cpp). */
extern type_config<uint32_t> c_top_file_devices_per_container;
/** The host's device list (analyzer_flush.cpp). */
extern type_config<uint32_t> c_top_file_devices_per_host;
/** Host protocol statistics (analyzer_flush.cpp). */
extern type_config<bool> c_protocols_enabled;
/** Containers per sample and the names always reported (containers/container_emission.cpp). */
extern type_config_const_ptr<uint32_t> c_containers_limit;
extern type_config<std::vector<std::string>> c_containers_include;
