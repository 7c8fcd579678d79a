#pragma once

#include "config/type_config.h"
#include "infrastructure_store/interval_timer.h"
#include "vxc_internal.pb.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/** A backup file that cannot be opened or parsed. */
class persistent_state_error : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

/** The backup settings; read once, by the infrastructure state's constructor. */
struct persistent_state_builder
{
	static type_config<std::string> c_k8s_persistent_state_path;
	static type_config<uint16_t> c_k8s_persistent_state_frequency;
	static type_config<uint64_t> c_k8s_persistent_state_max_age;
};

/**
 * The last exported global and local Kubernetes states on disk, one file
 * each: written at most once per period (through the safe-file helper, so a
 * crash or a full disk never leaves a truncated backup), restored at most
 * once per process and only when recent enough. A restored state is never
 * reread nor replaced. Used on the analyzer's thread.
 */
class persistent_state
{
public:
	enum source_t
	{
		GLOBAL = 0,
		LOCAL = 1,
	};

	static const std::vector<std::string> FILE_NAME;
	/** A larger file is refused before it is read: no state of a cluster comes near it. */
	static constexpr size_t MAX_FILE_SIZE = 256 * 1024 * 1024;

	/** Writes nothing: the directory is made (owner-only) by the first store. */
	persistent_state(const std::string &directory, uint16_t frequency_s, uint32_t max_age_s);
	persistent_state(persistent_state &&) = default;

	std::string file_name(source_t source) const;
	/**
	 * Writes when the source's timer is due, making the directory when missing
	 * (a failure is logged); a failed write waits for the next period.
	 */
	void store(uint64_t ts, source_t source, const tavrixproto::k8s_state &state);
	void store_global(uint64_t ts, const tavrixproto::k8s_state &state)
	{
		store(ts, GLOBAL, state);
	}
	void store_local(uint64_t ts, const tavrixproto::k8s_state &state)
	{
		store(ts, LOCAL, state);
	}
	/** Throws persistent_state_error. */
	vxc_internal::persistent_state parse(source_t source) const;
	bool too_old(uint64_t now, source_t source) const;
	bool restore(uint64_t now, source_t source);
	void restore_global(uint64_t now) { get_global(now); }
	void restore_local(uint64_t now) { get_local(now); }
	/** Whether a restored state is there (restoring once on first call), and the state. */
	std::pair<bool, const tavrixproto::k8s_state &> get_global(uint64_t now);
	std::pair<bool, const tavrixproto::k8s_state &> get_local(uint64_t now);
	std::pair<bool, const tavrixproto::k8s_state &> get(source_t source) const;

private:
	void make_directory() const;
	std::pair<bool, const tavrixproto::k8s_state &> get_restored(uint64_t now, source_t source);
	vxc_internal::persistent_state &slot(source_t source);
	const vxc_internal::persistent_state &slot(source_t source) const;

	std::string m_directory;
	uint16_t m_frequency_s;
	uint64_t m_max_age_ns;
	vxc_internal::persistent_state m_global;
	vxc_internal::persistent_state m_local;
	interval_timer m_local_timer;
	interval_timer m_global_timer;
	bool m_global_restored = false;
	bool m_local_restored = false;
	bool m_local_restore_failed = false;
	bool m_global_restore_failed = false;
};
