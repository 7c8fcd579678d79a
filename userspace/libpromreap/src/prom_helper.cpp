/*
 * Defines the scraping settings, switches off combinations that cannot work together, and supplies
 * small routines for time spans, labels and metric types. Settings that depend on one another are
 * corrected at two points: post_init hooks compare a setting with its fellow settings, while
 * validate_config needs facts from outside, namely the Prometheus switch, promreap_conf and the
 * root directory. Corrections are written back into the shared settings, so
 * can_use_metrics_request_callback and other readers see the outcome without repeating the checks.
 */
#include "prom_helper.h"

#include "config/configuration_manager.h"
#include "logging/log_sink.h"
#include "promreap_conf.h"

#include <atomic>

namespace
{
log_sink s_log(__FILE__, "promreap");
} // namespace

namespace prom_helper
{
type_config<bool> c_use_promreap(true, "Whether or not to use promreap for prometheus metrics",
                                 "use_promreap", "", "");
type_config<bool> c_prom_service_discovery(
    false, "Whether or not to enable Prometheus Service Discovery (aka promreap_v2)", "prometheus",
    "prom_service_discovery", "");
// The default starts with "unix:/", so validate_config moves it under the root directory. The web
// address below is a plain host and port and is left as configured.
type_config<std::string> c_promreap_sock("unix:/run/promreap.sock",
                                         "Socket address URL for promreap server",
                                         "promreap_address", "", "");
type_config<bool> c_allow_bypass(true, "Allow a metric endpoint to bypass limits and filters",
                                 "promreap_allow_bypass", "", "");
type_config<std::string> c_promreap_web_sock("127.0.0.1:9990",
                                             "Socket address URL for promreap web server",
                                             "promreap_web_address", "", "");
type_config<bool> c_promreap_web_enable(true, "Enable promreap web server with target status",
                                        "promreap_web_enable", "", "");
type_config<int> c_promreap_connect_interval(10, "Interval for attempting to connect to promreap",
                                             "promreap_connect_interval", "", "");
type_config<int> c_promreap_connect_delay(10, "Delay before attempting to connect to promreap",
                                          "promreap_connect_delay", "", "");
type_config_ptr<bool> c_export_fastproto =
    type_config_builder<bool>(false, "Whether or not to export metrics using newer protocol",
                              "promreap_fastproto", "", "")
        .post_init(
            [](type_config<bool> &self)
            {
	            // Just the unsupported pair is changed: a setting that is already false stays
	            // false whatever c_use_promreap says.
	            if(self.get_value() && !c_use_promreap.get_value())
	            {
		            s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		                      "promreap_fastproto enabled without promreap, disabling");
		            self.set(false);
	            }
            })
        .get();
type_config<int>
    c_promreap_stats_log_interval(60, "Interval for logging promreap timeseries statistics",
                                  "promreap_stats_log_interval", "", "");
type_config<bool> c_always_gather_stats(
    false, "Gather statistics and metadata in the background for all prometheus targets",
    "promreap_gather_stats", "", "");
type_config<bool> c_promreap_verbose(false,
                                     "Whether or not to enable promreap server verbose logging",
                                     "promreap_verbose", "", "");
type_config_ptr<bool> c_promreap_optimize_memory =
    type_config_builder<bool>(false, "Enable promreap v2 with optimized memory usage",
                              "promreap_optimized", "", "")
        .post_init(
            [](type_config<bool> &self)
            {
	            // Both conditions must hold for the setting to survive. With promreap on but
	            // service discovery off, the inner test is false and the setting is turned off.
	            if(self.get_value() &&
	               !(c_use_promreap.get_value() && c_prom_service_discovery.get_value()))
	            {
		            s_log.log(
		                Poco::Message::PRIO_INFORMATION, __LINE__,
		                "Memory optimized promreap enabled without promreap or service "
		                "discovery, disabling");
		            self.set(false);
	            }
            })
        .get();
// Its hook runs before the one of "promreap_optimized" (key order), so it
// sees that setting as loaded, not as corrected.
type_config_ptr<bool> c_promreap_enable_cache =
    type_config_builder<bool>(false, "Whether or not to enable caching in promreap optimized",
                              "promreap_enable_cache", "", "")
        .hidden()
        .post_init(
            [](type_config<bool> &self)
            {
	            if(self.get_value() && !c_promreap_optimize_memory->get_value())
	            {
		            s_log.log(
		                Poco::Message::PRIO_INFORMATION, __LINE__,
		                "promreap_cache enabled without promreap optimized, disabling");
		            self.set(false);
	            }
            })
        .get();
