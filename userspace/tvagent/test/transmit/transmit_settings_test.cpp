// The transmit side's settings: registered under their keys with their
// defaults and descriptions, none hidden.

#include "transmit/metric_serializer.h"
#include "transmit/protocol_handler.h"

#include "config/configuration_manager.h"
#include "config/type_config.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct bool_setting
{
	const char *key;
	const type_config<bool> *unit;
	bool default_value;
	const char *description;
};

TEST(transmit_settings, boolean_settings_are_registered_with_their_defaults)
{
	const bool_setting settings[] = {
	    {"compression.enabled", &protocol_handler::c_compression_enabled, true,
	     "set to true to compress protobufs sent to the collector"},
	    {"protobuf_print", &protocol_handler::c_print_protobuf, false,
	     "set to true to print the protobuf with each flush"},
	    {"audit_tap.debug_only", &protocol_handler::c_audit_tap_debug_only, true,
	     "set to true to only log audit tap, but not emit"},
	    {"secure_audit_streams.debug", &protocol_handler::c_secure_audit_debug_enabled, false,
	     "set to true to log secure audit protobufs"},
	    {"network_topology.debug", &protocol_handler::c_secure_netsec_debug_enabled, false,
	     "set to true to log secure netsec protobufs"},
	    {"pelvobaseline.debug", &protocol_handler::c_secure_profiling_debug_enabled, false,
	     "set to true to log secure profiling protobufs"},
	};
	for(const bool_setting &s : settings)
	{
		SCOPED_TRACE(s.key);
		EXPECT_EQ(s.unit, configuration_manager::instance()->get_configuration_unit(s.key));
		EXPECT_EQ(s.default_value, s.unit->get_default());
		EXPECT_EQ(s.description, s.unit->get_description());
		EXPECT_FALSE(s.unit->hidden());
	}
}

TEST(transmit_settings, the_metrics_location_is_registered_empty)
{
	const type_config<std::string> &unit = tvagent::metric_serializer::c_metrics_dir;
	EXPECT_EQ(&unit, configuration_manager::instance()->get_configuration_unit(
	                     "metricsfile.location"));
	EXPECT_EQ("", unit.get_default());
	EXPECT_EQ("Location where serialized metrics are written to file, if set.",
	          unit.get_description());
	EXPECT_FALSE(unit.hidden());
}
} // namespace
