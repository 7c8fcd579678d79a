#include "mesos/marathon_document_reader.h"

#include "http/json_list_cursor.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"
#include "platform/trovi_platform.h"

#include <cstring>
#include <limits>

namespace
{
bool over(uint64_t until_ns)
{
	return libtrovi::get_platform()->monotonic_ns() >= until_ns;
}
} // namespace

marathon_document_reader::marathon_document_reader(std::string &&text)
    : mesos_document_reader(std::move(text))
{
}

marathon_document_reader::~marathon_document_reader() = default;

bool marathon_document_reader::fail()
{
	m_text = m_cursor->release();
	m_cursor.reset();
	m_inner.reset();
	m_document = Json::Value();
	return true;
}

bool marathon_document_reader::read_whole()
{
	Json::Value whole;
	m_parsed = mesos_http::parse_json(m_text, whole, m_errors);
	if(m_parsed)
	{
		m_document = mesos_state_t::read_fields(whole);
	}
	return true;
}

bool marathon_document_reader::cut(uint64_t until_ns)
{
	// A cut that leaves a small head first; else one whose head, large, is read
	// by a reader of its own, never copied into each run. Every cut looks at
	// every byte: past the time given, the next waits for the next call.
	constexpr size_t any_head = std::numeric_limits<size_t>::max();
	static const struct
	{
		const char *list;
		size_t max_head;
	} s_cuts[] = {{"apps", c_run_bytes},
	              {"groups", c_run_bytes},
	              {"apps", any_head},
	              {"groups", any_head}};
	while(m_cuts_tried < sizeof(s_cuts) / sizeof(s_cuts[0]))
	{
		const auto &c = s_cuts[m_cuts_tried++];
		m_cursor = json_list_cursor::cut(m_text, c.list, c.max_head);
		if(m_cursor)
		{
			m_list = c.list;
			return true;
		}
		if(over(until_ns))
		{
			return false;
		}
	}
	return true;
}

bool marathon_document_reader::read_head(uint64_t until_ns)
{
	if(!m_inner)
	{
		std::string head = m_cursor->head();
		if(head.size() > c_run_bytes)
		{
			m_inner.reset(new marathon_document_reader(std::move(head)));
		}
		else
		{
			Json::Value parsed;
			if(!mesos_http::parse_json(head, parsed, m_errors))
			{
				return fail();
			}
			m_document = mesos_state_t::read_fields(parsed);
		}
	}
	if(m_inner)
	{
		if(!m_inner->advance(until_ns))
		{
			return false;
		}
		if(!m_inner->parsed())
		{
			m_errors = m_inner->errors();
			return fail();
		}
		m_document.swap(m_inner->document());
		m_inner.reset();
	}
	// A group the readers do not look into is kept whole, its list too.
	if(!mesos_state_t::is_read_into(m_document))
	{
		m_text = m_cursor->release();
		m_cursor.reset();
		m_document = Json::Value();
		return read_whole();
	}
	m_items = &m_document[m_list];
	return true;
}

bool marathon_document_reader::advance(uint64_t until_ns)
{
	if(m_list == nullptr)
	{
		if(!cut(until_ns))
		{
			return false;
		}
		if(!m_cursor)
		{
			return read_whole();
		}
		if(over(until_ns))
		{
			return false;
		}
	}
	if(m_items == nullptr)
	{
		if(!read_head(until_ns))
		{
			return false;
		}
		// Failed, or read whole.
		if(!m_cursor)
		{
			return true;
		}
		if(over(until_ns))
		{
			return false;
		}
	}
	const bool apps = strcmp(m_list, "apps") == 0;
	while(true)
	{
		if(m_inner)
		{
			if(!m_inner->advance(until_ns))
			{
				return false;
			}
			if(!m_inner->parsed())
			{
				m_errors = m_inner->errors();
				return fail();
			}
			m_items->append(Json::Value()).swap(m_inner->document());
			m_inner.reset();
		}
		else if(!(apps ? m_cursor->next_items(m_run, c_run_bytes)
		               : m_cursor->next_items(m_run)))
		{
			break;
		}
		else if(!apps && m_run.size() > c_run_bytes + 2)
		{
			// One child group too large for one step: the brackets around it go.
			m_inner.reset(
			    new marathon_document_reader(m_run.substr(1, m_run.size() - 2)));
			continue;
		}
		else
		{
			Json::Value part;
			if(!mesos_http::parse_json(m_run, part, m_errors))
			{
				return fail();
			}
			for(const Json::Value &item : part)
			{
				m_items->append(apps ? mesos_state_t::app_read_fields(item)
				                     : mesos_state_t::read_fields(item));
			}
		}
		if(over(until_ns))
		{
			return false;
		}
	}
	m_cursor.reset();
	m_parsed = true;
	return true;
}
