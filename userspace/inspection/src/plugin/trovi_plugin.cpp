/*
 * Opens a shared library, resolves its exports, copies its metadata and then drives it through the
 * stored function pointers. Creation runs in a fixed order: symbols and capabilities,
 * configuration check, init. Init yields the state that is passed to later calls such as
 * extraction, which fails without it. Teardown runs in reverse, releasing the state before the
 * library that holds its code is closed. Optional exports may stay null, and their users test for
 * that and fall back to a plain result.
 */
#include "plugin/trovi_plugin.h"

#include "event/trovi_evt.h"
#include "plugin/tq_plugin_text.h"
#include "plugin/trovi_filter_check_plugin.h"
#include "trovi_exception.h"

#include <dlfcn.h>

namespace
{

// T is deduced from the slot, so the cast follows the member's declared function type. Each call
// rewrites error, clearing it on success.
template <typename T>
void lookup(trovi_plugin &plugin, T &slot, const char *name, std::string &error)
{
	slot = reinterpret_cast<T>(plugin.getsym(name, error));
}

} // namespace

trovi_plugin::trovi_plugin(void *handle) : m_handle(handle) {}

trovi_plugin::~trovi_plugin()
{
	// The state has to go first: m_destroy points to code inside the library, which may be
	// unmapped once the handle is closed.
	destroy();
	destroy_handle(m_handle);
}

void trovi_plugin::destroy_handle(void *handle)
{
	if(handle != nullptr)
	{
		dlclose(handle);
	}
}

std::shared_ptr<trovi_plugin>
trovi_plugin::create(const std::string &path, const std::string &init_config, std::string &error)
{
	void *handle = dlopen(path.c_str(), RTLD_LAZY);
	if(handle == nullptr)
	{
		const char *text = dlerror();
		error = "error loading plugin " + path + ": " + (text != nullptr ? text : "");
		return nullptr;
	}
	// The object owns the handle from here on: every failure below closes it.
	std::shared_ptr<trovi_plugin> plugin(new trovi_plugin(handle));
	if(!plugin->resolve_dylib_symbols(error))
	{
		return nullptr;
	}
	if(plugin->m_caps == 0)
	{
		error = "Desired plugin has no capability.";
		return nullptr;
	}
	// A missing optional symbol leaves its message behind although resolving succeeded, so error
	// is emptied before the remaining steps.
	error.clear();
	// A copy, because validation may replace an empty configuration with "{}" before init sees it.
	std::string config = init_config;
	plugin->validate_init_config(config);
	if(!plugin->init(config))
	{
		error = "Could not initialize plugin: " + plugin->get_last_error();
		return nullptr;
	}
	return plugin;
}

bool trovi_plugin::is_plugin_loaded(const std::string &path)
{
	// RTLD_NOLOAD yields a handle only if the library is already in the process; it does not load
	// it.
	void *handle = dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY);
	if(handle == nullptr)
	{
		return false;
	}
	// The lookup took a reference of its own.
	dlclose(handle);
	return true;
}

trovi_filter_check *trovi_plugin::new_filtercheck(std::shared_ptr<trovi_plugin> plugin)
{
	return new trovi_filter_check_plugin(std::move(plugin));
}

void *trovi_plugin::getsym(const char *name, std::string &error)
{
	void *symbol = dlsym(m_handle, name);
	if(symbol == nullptr)
	{
		error = std::string("Dynamic library symbol ") + name + " not present";
		return nullptr;
	}
	error.clear();
	return symbol;
}

// A null text passes as empty. When the text is too long, out holds the cut version and error
// names the export that returned it.
bool trovi_plugin::read_text(const char *what, const char *text, std::string &out,
                             std::string &error)
{
	if(tq_plugin_copy_text(text, TQ_PLUGIN_MAX_TEXT_LEN, out))
	{
		return true;
	}
	error = std::string(what) + " returned a text longer than " +
	        std::to_string(TQ_PLUGIN_MAX_TEXT_LEN) + " bytes";
	return false;
}

