#include "infrastructure_state/infrastructure_state.h"

#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_env.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string POD_UID_LABEL = "io.kubernetes.pod.uid";
const std::string SWARM_LABEL_PREFIX = "com.docker.swarm";
const std::string DOCKER_PREFIX = "com.docker.";

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

std::string dotted(uint32_t host_order_address)
{
	const in_addr address{htonl(host_order_address)};
	char text[INET_ADDRSTRLEN] = {};
	inet_ntop(AF_INET, &address, text, sizeof(text));
	return text;
}

void add_parent(tavrixproto::container_group &cg, const std::string &kind, const std::string &id)
{
	auto *parent = cg.add_parents();
	parent->set_kind(kind);
	parent->set_id(id);
}

// The id /group/sub/app gives app.sub.group; "/" gives nothing.
std::string task_name(const std::string &app_id)
{
	std::vector<std::string> pieces;
	size_t start = 0;
	while(start <= app_id.size())
	{
		const size_t end = std::min(app_id.find('/', start), app_id.size());
		if(end > start)
		{
			pieces.push_back(app_id.substr(start, end - start));
		}
		start = end + 1;
	}
	std::string name;
	for(auto it = pieces.rbegin(); it != pieces.rend(); ++it)
	{
		name += (name.empty() ? "" : ".") + *it;
	}
	return name;
}

// Group and application of a Marathon application id, split at its last '/'.
std::pair<std::string, std::string> group_and_app(const std::string &app_id)
{
	const size_t p = app_id.rfind('/');
	if(p == std::string::npos)
	{
		return {"/", app_id};
	}
	const std::string group = app_id.substr(0, p == 0 ? 1 : p);
	if(p == app_id.size() - 1)
	{
		return {group, app_id};
	}
	return {group, app_id.substr(p + 1)};
}
} // namespace

void infrastructure_state::subscribe_to_container_manager()
{
	m_container_token = std::make_shared<infrastructure_state *>(this);
	const std::weak_ptr<infrastructure_state *> token = m_container_token;
	m_inspector->m_container_manager.subscribe_on_new_container(
	    [token](const trovi_container_info &container, trovi_threadinfo *tinfo)
	    {
		    if(const auto state = token.lock())
		    {
			    (*state)->on_new_container(container, tinfo);
		    }
	    });
	m_inspector->m_container_manager.subscribe_on_remove_container(
	    [token](const trovi_container_info &container)
	    {
		    if(const auto state = token.lock())
		    {
			    (*state)->on_remove_container(container);
		    }
	    });
}

void infrastructure_state::on_new_container(const trovi_container_info &container,
                                            trovi_threadinfo *tinfo)
{
	if(container.m_is_pod_sandbox)
	{
		return;
	}
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "infra_state: Receiving new container event (id: %s) from container_manager",
		    container.m_id.c_str());
	}
	const congroup_key key(k8s_kind::Container, container.m_id);
	if(m_impl->m_state.has(key))
	{
		if(container.m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: Not overwriting existing container (id: "
				          "%s) with a new "
				          "incomplete entry",
				          container.m_id.c_str());
			}
			return;
		}
		m_impl->m_k8s_store_manager.handle_delete(key, m_impl->m_state);
		remove(key, false);
	}
	clear_cached_result(container.m_id);

	tavrixproto::congroup_update_event evt;
	evt.set_type(tavrixproto::ADDED);
	auto &cg = *evt.mutable_object();
	cg.mutable_uid()->set_kind(k8s_kind::Container);
	cg.mutable_uid()->set_id(container.m_id);
	if(container.m_container_ip != 0)
	{
		cg.add_ip_addresses(dotted(container.m_container_ip));
	}
	auto &tags = *cg.mutable_tags();
	tags["container.id"] = container.m_id;
	tags["container.name"] = container.m_name;
	tags["container.image"] = container.m_image;
	tags["container.image.id"] = container.m_imageid.substr(0, 12);
	tags["container.image.repo"] = container.m_imagerepo;
	tags["container.image.tag"] = container.m_imagetag;
	tags["container.image.digest"] = container.m_imagedigest;
	(*cg.mutable_internal_tags())["container.image.name_no_digest"] =
	    container.m_image.substr(0, container.m_image.find('@'));
	for(const auto &label : container.m_labels)
	{
		tags["container.label." + label.first] = label.second;
		if(label.first == POD_UID_LABEL && m_k8s_subscribed)
		{
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: Adding parent <k8s_pod,%s> to container %s",
				          label.second.c_str(), container.m_id.c_str());
			}
			add_parent(cg, k8s_kind::Pod, label.second);
		}
		if(starts_with(label.first, SWARM_LABEL_PREFIX))
		{
			const std::string swarm_key = label.first.substr(DOCKER_PREFIX.size());
			if(debug())
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "infra_state: Adding docker swarm label %s -> %s",
				          swarm_key.c_str(), label.second.c_str());
			}
			tags[swarm_key] = label.second;
		}
	}
	if(m_impl->m_state.has(congroup_key("host", m_machine_id)))
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: Adding parent <host,%s> to container %s",
			          m_machine_id.c_str(), container.m_id.c_str());
		}
		add_parent(cg, "host", m_machine_id);
	}
	handle_event(&evt, true);
	scrape_mesos_env(container, tinfo);

	for(auto &entry : m_impl->m_registered_scopes)
	{
		reg_scope_t &scope = entry.second;
		const bool old_match = scope.m_match;
		// A new container can only add a match.
		if(!scope.m_match && scope.m_container && match_scope(key, scope.m_predicates))
		{
			scope.m_match = true;
		}
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: on_new_container registered scope %s old match=%d "
			          "match=%d",
			          entry.first.c_str(), old_match ? 1 : 0, scope.m_match ? 1 : 0);
		}
	}
}

