/*
 * Subscribes to containerd's event stream and turns its messages into user events, and can also
 * tell a listener when a container is deleted. The constructor and follow_containers build the
 * topic filters, subscribe opens the stream with them, and tick advances it and drops it once it
 * has ended. Arriving envelopes go through handle_event, which picks a method by topic; that
 * method decodes the payload and either emits an event or notifies the listener. The filters must
 * therefore be in place before subscribe is called.
 */
#include "container_events/containerd.h"

#include "containerd_events.grpc.pb.h"
#include "containerd_image_events.pb.h"
#include "containerd_task_events.pb.h"
#include "containers/trovi_container_manager.h"
#include "docker_events/container_change_listener.h"
#include "grpc/grpc_connect.h"
#include "grpc/streaming_grpc_client.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "utils/trovi_strings.h"

namespace
{
log_sink s_log(__FILE__, "");

namespace ev = containerd::services::events::v1;

// The form in which the container table keys containers.
std::string short_id(const std::string &id)
{
	// An id shorter than 12 characters is returned whole.
	return id.substr(0, 12);
}

// For /tasks/oom the result is topic=="/tasks/oom". Nothing is escaped, so a topic must not
// contain a quote.
std::string quoted_topic(const std::string &topic)
{
	return "topic==\"" + topic + "\"";
}

// The most of a peer's text (an id, a topic) a log line shows.
constexpr size_t c_shown_bytes = 256;

std::string shown(const std::string &text)
{
	return trovi_utils::escape_control(text, c_shown_bytes);
}

// The message name an Any's type names: what follows its last slash.
std::string type_name(const std::string &type_url)
{
	// For example, "a/b.C" gives "b.C", and text without a slash is returned unchanged.
	const size_t slash = type_url.rfind('/');
	return slash == std::string::npos ? type_url : type_url.substr(slash + 1);
}
} // namespace

// Binds the generic streaming client to containerd's Subscribe call. Defined here, it keeps the
// generated gRPC types local to this source.
class containerd_events::client_t
    : public streaming_grpc_client_<ev::SubscribeRequest, ev::Envelope, ev::Events::Stub,
                                    &ev::Events::Stub::AsyncSubscribe>
{
public:
	using streaming_grpc_client_::streaming_grpc_client_;
};

// Maps a topic to the method that handles it. A new topic needs an entry here and also a filter in
// m_topic_filters, or containerd will not send it. The delete entry feeds the container listener
// and emits no user event.
const std::unordered_map<std::string, containerd_events::emitter_t>
    containerd_events::s_event_emitters = {
        {"/containers/create", &containerd_events::emit_containers_create},
        {"/images/create", &containerd_events::emit_images_create},
        {"/images/update", &containerd_events::emit_images_update},
        {"/images/delete", &containerd_events::emit_images_delete},
        {"/tasks/oom", &containerd_events::emit_tasks_oom},
        {"/tasks/exit", &containerd_events::emit_tasks_exit},
        {"/containers/delete", &containerd_events::follow_containers_delete},
};

const std::string containerd_events::s_cri_namespace = "k8s.io";

