// A plug-in library opened at run time: resolves and checks its exported
// functions and metadata, validates and applies its init configuration,
// and serves as event source and field publisher. Owns the library handle
// and the plug-in's state, released with the last shared pointer.
// Used on the thread that owns the inspector.
#pragma once

#include "capture/morv_types.h"
#include "filter/trovi_filter_check_types.h"
#include "plugin/trovi_plugin_caps.h"

#include <memory>

class trovi_filter_check;
namespace Json
{
class Value;
}

class trovi_plugin : public trovi_plugin_cap_sourcing, public trovi_plugin_cap_extraction
{
public:
	/**
	 * Loads, checks and initialises the plug-in at path. Null with error set
	 * on a failure to load, resolve or initialise it; throws trovi_exception
	 * for bad field, event-source or init-configuration documents. The
	 * library is closed on every failure.
	 */
	static std::shared_ptr<trovi_plugin>
	create(const std::string &path, const std::string &init_config, std::string &error);
	static bool is_plugin_loaded(const std::string &path);
	// The prototype field check of an extraction plug-in's fields.
	static trovi_filter_check *new_filtercheck(std::shared_ptr<trovi_plugin> plugin);
	static void destroy_handle(void *handle);

	explicit trovi_plugin(void *handle);
	~trovi_plugin() override;
	trovi_plugin(const trovi_plugin &) = delete;
	trovi_plugin &operator=(const trovi_plugin &) = delete;

	uint32_t caps() const override { return m_caps; }
	bool init(const std::string &config) override;
	void destroy() override;
	std::string get_last_error() const override;
	const std::string &name() const override { return m_name; }
	const std::string &description() const override { return m_description; }
	const std::string &contact() const override { return m_contact; }
	const trovi_version &plugin_version() const override { return m_plugin_version; }
	const trovi_version &required_api_version() const override
	{
		return m_required_api_version;
	}
	std::string get_init_schema(tq_plugin_schema_type &schema_type) const override;

	morv_source_plugin *as_morv_source() override;
	uint32_t id() const override { return m_id; }
	const std::string &event_source() const override { return m_event_source; }
	std::string get_progress(uint32_t &progress) const override;
	std::string event_to_string(trovi_evt *evt) const override;
	std::vector<open_param> list_open_params() const override;

	const std::set<std::string> &extract_event_sources() const override
	{
		return m_extract_event_sources;
	}
	bool extract_fields(tq_plugin_event &evt, uint32_t num_fields,
	                    tq_plugin_extract_field *fields) const override;
	const std::vector<filtercheck_field_info> &fields() const override { return m_fields; }
	bool is_source_compatible(const std::string &source) const override;

	// The symbol's address, or null with error "Dynamic library symbol "
	// + name + " not present".
	void *getsym(const char *name, std::string &error);

	// Payloads longer than this are shown cut when rendered as text.
	static constexpr uint32_t MAX_RENDERED_DATA = 50;

private:
	bool resolve_dylib_symbols(std::string &error);
	bool read_text(const char *what, const char *text, std::string &out, std::string &error);
	void resolve_dylib_fields();
	void resolve_dylib_field_arg(const Json::Value &root, filtercheck_field_info &field);
	void resolve_dylib_extract_event_sources();
	void validate_init_config(std::string &config);
	void validate_init_config_json_schema(std::string &config, const std::string &schema);
	[[noreturn]] void fail(const std::string &suffix) const;
	// The plug-in's text of a JSON document, refused when unbounded.
	std::string document_text(const char *what, const char *text) const;

	std::string m_name;
	std::string m_description;
	std::string m_contact;
	trovi_version m_plugin_version;
	trovi_version m_required_api_version;

	tq_plugin_get_required_api_version_fn m_get_required_api_version = nullptr;
	tq_plugin_get_last_error_fn m_get_last_error = nullptr;
	tq_plugin_get_name_fn m_get_name = nullptr;
	tq_plugin_get_description_fn m_get_description = nullptr;
	tq_plugin_get_contact_fn m_get_contact = nullptr;
	tq_plugin_get_version_fn m_get_version = nullptr;
	tq_plugin_init_fn m_init = nullptr;
	tq_plugin_destroy_fn m_destroy = nullptr;
	tq_plugin_get_init_schema_fn m_get_init_schema = nullptr;
	tq_plugin_get_id_fn m_get_id = nullptr;
	tq_plugin_get_event_source_fn m_get_event_source = nullptr;
	tq_plugin_open_fn m_open = nullptr;
	tq_plugin_close_fn m_close = nullptr;
	tq_plugin_next_batch_fn m_next_batch = nullptr;
	tq_plugin_get_progress_fn m_get_progress = nullptr;
	tq_plugin_list_open_params_fn m_list_open_params = nullptr;
	tq_plugin_event_to_string_fn m_event_to_string = nullptr;
	tq_plugin_get_fields_fn m_get_fields = nullptr;
	tq_plugin_extract_fields_fn m_extract_fields = nullptr;
	tq_plugin_get_extract_event_sources_fn m_get_extract_event_sources = nullptr;

	void *m_state = nullptr;
	uint32_t m_caps = 0;
	void *m_handle;
	uint32_t m_id = UINT32_MAX;
	std::string m_event_source;
	morv_source_plugin m_source_plugin{};
	std::vector<filtercheck_field_info> m_fields;
	std::set<std::string> m_extract_event_sources;
};
