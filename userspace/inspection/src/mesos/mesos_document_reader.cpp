/*
 * Parses the whole text in one jsoncpp call; finish repeats advance until it reports the end.
 */
#include "mesos/mesos_document_reader.h"

#include "mesos/mesos_http.h"

#include <limits>

bool mesos_document_reader::advance(uint64_t)
{
	m_parsed = mesos_http::parse_json(m_text, m_document, m_errors);
	return true;
}

void mesos_document_reader::finish()
{
	while(!advance(std::numeric_limits<uint64_t>::max()))
	{
	}
}