containerd_events::containerd_events(const std::string &target, const std::string &machine_id,
                                     std::shared_ptr<user_event_filter_t> &&filter,
                                     const trovi_container_manager &manager)
    : m_target(target), m_machine_id(machine_id), m_filter(std::move(filter)), m_manager(manager)
{
	// Without a filter, or with one that permits all, both stay true. The || tests below then skip
	// the has lambda, which would otherwise dereference a null m_filter.
	bool all_containers = true;
	bool all_images = true;
	auto has = [this](const char *kind, const char *type) { return m_filter->has(kind, type); };
	if(m_filter && m_filter->get(user_event_meta_t::PERMIT_ALL) == m_filter->end())
	{
		all_containers = m_filter->allows_all("container");
		all_images = m_filter->allows_all("image");
		if(!all_containers)
		{
			// These two flags are overwritten just when the filter narrows container events;
			// otherwise they keep their initial values.
			m_exit_allowed = has("container", "exit");
			m_die_allowed = has("container", "die");
		}
	}
	const bool images = all_images;
	// Exit and die share one row because containerd reports both as /tasks/exit. emit_tasks_exit
	// tells them apart later by the exit status.
	const struct
	{
		const char *topic;
		bool allowed;
	} topics[] = {
	    {"/containers/create", all_containers || has("container", "create")},
	    {"/tasks/exit", m_exit_allowed || m_die_allowed},
	    {"/tasks/oom", all_containers || has("container", "oom")},
	    {"/images/create", images || has("image", "create")},
	    {"/images/update", images || has("image", "update")},
	    {"/images/delete", images || has("image", "delete")},
	};
	for(const auto &t : topics)
	{
		if(t.allowed)
		{
			m_topic_filters.push_back(quoted_topic(t.topic));
		}
	}
	// Marks where the user's filters end, so follow_containers can replace its own filter without
	// touching them.
	m_user_topic_count = m_topic_filters.size();
}

// A repeated call replaces the earlier listener, and null removes it along with its filter. The
// new filters apply from the next subscribe, since a running stream keeps those it was opened
// with.
void containerd_events::follow_containers(container_change_listener *containers)
{
	m_containers = containers;
	m_topic_filters.resize(m_user_topic_count);
	if(m_containers != nullptr)
	{
		// containerd's filter syntax: a comma joins conditions on one event.
		m_topic_filters.push_back(quoted_topic("/containers/delete") + ",namespace==\"" +
		                          s_cri_namespace + "\"");
	}
}

// Defined here because destroying m_client needs the complete client_t.
containerd_events::~containerd_events() = default;

void containerd_events::subscribe()
{
	// A request without filters would make containerd send all events, so an empty list must not
	// subscribe.
	if(m_topic_filters.empty())
	{
		return;
	}
	// Only the table wants events: a containerd that is away must not cost
	// every flush the second of a connection attempt.
	const bool table_only = m_user_topic_count == 0;
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	if(table_only && platform->monotonic_ns() < m_retry_after_ns)
	{
		return;
	}
	// Filters in one request are alternatives: an event is delivered when it matches at least one
	// of them.
	ev::SubscribeRequest req;
	for(const std::string &filter : m_topic_filters)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "containerd event filter: %s",
		          filter.c_str());
		req.add_filters(filter);
	}
	std::shared_ptr<ev::Events::Stub> stub =
	    libtrovi::grpc_connect<ev::Events::Stub>(m_target, 1000);
	if(!stub)
	{
		if(table_only)
		{
			// The clock is read again so that the wait starts after the failed attempt, not before
			// it. With user topics present no wait is set, and the next call tries again.
			m_retry_after_ns = platform->monotonic_ns() + s_table_retry_ns;
		}
		return;
	}
	m_client = std::make_unique<client_t>(stub);
	m_client->do_rpc(req,
	                 [this](streaming_grpc::Status status, ev::Envelope &envelope)
	                 {
		                 switch(status)
		                 {
		                 case streaming_grpc::OK:
			                 handle_event(envelope);
			                 break;
		                 case streaming_grpc::ERROR:
			                 s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			                           "Could not connect to containerd grpc");
			                 break;
		                 case streaming_grpc::SHUTDOWN:
			                 s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			                           "containerd grpc shut down");
			                 break;
		                 }
	                 });
}

void containerd_events::tick()
{
	if(m_client)
	{
		// At most 100 steps are taken per call, so a busy stream cannot hold up the caller. What
		// is left waits for the next tick.
		for(int i = 0; i < 100 && m_client->get_state() != client_t::IDLE; ++i)
		{
			if(!m_client->next())
			{
				break;
			}
		}
		// The stream ends when containerd goes away; dropping the ended call
		// lets the next flush subscribe again.
		if(m_client->get_state() == client_t::IDLE)
		{
			m_client.reset();
		}
	}
	if(m_undecoded != 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Failed to parse %llu more events since the last flush",
		          static_cast<unsigned long long>(m_undecoded));
		m_undecoded = 0;
	}
}

