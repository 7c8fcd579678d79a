// The analyzer's audit tap, its settings and its flush.
#include "security/audit_tap_state.h"

#include "config/type_config.h"
#include "security/audit_tap.h"
#include "security/audit_tap_handler.h"

namespace
{
type_config<bool> c_audit_tap_emit_local_connections(false, "Track local connections", "audit_tap",
                                                     "emit_local_connections", "");
type_config<bool> c_audit_tap_emit_pending_connections(false, "Track pending connections",
                                                       "audit_tap", "emit_pending_connections", "");
type_config<bool> c_audit_tap_emit_opened_files(false, "Track opened files", "audit_tap",
                                                "emit_opened_files", "");
} // namespace

audit_tap_state::audit_tap_state() = default;

audit_tap_state::~audit_tap_state() = default;

bool audit_tap_state::enable_audit_tap(env_hash_config *config, const std::string &machine_id)
{
	m_audit_tap_pending_connections = c_audit_tap_emit_pending_connections.get_value();
	m_audit_tap = std::make_shared<audit_tap>(config, machine_id,
	                                          c_audit_tap_emit_local_connections.get_value());
	return c_audit_tap_emit_opened_files.get_value();
}

void audit_tap_state::flush(uint64_t ts, trovi *inspector, audit_tap_handler *handler)
{
	if(m_audit_tap == nullptr)
	{
		return;
	}
	if(m_emit_audit_tap_envs)
	{
		m_audit_tap->emit_pending_envs(inspector);
	}
	const tap::AuditLog *batch = m_audit_tap->get_events();
	if(batch != nullptr)
	{
		handler->audit_tap_data_ready(ts, batch);
	}
	m_audit_tap->clear();
}
