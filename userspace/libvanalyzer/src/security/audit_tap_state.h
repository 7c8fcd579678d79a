// The analyzer's audit tap: made on request before the capture starts, with
// the settings read then (whether pending connections are tracked, whether
// file opens are registered), and handed, at each flush, to the protocol
// side's handler. Owned by the analyzer core; the thread records and the
// file-open callback share the tap, the process emission adds its
// connections, and only the capture thread changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class audit_tap;
class audit_tap_handler;
class trovi;
struct env_hash_config;

class audit_tap_state
{
public:
	audit_tap_state();
	~audit_tap_state();
	audit_tap_state(const audit_tap_state &) = delete;
	audit_tap_state &operator=(const audit_tap_state &) = delete;

	/**
	 * Makes the tap from the environment settings and the machine id; true
	 * when the file opens are to reach it (audit_tap.emit_opened_files).
	 */
	bool enable_audit_tap(env_hash_config *config, const std::string &machine_id);
	/** The tap, empty until enabled; each thread record made later shares it. */
	const std::shared_ptr<audit_tap> &tap() const { return m_audit_tap; }
	/** Whether the connection table keeps pending connections for the tap. */
	bool pending_connections() const { return m_audit_tap_pending_connections; }
	/** The flush's step: the interval's batch goes to handler, then the tap starts anew. */
	void flush(uint64_t ts, trovi *inspector, audit_tap_handler *handler);

private:
	friend class trovi_analyzer_test_access;

	std::shared_ptr<audit_tap> m_audit_tap;
	/** Pending environments are emitted at each flush; nothing turns it on yet. */
	bool m_emit_audit_tap_envs = false;
	bool m_audit_tap_pending_connections = false;
};
