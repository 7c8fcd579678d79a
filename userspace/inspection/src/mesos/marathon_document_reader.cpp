#include "mesos/marathon_document_reader.h"

#include "http/json_list_cursor.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"
#include "platform/trovi_platform.h"

marathon_document_reader::marathon_document_reader(std::string &&text)
    : mesos_document_reader(std::move(text))
{
}

marathon_document_reader::~marathon_document_reader() = default;

bool marathon_document_reader::fail()
{
	m_text = m_cursor->release();
	m_cursor.reset();
	m_document = Json::Value();
	return true;
}

bool marathon_document_reader::advance(uint64_t until_ns)
{
	// The cut looks at every byte: past the time given, the parse waits for the next call.
	if(!m_cut)
	{
		m_cut = true;
		m_cursor = json_list_cursor::cut(m_text, "apps");
		if(m_cursor && libtrovi::get_platform()->monotonic_ns() >= until_ns)
		{
			return false;
		}
	}
	if(!m_cursor)
	{
		Json::Value whole;
		m_parsed = mesos_http::parse_json(m_text, whole, m_errors);
		if(m_parsed)
		{
			m_document = mesos_state_t::read_fields(whole);
		}
		return true;
	}
	if(m_apps == nullptr)
	{
		Json::Value head;
		if(!mesos_http::parse_json(m_cursor->head(), head, m_errors))
		{
			return fail();
		}
		m_document = mesos_state_t::read_fields(head);
		m_apps = &m_document["apps"];
	}
	while(m_cursor->next(m_run, c_run_bytes))
	{
		Json::Value part;
		if(!mesos_http::parse_json(m_run, part, m_errors))
		{
			return fail();
		}
		for(const Json::Value &app : part["apps"])
		{
			m_apps->append(mesos_state_t::app_read_fields(app));
		}
		if(libtrovi::get_platform()->monotonic_ns() >= until_ns)
		{
			return false;
		}
	}
	m_cursor.reset();
	m_parsed = true;
	return true;
}
