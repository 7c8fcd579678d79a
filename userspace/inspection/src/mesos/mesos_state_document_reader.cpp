#include "mesos/mesos_state_document_reader.h"

#include "mesos/mesos_http.h"

#include <cstring>

namespace
{
const cut_document_reader::list_cut s_state_lists[] = {{"frameworks", true}, {"slaves", false}};
const cut_document_reader::list_cut s_framework_lists[] = {{"tasks", false},
                                                           {"completed_tasks", false}};
} // namespace

mesos_state_document_reader::mesos_state_document_reader(std::string &&text)
    : mesos_state_document_reader(std::move(text), s_state_lists,
                                  sizeof(s_state_lists) / sizeof(s_state_lists[0]))
{
}

mesos_state_document_reader::mesos_state_document_reader(std::string &&text, const list_cut *lists,
                                                         size_t count)
    : cut_document_reader(std::move(text), lists, count, true)
{
}

std::unique_ptr<cut_document_reader>
mesos_state_document_reader::make_reader(std::string &&text, const char *list) const
{
	// A head keeps the lists of what it is the head of.
	const bool framework = list != nullptr && strcmp(list, "frameworks") == 0;
	auto *reader =
	    framework ? new mesos_state_document_reader(std::move(text), s_framework_lists,
	                                                sizeof(s_framework_lists) /
	                                                    sizeof(s_framework_lists[0]))
	              : new mesos_state_document_reader(std::move(text), m_lists, m_list_count);
	reader->m_part = true;
	return std::unique_ptr<cut_document_reader>(reader);
}

bool mesos_state_document_reader::advance(uint64_t until_ns)
{
	if(!cut_document_reader::advance(until_ns))
	{
		return false;
	}
	// A piece's message names a place in the piece, the whole parse's one in the
	// document; and a document the cuts misjudged reads as one parse reads it.
	if(!m_parsed && !m_part)
	{
		m_parsed = mesos_http::parse_json(m_text, m_document, m_errors);
	}
	return true;
}