bool trovi_plugin::resolve_dylib_symbols(std::string &error)
{
	// The API version is settled before other exports are looked up or called, so an incompatible
	// library is turned away early.
	lookup(*this, m_get_required_api_version, "plugin_get_required_api_version", error);
	if(m_get_required_api_version == nullptr)
	{
		error = "Could not resolve plugin_get_required_api_version function";
		return false;
	}
	std::string text;
	if(!read_text("plugin_get_required_api_version", m_get_required_api_version(), text, error))
	{
		return false;
	}
	m_required_api_version = trovi_version(text);
	if(!m_required_api_version.m_valid)
	{
		error = "Could not parse version string from " + text;
		return false;
	}
	if(!m_required_api_version.compatible_with(trovi_version(TQ_PLUGIN_API_VERSION)))
	{
		error =
		    "Unsupported plugin required api version " + m_required_api_version.as_string();
		return false;
	}

	lookup(*this, m_get_last_error, "plugin_get_last_error", error);
	if(m_get_last_error == nullptr)
	{
		return false;
	}
	lookup(*this, m_get_name, "plugin_get_name", error);
	if(m_get_name == nullptr)
	{
		return false;
	}
	lookup(*this, m_get_description, "plugin_get_description", error);
	if(m_get_description == nullptr)
	{
		return false;
	}
	lookup(*this, m_get_contact, "plugin_get_contact", error);
	if(m_get_contact == nullptr)
	{
		return false;
	}
	lookup(*this, m_get_version, "plugin_get_version", error);
	if(m_get_version == nullptr)
	{
		return false;
	}
	// None of these three is required at this stage. Without plugin_init, however, init returns
	// false later and creation fails.
	lookup(*this, m_init, "plugin_init", error);
	lookup(*this, m_destroy, "plugin_destroy", error);
	lookup(*this, m_get_init_schema, "plugin_get_init_schema", error);

	// Evaluation stops at the first overlong text, whose message is then kept in error. The name
	// is read first and must be set before the document parsing below, whose exceptions quote it.
	if(!read_text("plugin_get_name", m_get_name(), m_name, error) ||
	   !read_text("plugin_get_description", m_get_description(), m_description, error) ||
	   !read_text("plugin_get_contact", m_get_contact(), m_contact, error) ||
	   !read_text("plugin_get_version", m_get_version(), text, error))
	{
		return false;
	}
	m_plugin_version = trovi_version(text);
	if(!m_plugin_version.m_valid)
	{
		error = "Could not parse version string from " + text;
		return false;
	}

	// Each lookup runs only if the previous one succeeded, so a non-null m_next_batch proves that
	// id, event source, open, close and next batch are all present.
	lookup(*this, m_get_id, "plugin_get_id", error);
	if(m_get_id != nullptr)
	{
		lookup(*this, m_get_event_source, "plugin_get_event_source", error);
	}
	if(m_get_event_source != nullptr)
	{
		lookup(*this, m_open, "plugin_open", error);
	}
	if(m_open != nullptr)
	{
		lookup(*this, m_close, "plugin_close", error);
	}
	if(m_close != nullptr)
	{
		lookup(*this, m_next_batch, "plugin_next_batch", error);
	}
	if(m_next_batch != nullptr)
	{
		m_caps |= CAP_SOURCING;
		lookup(*this, m_get_progress, "plugin_get_progress", error);
		lookup(*this, m_list_open_params, "plugin_list_open_params", error);
		lookup(*this, m_event_to_string, "plugin_event_to_string", error);
		m_id = m_get_id();
		if(!read_text("plugin_get_event_source", m_get_event_source(), m_event_source,
		              error))
		{
			return false;
		}
	}
	else
	{
		// A library with only part of the sourcing set, say id and open but no next batch, keeps
		// none of it.
		m_get_id = nullptr;
		m_get_event_source = nullptr;
		m_open = nullptr;
		m_close = nullptr;
	}

	lookup(*this, m_get_fields, "plugin_get_fields", error);
	lookup(*this, m_extract_fields, "plugin_extract_fields", error);
	if(m_get_fields != nullptr && m_extract_fields != nullptr)
	{
		m_caps |= CAP_EXTRACTION;
		lookup(*this, m_get_extract_event_sources, "plugin_get_extract_event_sources",
		       error);
		// Unlike the steps above, these two report bad documents by throwing, not through error.
		resolve_dylib_fields();
		resolve_dylib_extract_event_sources();
		if((m_caps & CAP_SOURCING) != 0)
		{
			// A plug-in's own source counts as extractable even if its list leaves it out. If it
			// has no list, the set holds just this source.
			m_extract_event_sources.insert(m_event_source);
		}
	}
	else
	{
		m_get_fields = nullptr;
		m_extract_fields = nullptr;
	}
	return true;
}

bool trovi_plugin::init(const std::string &config)
{
	if(m_init == nullptr)
	{
		return false;
	}
	// Starts as failure, so a plug-in that never writes rc is not taken as initialised.
	int32_t rc = TQ_PLUGIN_FAILURE;
	void *state = m_init(config.c_str(), &rc);
	// Kept even when rc reports failure: creation then reads the plug-in's error through this
	// state, and the destructor releases it.
	if(state != nullptr)
	{
		m_state = state;
	}
	return rc == TQ_PLUGIN_SUCCESS;
}