type_config<bool> c_promreap_emit_all(false,
                                      "Whether or not to enable promreap to emit all targets",
                                      "promreap_emit_all", "", "");

// Each correction goes straight into the shared setting. The fast protocol has two outcomes here:
// without raw metrics it is turned off; with raw and calculated metrics both on it stays on, and a
// log line tells that the calculated ones are left out.
void validate_config(bool prometheus_enabled, const promreap_conf &conf,
                     const std::string &root_dir)
{
	if(c_use_promreap.get_value() && !prometheus_enabled)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "promreap enabled without prometheus, disabling");
		c_use_promreap.set(false);
	}
	if(c_export_fastproto->get_value())
	{
		if(!conf.m_ingest_raw)
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "promreap_fastproto is only supported for raw metrics, disabling. "
			    "Enable prometheus.ingest_raw to enable fastproto");
			c_export_fastproto->set(false);
		}
		else if(conf.m_ingest_calculated)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "ingest_calculated is enabled but not supported with "
			          "promreap_fastproto.You will only get raw prometheus metrics");
		}
	}
	static const std::string unix_prefix = "unix:/";
	const std::string &address = c_promreap_sock.get_value();
	// compare clips the count to the string's length, so an address shorter than the prefix is
	// simply unequal and does not throw.
	if(address.compare(0, unix_prefix.size(), unix_prefix) == 0)
	{
		// The prefix's slash is cut off and put back after root_dir: with "/opt/agent",
		// "unix:/run/promreap.sock" becomes "unix:/opt/agent/run/promreap.sock". The result can
		// match the prefix again, so a second call would add root_dir twice; run this once per
		// loaded configuration.
		c_promreap_sock.set("unix:" + root_dir + "/" + address.substr(unix_prefix.size()));
	}
}

// The setting is looked up by name on every call, so its value is not cached here and a
// registration that comes later is still noticed.
bool flush_10s_enabled()
{
	static const std::string key = "10s_flush_enable";
	static std::atomic<bool> s_reported{false};
	configuration_manager *manager = configuration_manager::instance();
	if(!manager->is_registered(key))
	{
		// exchange returns the previous value, so when several threads arrive together exactly one
		// sees false and logs.
		if(!s_reported.exchange(true))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "setting %s is not registered, taking it as off", key.c_str());
		}
		return false;
	}
	const type_config<bool> *unit = manager->get_config<bool>(key);
	// A lookup that yields no setting counts as off, the same answer as for an unregistered key.
	return unit != nullptr && unit->get_value();
}

bool can_use_metrics_request_callback()
{
	// The fast protocol is tested first; while it is off, the flush setting is not looked up and
	// its warning cannot appear.
	return c_export_fastproto->get_value() && flush_10s_enabled();
}

bool metric_type_is_raw(agent_promreap::Sample_LegacyMetricType type)
{
	return type == agent_promreap::Sample::MT_INVALID || type == agent_promreap::Sample::MT_RAW;
}

uint32_t elapsed_s(uint64_t start_ns, uint64_t end_ns)
{
	// The subtraction below is unsigned: an end one nanosecond before the start would otherwise
	// wrap to a span of centuries.
	if(end_ns < start_ns)
	{
		return 0;
	}
	// Integer division drops the fraction: a span of 2999999999 ns gives 2 seconds.
	return static_cast<uint32_t>((end_ns - start_ns) / get_one_second_in_ns());
}

std::string get_label_value(const agent_promreap::Sample &sample, const std::string &name)
{
	for(const agent_promreap::Label &label : sample.labels())
	{
		if(label.name() == name)
		{
			return label.value();
		}
	}
	// A missing label and a label with an empty value give the same answer, so callers cannot tell
	// them apart.
	return "";
}

// Changes the same label that get_label_value would read, the first with that name; later
// duplicates keep their values. labels must not be null.
void set_label_value(google::protobuf::RepeatedPtrField<agent_promreap::Label> *labels,
                     const std::string &name, const std::string &value)
{
	for(agent_promreap::Label &label : *labels)
	{
		if(label.name() == name)
		{
			label.set_value(value);
			return;
		}
	}
	agent_promreap::Label *label = labels->Add();
	label->set_name(name);
	label->set_value(value);
}
} // namespace prom_helper
