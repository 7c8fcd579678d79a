// What the baseliner asks of the analyzer: its settings, the process name the
// Java metrics helper reported for a pid, and the infrastructure state that
// names a workload, and the news that the baseline's run-time calculation
// started or stopped. The analyzer core implements it; the baseliner changes
// nothing else of the analyzer through it.
#pragma once

#include <string>

class infrastructure_state;
class infrastructure_state_iface;
class trovi_configuration;

class baseliner_context
{
public:
	virtual ~baseliner_context() = default;
	virtual const trovi_configuration *get_configuration_read_only() const = 0;
	/** The process name the Java metrics helper reported for pid, if any. */
	virtual bool find_java_process_name(int pid, std::string &name) const = 0;
	/** Null without an infrastructure state. */
	virtual infrastructure_state *mutable_infra_state() = 0;
	/** The same state as its lookups ask it; null without one. */
	virtual infrastructure_state_iface *infra_iface() const = 0;
	/** After each change of is_baseline_runtime_enabled(), which the intake reads. */
	virtual void on_baseline_runtime_changed() {}
};
