// What the descriptor listener asks of the analyzer beyond what its records
// ask: which file and device lists the settings report, the environment
// settings, the user-defined container resolver and the statsd path. The
// analyzer core implements it; the listener changes analyzer state only
// through the connection table's manager it is handed, the transaction
// table and inject_statsd_metric.
#pragma once

#include "records/record_context.h"
#include "settings/analyzer_core_settings.h"

#include <cstdint>
#include <string>

struct env_hash_config;
class trovi_container_manager;
class trovi_threadinfo;

class fd_listener_context : public record_context
{
public:
	// The three below are read on every file read and write: inline.
	bool detailed_fileio_reporting() const
	{
		return c_top_files_per_program.get_value() != 0 ||
		       c_top_files_per_container.get_value() != 0;
	}
	/** The host's device list is reported (its setting is above 0). */
	bool host_device_reporting() const { return c_top_file_devices_per_host.get_value() != 0; }
	/** A program's or a container's device list is reported. */
	bool process_device_reporting() const
	{
		return c_top_file_devices_per_program.get_value() != 0 ||
		       c_top_file_devices_per_container.get_value() != 0;
	}

	/** Environment settings, with the entries left out of environment hashes. */
	virtual env_hash_config *get_env_hash_config() = 0;
	/** The container manager's first question: false without a resolver, else its verdict. */
	virtual bool resolve_custom_container(trovi_container_manager *manager,
	                                      trovi_threadinfo *thread,
	                                      bool query_os_for_missing_info) = 0;
	virtual bool has_statsite_proxy() const = 0;
	/** A statsd datagram a local process sent, for the statsite helper. */
	virtual void inject_statsd_metric(const std::string &container_id, bool loopback,
	                                  const char *data, uint32_t len) = 0;
};
