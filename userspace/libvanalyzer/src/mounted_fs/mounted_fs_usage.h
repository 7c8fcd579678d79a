// The analyzer's mounted file systems: with the external reader process
// (set_fs_usage_from_external_proc), once a second the list of containers
// whose mounts it measures, and the mounts and device names of its last
// answer; without it, the host's mount table read in place at each flush.
// Owned by the analyzer core, which makes the in-place reader at capture
// start and asks, receives and writes the mounts inside its flush; the
// device names also name the file devices of the programs and containers.
// Capture thread only.
#pragma once

#include "mounted_fs/mounted_fs.h"
#include "records/analyzer_progtable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrixproto
{
class metrics;
}

class mounted_fs_proxy;
class mounted_fs_reader;
class periodic_runner;
class tracer_emitter;
class trovi;
class trovi_configuration;
class trovi_procfs_parser;

class mounted_fs_usage
{
public:
	/** The inspector may be null; the procfs parser is the analyzer's, made at capture start.
	 */
	mounted_fs_usage(trovi *inspector,
	                 const std::unique_ptr<trovi_procfs_parser> &procfs_parser);
	~mounted_fs_usage();
	mounted_fs_usage(const mounted_fs_usage &) = delete;
	mounted_fs_usage &operator=(const mounted_fs_usage &) = delete;

	/** Starts (or stops) asking the external reader process. */
	void set_fs_usage_from_external_proc(bool on);
	/** The in-place reader of the mount table, under the settings' mount rules and limit. */
	void make_reader(trovi_configuration &configuration);
	/**
	 * Asks the reader for one process of each container that is no pod sandbox and
	 * ran for more than 10 s before next_flush_ns.
	 */
	void mounted_fs_request(const tracer_emitter &parent_span,
	                        const progtable_by_container_t &by_container,
	                        uint64_t next_flush_ns);
	/** Takes the reader's last answer, when there is one. */
	void receive();
	/** The host's mounts: of the reader's answer, else of the mount table (live only). */
	void emit_host_mounts(tavrixproto::metrics &metrics, bool capture_file);

	std::unordered_map<std::string, std::vector<mounted_fs>> m_mounted_fs;
	std::unordered_map<uint64_t, std::string> m_device_names;
	std::unique_ptr<mounted_fs_reader> m_mounted_fs_reader;
	std::unique_ptr<mounted_fs_proxy> m_mounted_fs_proxy;
	std::unique_ptr<periodic_runner> m_mounted_fs_request_runner;
	bool m_remotefs_enabled = false;

private:
	trovi *m_inspector;
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
};
