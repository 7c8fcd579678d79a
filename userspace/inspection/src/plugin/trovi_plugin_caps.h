// The two faces a plug-in shows the rest of the library: an event source
// the capture library reads, and a publisher of fields the filter and
// format languages use. Both share the common metadata and lifecycle.
#pragma once

#include "plugin/tq_plugin_api.h"
#include "plugin/trovi_version.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class trovi_evt;
struct filtercheck_field_info;
struct morv_source_plugin;

class trovi_plugin_cap_common
{
public:
	virtual ~trovi_plugin_cap_common() = default;
	virtual uint32_t caps() const = 0;
	virtual bool init(const std::string &config) = 0;
	virtual void destroy() = 0;
	virtual std::string get_last_error() const = 0;
	virtual const std::string &name() const = 0;
	virtual const std::string &description() const = 0;
	virtual const std::string &contact() const = 0;
	virtual const trovi_version &plugin_version() const = 0;
	virtual const trovi_version &required_api_version() const = 0;
	virtual std::string get_init_schema(tq_plugin_schema_type &schema_type) const = 0;
};

class trovi_plugin_cap_sourcing : public trovi_plugin_cap_common
{
public:
	// One suggested value for the open parameters.
	struct open_param
	{
		std::string value;
		std::string desc;
		std::string separator;
	};

	// The capture library's source record for this plug-in.
	virtual morv_source_plugin *as_morv_source() = 0;
	virtual uint32_t id() const = 0;
	virtual const std::string &event_source() const = 0;
	// Progress in hundredths of a percent, and the plug-in's text for it.
	virtual std::string get_progress(uint32_t &progress) const = 0;
	virtual std::string event_to_string(trovi_evt *evt) const = 0;
	virtual std::vector<open_param> list_open_params() const = 0;
};

class trovi_plugin_cap_extraction : public trovi_plugin_cap_common
{
public:
	virtual const std::set<std::string> &extract_event_sources() const = 0;
	virtual bool extract_fields(tq_plugin_event &evt, uint32_t num_fields,
	                            tq_plugin_extract_field *fields) const = 0;
	virtual const std::vector<filtercheck_field_info> &fields() const = 0;
	virtual bool is_source_compatible(const std::string &source) const = 0;
};
