#pragma once

#include "event_source/event_source.h"
#include "event_source/metadata_receiver.h"
#include "event_source/trovi_handle.h"
#include "watchdog/running_state_runnable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_ipv4_ifinfo;

/**
 * The agent's capture loop. Owns an inspector, opens it through a
 * capture-mode handle and, on its own supervised thread, takes one event
 * after another: the inspector parses it and hands it to the analyzer, then
 * every registered listener sees it. Between events the loop serves a
 * pending capture-mode change (to no-driver mode in place; back to a driver
 * mode by an agent restart) and a pending interface refresh. Requests come
 * from any thread; everything else runs on the capture thread.
 */
class trovi_event_source : public event_source,
                           public tvagent::running_state_runnable,
                           public metadata_receiver
{
public:
	using state = trovi_handle::state;

	trovi_event_source(std::unique_ptr<trovi_handle> handle, bool stop_on_capture_errors,
	                   const std::vector<std::string> &suppressed_comms,
	                   const std::vector<uint16_t> &ignored_event_types, uint64_t max_events,
	                   const std::string &host_mac, bool static_container,
	                   const std::string &static_id, const std::string &static_name,
	                   const std::string &static_image);
	~trovi_event_source() override;

	/** Opens the capture; called once before the thread runs. */
	void start() override;

	/**
	 * Asks for a mode change, served after the next event. False when the
	 * configuration forbids the mode, when the value names no mode, or when
	 * another request is still pending.
	 */
	bool request_state_change(state requested);
	state current_state() const { return m_handle->current_state(); }

	trovi *get_trovi() { return m_trovi; }
	/** Reads from inspector from now on; the owned one stays alive, unread. */
	void replace_trovi(trovi *inspector);

	/** Nanoseconds of the last processed event; 0 before the first. */
	uint64_t get_last_event_timestamp() const { return m_last_event_ts.load(); }

	/** Lets the process announce a restart again (tests only). */
	static void reset_restore_announcement_for_test();

	void refresh_interfaces() override;
	/** The record replaces one still pending: the capture thread imports only the latest. */
	void refresh_interfaces(unsigned int address, std::string name) override;

protected:
	void do_run() override;
	/** False once the last event lags the wall clock by the worker time-out. */
	bool is_component_healthy() const override;

private:
	bool run_helper();
	void check_change_state(uint64_t event_ts);
	void refresh_interfaces_now();
	void emit_user_event(uint64_t event_ts, const char *name, const char *description) const;
	static void delay();

	// Destroyed in reverse order: the handle closes the current inspector
	// before the owned one goes.
	std::unique_ptr<trovi> m_owned_trovi;
	trovi *m_trovi;
	std::unique_ptr<trovi_handle> m_handle;
	bool m_stop_on_capture_errors;
	std::atomic<trovi_ipv4_ifinfo *> m_pending_interface;
	std::atomic<bool> m_refresh_interfaces;
	std::atomic<uint32_t> m_requested_state;
	int64_t m_last_nodriver_switch_ns;
	std::vector<std::string> m_suppressed_comms;
	std::vector<uint16_t> m_ignored_event_types;
	uint64_t m_max_events;
	uint64_t m_events_processed;
	std::atomic<uint64_t> m_last_event_ts;
	std::string m_host_mac;
};
