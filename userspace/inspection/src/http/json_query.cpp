#include "http/json_query.h"

extern "C"
{
#include <jq.h>
}

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace
{
const char *const NULL_HANDLE = "json_query handle is null.";
} // namespace

json_query::json_query(const std::string &json, const std::string &filter, bool dbg)
    : m_input(jv_null()), m_result(jv_null())
{
	m_jq = jq_init();
	if(m_jq == nullptr)
	{
		throw std::runtime_error(NULL_HANDLE);
	}
	jq_set_error_cb(m_jq, collect_message, this);
	process(json, filter, dbg);
}

json_query::~json_query()
{
	if(m_jq != nullptr)
	{
		cleanup();
	}
}

void json_query::collect_message(void *self, jv message)
{
	auto *query = static_cast<json_query *>(self);
	if(jv_get_kind(message) == JV_KIND_STRING)
	{
		query->m_jq_messages += jv_string_value(message);
		query->m_jq_messages += '\n';
	}
	jv_free(message);
}

bool json_query::process(const std::string &json, const std::string &filter, bool dbg)
{
	cleanup(m_input, "");
	cleanup(m_result, "");
	clear();
	if(m_jq == nullptr)
	{
		cleanup();
	}
	if(!m_compiled || filter != m_compiled_filter)
	{
		m_jq_messages.clear();
		m_compiled = jq_compile(m_jq, filter.c_str()) != 0;
		if(!m_compiled)
		{
			m_error = "Filter parsing failed.";
			return false;
		}
		m_compiled_filter = filter;
	}
	m_input = jv_parse(json.c_str());
	if(!jv_is_valid(m_input))
	{
		cleanup(m_input, "JSON parse error.");
		return false;
	}
	jq_start(m_jq, m_input, dbg ? 1 : 0);
	m_input = jv_null();
	m_result = jq_next(m_jq);
	if(!jv_is_valid(m_result))
	{
		cleanup(m_result, "json_query filtering result invalid.");
		return false;
	}
	m_json = json;
	m_filter = filter;
	m_processed = true;
	return true;
}

const std::string &json_query::result(int flags)
{
	static const std::string s_empty;
	if(!m_processed)
	{
		return m_filtered_json;
	}
	if(!m_error.empty())
	{
		return s_empty;
	}
	char *buffer = nullptr;
	size_t size = 0;
	FILE *stream = open_memstream(&buffer, &size);
	if(stream == nullptr)
	{
		m_error = "Can't open memory stream for writing.";
		return s_empty;
	}
	jv_dumpf(m_result, stream, flags);
	m_result = jv_null();
	clear();
	fclose(stream);
	m_filtered_json.assign(buffer, size);
	free(buffer);
	m_processed = false;
	return m_filtered_json;
}

void json_query::clear()
{
	m_result = jv_null();
	m_input = jv_null();
	m_filtered_json.clear();
	m_error.clear();
	m_processed = false;
}

void json_query::cleanup()
{
	if(m_jq == nullptr)
	{
		throw std::runtime_error(NULL_HANDLE);
	}
	cleanup(m_input, "");
	cleanup(m_result, "");
	clear();
	jq_teardown(&m_jq);
	m_jq = nullptr;
	m_compiled = false;
}

void json_query::cleanup(jv &value, const std::string &message)
{
	// Values without memory of their own (null, numbers) are left as they are by jv_free.
	jv_free(value);
	value = jv_null();
	m_error = message;
}
