#include "mesos/cut_document_reader.h"

#include "http/json_list_cursor.h"
#include "mesos/mesos_http.h"
#include "platform/trovi_platform.h"

#include <limits>

namespace
{
bool over(uint64_t until_ns)
{
	return libtrovi::get_platform()->monotonic_ns() >= until_ns;
}
} // namespace

cut_document_reader::cut_document_reader(std::string &&text, const list_cut *lists, size_t count,
                                         bool keep_text)
    : mesos_document_reader(std::move(text)), m_lists(lists), m_list_count(count),
      m_keep_text(keep_text)
{
}

cut_document_reader::~cut_document_reader() = default;

bool cut_document_reader::fail()
{
	m_text = m_cursor->release();
	m_cursor.reset();
	m_inner.reset();
	m_document = Json::Value();
	return true;
}

cut_document_reader::inner_read cut_document_reader::read_inner(uint64_t until_ns,
                                                                Json::Value &into)
{
	if(!m_inner->advance(until_ns))
	{
		return inner_read::reading;
	}
	if(!m_inner->parsed())
	{
		m_errors = m_inner->errors();
		fail();
		return inner_read::failed;
	}
	into.swap(m_inner->document());
	m_inner.reset();
	return inner_read::done;
}

void cut_document_reader::add_run(Json::Value &&items, const char *list)
{
	for(Json::Value &item : items)
	{
		m_items->append(kept(std::move(item), list));
	}
}

bool cut_document_reader::read_whole()
{
	Json::Value whole;
	m_parsed = mesos_http::parse_json(m_text, whole, m_errors);
	if(m_parsed)
	{
		m_document = kept(std::move(whole), nullptr);
	}
	return true;
}

bool cut_document_reader::cut(uint64_t until_ns)
{
	// A cut that leaves a small head first; else one whose head, large, is read
	// by a reader of its own, never copied into each run. Every cut looks at
	// every byte: past the time given, the next waits for the next call.
	constexpr size_t any_head = std::numeric_limits<size_t>::max();
	while(m_cuts_tried < 2 * m_list_count)
	{
		const list_cut &c = m_lists[m_cuts_tried % m_list_count];
		const size_t max_head = m_cuts_tried < m_list_count ? c_run_bytes : any_head;
		m_cuts_tried++;
		m_cursor = json_list_cursor::cut(m_text, c.name, max_head, m_keep_text);
		if(m_cursor)
		{
			m_list = &c;
			return true;
		}
		if(over(until_ns))
		{
			return false;
		}
	}
	return true;
}

bool cut_document_reader::read_head(uint64_t until_ns)
{
	if(!m_inner)
	{
		std::string head = m_cursor->head();
		if(head.size() > c_run_bytes)
		{
			m_inner = make_reader(std::move(head), nullptr);
			m_inner->m_nested = true;
		}
		else
		{
			Json::Value parsed;
			if(!mesos_http::parse_json(head, parsed, m_errors))
			{
				return fail();
			}
			m_document = kept(std::move(parsed), nullptr);
		}
	}
	if(m_inner)
	{
		const inner_read read = read_inner(until_ns, m_document);
		if(read != inner_read::done)
		{
			return read == inner_read::failed;
		}
	}
	if(!reads_on(m_document))
	{
		m_text = m_cursor->release();
		m_cursor.reset();
		m_document = Json::Value();
		return read_whole();
	}
	m_items = &m_document[m_list->name];
	return true;
}

bool cut_document_reader::refused_deep()
{
	m_nested = true;
	if(json_list_cursor::depth_within(m_text, c_max_depth))
	{
		return false;
	}
	// The failure's report, with this reason, is the warning.
	m_errors = "nested deeper than " + std::to_string(c_max_depth) + " levels";
	return true;
}

bool cut_document_reader::advance(uint64_t until_ns)
{
	// Looked at once, before the first cut; the parts' readers are within it.
	if(!m_nested && refused_deep())
	{
		return true;
	}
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
	const bool alone = m_list->one_at_a_time;
	while(true)
	{
		if(m_inner)
		{
			Json::Value item;
			const inner_read read = read_inner(until_ns, item);
			if(read != inner_read::done)
			{
				return read == inner_read::failed;
			}
			m_items->append(Json::Value()).swap(item);
		}
		else if(!(alone ? m_cursor->next_item(m_run)
		                : m_cursor->next_items(m_run, c_run_bytes)))
		{
			break;
		}
		else if(alone && m_run.size() > c_run_bytes)
		{
			// One item too large for one step, its text handed on whole.
			m_inner = make_reader(std::move(m_run), m_list->name);
			m_inner->m_nested = true;
			continue;
		}
		else if(alone)
		{
			Json::Value item;
			if(!mesos_http::parse_json(m_run, item, m_errors))
			{
				return fail();
			}
			m_items->append(kept(std::move(item), m_list->name));
		}
		else
		{
			Json::Value part;
			if(!mesos_http::parse_json(m_run, part, m_errors))
			{
				return fail();
			}
			add_run(std::move(part), m_list->name);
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