// Fills out from the envelope's payload and returns false if the type name or the bytes do not
// fit; out must not be used then. An event typed as TaskExit is refused for a ContainerDelete
// without being parsed.
template <typename message_t>
bool containerd_events::decoded(const envelope_t &envelope, message_t &out)
{
	// A message of another type may parse as this one: a task's exit read as
	// a delete would drop the container's record.
	const bool typed = !envelope.has_event() || type_name(envelope.event().type_url()) ==
	                                                out.GetDescriptor()->full_name();
	// An absent event reads as an empty message.
	if(typed && out.ParseFromString(envelope.event().value()))
	{
		return true;
	}
	// One line, then a count per flush: a stream of them must not flood the log.
	if(m_undecoded_logged)
	{
		// tick reports this count and resets it. If the first five failures come before a tick,
		// the first is logged in full and tick then reports 4 more.
		m_undecoded++;
		return false;
	}
	m_undecoded_logged = true;
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Failed to parse event: %s under topic %s",
	          shown(envelope.event().type_url()).c_str(), shown(envelope.topic()).c_str());
	return false;
}

void containerd_events::handle_event(const envelope_t &envelope)
{
	auto it = s_event_emitters.find(envelope.topic());
	if(it == s_event_emitters.end())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Got unknown containerd event: %s",
		          shown(envelope.ShortDebugString()).c_str());
		return;
	}
	event_scope scope;
	// The container methods add their own id to this scope, but the image methods add nothing.
	// With no machine id, an image event thus reaches emit_event with an empty scope and triggers
	// its warning.
	if(!m_machine_id.empty())
	{
		scope.add("host.mac", m_machine_id);
	}
	(this->*(it->second))(envelope, scope);
}

void containerd_events::emit_event(user_event_logger::severity sev, uint64_t seconds,
                                   const event_scope &scope, std::string &&name,
                                   std::string &&description)
{
	std::unordered_map<std::string, std::string> tags{{"source", "containerd"}};
	// This is a warning and nothing more; the event is still sent.
	if(scope.get().empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	std::string scope_text = scope.get();
	trovi_user_event event(seconds, std::move(name), std::move(description),
	                       std::move(scope_text), std::move(tags), sev);
	user_event_logger::log(event, sev);
	// Both loggers are asked first, because event.to_string() is costly to build for a line nobody
	// will see.
	if(g_logger.get_severity() >= trovi_logger::SEV_TRACE &&
	   s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "CRI EVENT: scheduled for sending\n" + event.to_string());
	}
}

