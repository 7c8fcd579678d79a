#include "mesos/marathon_document_reader.h"

#include "mesos/marathon_app_runs.h"
#include "mesos/mesos_state.h"

#include <cstring>

namespace
{
const cut_document_reader::list_cut s_lists[] = {{"apps", false}, {"groups", true}};
} // namespace

marathon_document_reader::marathon_document_reader(std::string &&text)
    : cut_document_reader(std::move(text), s_lists, sizeof(s_lists) / sizeof(s_lists[0]))
{
}

std::unique_ptr<cut_document_reader> marathon_document_reader::make_reader(std::string &&text,
                                                                           const char *) const
{
	// A head is a group as a child group is.
	return std::unique_ptr<cut_document_reader>(new marathon_document_reader(std::move(text)));
}

Json::Value marathon_document_reader::kept(Json::Value &&value, const char *list) const
{
	return list != nullptr && strcmp(list, "apps") == 0 ? mesos_state_t::app_read_fields(value)
	                                                    : mesos_state_t::read_fields(value);
}

void marathon_document_reader::add_run(Json::Value &&items, const char *list)
{
	if(strcmp(list, "apps") != 0)
	{
		cut_document_reader::add_run(std::move(items), list);
		return;
	}
	Json::Value apps(Json::arrayValue);
	for(Json::Value &app : items)
	{
		apps.append(kept(std::move(app), list));
	}
	marathon_app_runs::pack(m_document, apps);
}

bool marathon_document_reader::reads_on(const Json::Value &head) const
{
	return mesos_state_t::is_read_into(head);
}