void trovi_plugin::destroy()
{
	if(m_state != nullptr && m_destroy != nullptr)
	{
		m_destroy(m_state);
		// Reset so that the destructor's call does nothing after an explicit destroy.
		m_state = nullptr;
	}
}

std::string trovi_plugin::get_last_error() const
{
	// The plug-in is asked only when it has a state; an init that returned none gives this fixed
	// text.
	if(m_state == nullptr || m_get_last_error == nullptr)
	{
		return "Plugin handle or get_last_error function not defined";
	}
	std::string text;
	tq_plugin_copy_text(m_get_last_error(m_state), TQ_PLUGIN_MAX_TEXT_LEN, text);
	return text;
}

std::string trovi_plugin::get_init_schema(tq_plugin_schema_type &schema_type) const
{
	schema_type = TQ_PLUGIN_SCHEMA_NONE;
	if(m_get_init_schema == nullptr)
	{
		return "";
	}
	return document_text("get_init_schema", m_get_init_schema(&schema_type));
}

morv_source_plugin *trovi_plugin::as_morv_source()
{
	if((m_caps & CAP_SOURCING) == 0)
	{
		throw trovi_exception("Can't create morv_source_plugin from a plugin without "
		                      "CAP_SOURCING capability.");
	}
	// The record lives in this object and borrows m_name, so it must not outlive the plug-in. Each
	// call refreshes these members but leaves instance alone, which get_progress depends on.
	m_source_plugin.id = m_id;
	m_source_plugin.name = m_name.c_str();
	m_source_plugin.state = m_state;
	m_source_plugin.plugin_open = m_open;
	m_source_plugin.plugin_close = m_close;
	m_source_plugin.plugin_next_batch = m_next_batch;
	m_source_plugin.plugin_get_last_error = m_get_last_error;
	return &m_source_plugin;
}

std::string trovi_plugin::get_progress(uint32_t &progress) const
{
	progress = 0;
	if(m_get_progress == nullptr || m_source_plugin.instance == nullptr)
	{
		return "";
	}
	std::string text;
	tq_plugin_copy_text(m_get_progress(m_state, m_source_plugin.instance, &progress),
	                    TQ_PLUGIN_MAX_TEXT_LEN, text);
	return text;
}

std::string trovi_plugin::event_to_string(trovi_evt *evt) const
{
	const trovi_evt_param *payload = evt->get_param(1);
	const auto *data = reinterpret_cast<const uint8_t *>(payload->m_val);
	std::string text;
	// The plug-in's own rendering wins if it is not empty; otherwise the raw payload is shown.
	if(m_state != nullptr && m_event_to_string != nullptr)
	{
		tq_plugin_event event{evt->m_evtnum, data, payload->m_len, evt->get_ts()};
		tq_plugin_copy_text(m_event_to_string(m_state, &event), TQ_PLUGIN_MAX_TEXT_LEN,
		                    text);
	}
	if(!text.empty())
	{
		return text;
	}
	text = "datalen=" + std::to_string(payload->m_len) + " data=";
	// Only the shown part is scanned and printed. A 60-byte printable payload gives "datalen=60
	// data=", its first 50 bytes and "...", and a control byte at offset 55 does not make it
	// binary.
	const uint32_t shown =
	    payload->m_len < MAX_RENDERED_DATA ? payload->m_len : MAX_RENDERED_DATA;
	for(uint32_t i = 0; i < shown; ++i)
	{
		// Printable in the C locale, whatever locale the process runs in.
		if(data[i] < 0x20 || data[i] > 0x7e)
		{
			return text + "<binary>";
		}
	}
	text.append(reinterpret_cast<const char *>(data), shown);
	if(payload->m_len > MAX_RENDERED_DATA)
	{
		text += "...";
	}
	return text;
}

bool trovi_plugin::extract_fields(tq_plugin_event &evt, uint32_t num_fields,
                                  tq_plugin_extract_field *fields) const
{
	if(m_state == nullptr)
	{
		return false;
	}
	// m_extract_fields is set only together with CAP_EXTRACTION, which callers must have checked,
	// as the field check's constructor does.
	return m_extract_fields(m_state, &evt, num_fields, fields) == TQ_PLUGIN_SUCCESS;
}

bool trovi_plugin::is_source_compatible(const std::string &source) const
{
	if(m_extract_event_sources.empty())
	{
		// With no listed sources, a plug-in that only extracts accepts every source, while one
		// that only produces events accepts its own.
		return (m_caps & CAP_SOURCING) == 0 || source == m_event_source;
	}
	return m_extract_event_sources.count(source) != 0;
}