void infrastructure_state::on_remove_container(const trovi_container_info &container)
{
	if(container.m_is_pod_sandbox)
	{
		return;
	}
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "infra_state: Receiving remove container event (id: %s) from container_manager",
		    container.m_id.c_str());
	}
	tavrixproto::congroup_update_event evt;
	evt.set_type(tavrixproto::REMOVED);
	evt.mutable_object()->mutable_uid()->set_kind(k8s_kind::Container);
	evt.mutable_object()->mutable_uid()->set_id(container.m_id);
	handle_event(&evt, false);
	clear_cached_result(container.m_id);

	for(auto &entry : m_impl->m_registered_scopes)
	{
		reg_scope_t &scope = entry.second;
		const bool old_match = scope.m_match;
		if(scope.m_match && scope.m_container)
		{
			scope.m_match = match_scope_all_containers(scope.m_predicates);
		}
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: on_remove_container registered scope %s old "
			          "match=%d match=%d",
			          entry.first.c_str(), old_match ? 1 : 0, scope.m_match ? 1 : 0);
		}
	}
}

void infrastructure_state::scrape_mesos_env(const trovi_container_info &container,
                                            trovi_threadinfo *tinfo)
{
	static const std::string FRAMEWORK_NAME = "VELMOR_MESOS_FRAMEWORK_NAME";
	static const std::string APP_ID = "MARATHON_APP_ID";
	static const std::vector<std::string> TASK_IDS = {"MESOS_TASK_ID", "mesos_task_id",
	                                                  "MESOS_EXECUTOR_ID"};
	static const std::string LABEL_PREFIX = "MARATHON_APP_LABEL_";

	if(tinfo == nullptr || container.m_id.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "scrape_mesos: Missing thread or container id");
		}
		return;
	}
	const std::vector<std::string> &env =
	    container.m_env.empty() ? tinfo->get_env() : container.m_env;
	std::string app_id;
	if(!trovi_utils::find_env(app_id, env, APP_ID) || app_id.empty())
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "scrape_mesos: Container %s: no MARATHON_APP_ID found",
			          container.m_id.c_str());
		}
		return;
	}
	const std::string task = task_name(app_id);
	const auto group_app = group_and_app(app_id);
	std::string framework;
	if(!trovi_utils::find_env(framework, env, FRAMEWORK_NAME) || framework.empty())
	{
		framework = "marathon";
	}
	std::string task_id;
	trovi_utils::find_first_env(task_id, env, TASK_IDS);

	auto group =
	    m_impl->m_state.add_or_get_write(congroup_key(k8s_kind::Container, container.m_id));
	auto &internal = *group->mutable_internal_tags();
	internal["mesos.framework.name"] = framework;
	internal["marathon.group.name"] = group_app.first;
	internal["marathon.app.name"] = group_app.second;
	if(!task.empty())
	{
		internal["mesos.task.name"] = task;
	}
	if(!task_id.empty())
	{
		internal["mesos.task.id"] = task_id;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "scrape_mesos: Container %s: found app_id %s:%s, mesos taskname: %s, "
		          "taskid: %s",
		          container.m_id.c_str(), group_app.first.c_str(), group_app.second.c_str(),
		          task.c_str(), task_id.c_str());
	}
	for(const auto &entry : env)
	{
		if(entry.size() <= LABEL_PREFIX.size() || !starts_with(entry, LABEL_PREFIX))
		{
			continue;
		}
		const size_t equals = entry.find('=', LABEL_PREFIX.size());
		if(equals == std::string::npos || equals == LABEL_PREFIX.size())
		{
			continue;
		}
		std::string name = entry.substr(LABEL_PREFIX.size(), equals - LABEL_PREFIX.size());
		std::transform(name.begin(), name.end(), name.begin(),
		               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		const std::string value = entry.substr(equals + 1);
		if(!value.empty())
		{
			internal["marathon.app.label." + name] = value;
			internal["mesos.task.label." + name] = value;
		}
	}
}