// Besides answering, this appends the container's name to description when the lookup succeeded
// and the container is not a sandbox. A container that is unknown or not successfully looked up
// gives false and leaves the text alone, so its event still goes out, without a name. Callers must
// run it before they move description away.
bool containerd_events::is_pod_sandbox_event(const std::string &short_id, std::string &description)
{
	std::shared_ptr<const trovi_container_info> info = m_manager.get_container(short_id);
	if(!info || info->m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
	{
		return false;
	}
	if(info->m_is_pod_sandbox)
	{
		return true;
	}
	if(!info->m_name.empty())
	{
		description += "; Name: " + info->m_name;
	}
	return false;
}

void containerd_events::emit_containers_create(const envelope_t &envelope, event_scope &scope)
{
	containerd::events::ContainerCreate event;
	if(!decoded(envelope, event))
	{
		return;
	}
	std::string id = short_id(event.id());
	std::string description =
	    "namespace: " + envelope.namespace_() + "; ID: " + id + "; image: " + event.image();
	scope.add("container.id", id);
	// Pod sandboxes are an implementation detail of the pod, so their creation is not reported as
	// a container of the user's.
	if(is_pod_sandbox_event(id, description))
	{
		return;
	}
	emit_event(user_event_logger::SEV_EVT_NOTICE, envelope.timestamp().seconds(), scope,
	           "Container created", std::move(description));
}

// Works for the three image messages because they all have a name field. There is no container
// here, so neither an id nor a sandbox check is needed.
template <typename image_event_t>
void containerd_events::emit_image(const envelope_t &envelope, event_scope &scope,
                                   std::string &&name)
{
	image_event_t event;
	if(!decoded(envelope, event))
	{
		return;
	}
	emit_event(user_event_logger::SEV_EVT_NOTICE, envelope.timestamp().seconds(), scope,
	           std::move(name),
	           "namespace: " + envelope.namespace_() + "; image: " + event.name());
}

void containerd_events::emit_images_create(const envelope_t &envelope, event_scope &scope)
{
	emit_image<containerd::services::images::v1::ImageCreate>(envelope, scope, "Image created");
}

void containerd_events::emit_images_update(const envelope_t &envelope, event_scope &scope)
{
	emit_image<containerd::services::images::v1::ImageUpdate>(envelope, scope, "Image updated");
}

void containerd_events::emit_images_delete(const envelope_t &envelope, event_scope &scope)
{
	emit_image<containerd::services::images::v1::ImageDelete>(envelope, scope, "Image deleted");
}

void containerd_events::emit_tasks_oom(const envelope_t &envelope, event_scope &scope)
{
	containerd::events::TaskOOM event;
	if(!decoded(envelope, event))
	{
		return;
	}
	// The OOM message carries the container's id in container_id, not in id as the create message
	// does.
	std::string id = short_id(event.container_id());
	std::string description = "namespace: " + envelope.namespace_() + "; ID: " + id;
	scope.add("container.id", id);
	if(is_pod_sandbox_event(id, description))
	{
		return;
	}
	emit_event(user_event_logger::SEV_EVT_NOTICE, envelope.timestamp().seconds(), scope,
	           "Container out of memory", std::move(description));
}

void containerd_events::emit_tasks_exit(const envelope_t &envelope, event_scope &scope)
{
	containerd::events::TaskExit event;
	if(!decoded(envelope, event))
	{
		return;
	}
	// Processes started in the container by exec have ids of their own.
	if(event.id() != event.container_id())
	{
		return;
	}
	std::string id = short_id(event.container_id());
	std::string description = "namespace: " + envelope.namespace_() + "; ID: " + id;
	scope.add("container.id", id);
	if(is_pod_sandbox_event(id, description))
	{
		return;
	}
	// The topic is subscribed when either exit or die is wanted, so the flag for the actual
	// outcome is checked again here. Status 0 ends in this branch whether or not it is reported,
	// and any other status counts as a death, logged as an error.
	if(event.exit_status() == 0)
	{
		if(m_exit_allowed)
		{
			emit_event(user_event_logger::SEV_EVT_NOTICE,
			           envelope.timestamp().seconds(), scope, "Container exited",
			           std::move(description));
		}
		return;
	}
	if(m_die_allowed)
	{
		// The status is unsigned, and the cast shows it as signed: 137 stays 137, while 4294967295
		// appears as -1.
		description +=
		    "; ExitCode = " + std::to_string(static_cast<int32_t>(event.exit_status()));
		emit_event(user_event_logger::SEV_EVT_ERROR, envelope.timestamp().seconds(), scope,
		           "Container died", std::move(description));
	}
}

void containerd_events::follow_containers_delete(const envelope_t &envelope, event_scope &)
{
	// A stream opened earlier can still deliver deletes after follow_containers(nullptr), so the
	// listener is checked on arrival and not just when the filter is built.
	if(m_containers == nullptr || envelope.namespace_() != s_cri_namespace)
	{
		return;
	}
	containerd::events::ContainerDelete event;
	// An absent payload decodes as an empty message, so an empty id has to be rejected separately.
	if(!decoded(envelope, event) || event.id().empty())
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "containerd deleted container %s",
	          shown(event.id()).c_str());
	// The id is shortened to match the container table's keys; the full id would find no entry.
	m_containers->on_container_destroyed(short_id(event.id()));
}
