#include "mesos/marathon_app_map.h"

#include "mesos/marathon_component.h"
#include "trovi_exception.h"

marathon_app_map::slot &marathon_app_map::slot::operator=(app_ptr app)
{
	if(!app || app->get_id() != m_id)
	{
		throw trovi_exception("Marathon app mapped under another id: " + m_id);
	}
	auto found = m_apps.find(&m_id);
	if(found == m_apps.end())
	{
		const std::string *key = &app->get_id();
		m_apps.emplace(key, std::move(app));
		return *this;
	}
	// The old app, and with it what m_id may name, goes only once the key
	// names the new one's id.
	auto node = m_apps.extract(found);
	node.key() = &app->get_id();
	node.mapped() = std::move(app);
	m_apps.insert(std::move(node));
	return *this;
}
