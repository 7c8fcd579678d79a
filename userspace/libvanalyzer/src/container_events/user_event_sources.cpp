// The runtime and orchestrator event sources the flush drives (the Docker
// event stream, the containerd listener, the companion's Kubernetes user
// events) and the drain of the user-event queue into the sample.
#include "container_events/user_event_sources.h"

#include "config/type_config.h"
#include "container_events/containerd.h"
#include "containers/cri_settings.h"
#include "containers/trovi_container_manager.h"
#include "docker_events/docker.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s.h"
#include "k8s/k8s_event.h"
#include "k8s_user_events/k8s_user_event_message_handler.h"
#include "k8s_user_events/user_event_queue.h"
#include "logging/log_sink.h"
#include "morv_host_root.h"
#include "platform/agent_platform.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "tracing/tracer_emitter.h"

#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

// While this is off, as it is by default, the Docker client and the Kubernetes handler are both
// given a null infrastructure state. The value is read when each of them is created, so a change
// does not reach an object that already exists.
type_config<bool> c_add_event_scopes(false, "", "add_event_scopes", "", "");

// The companion client's polling interval of the Kubernetes user events, ns.
constexpr uint64_t c_k8s_user_event_poll_ns = 2000000;
// The CRI runtime that reported itself as containerd.
constexpr int c_cri_runtime_containerd = 7;
// The missing Docker service is told once per process.
bool s_docker_missing_logged = false;
} // namespace

// The infrastructure state, the sample pointer and the root directory are held as references to
// the caller's own variables. Those must outlive this object, and when the caller points them at
// something else the next use here sees it without a setter.
user_event_sources::user_event_sources(
    trovi *inspector, const trovi_configuration &configuration,
    const std::shared_ptr<infrastructure_state> &infrastructure_state,
    tavrixproto::metrics *const &sample, const std::string &root_dir,
    legacy_client_lookup legacy_client)
    : m_inspector(inspector), m_configuration(&configuration),
      m_infrastructure_state(infrastructure_state), m_metrics(sample), m_root_dir(root_dir),
      m_legacy_client(std::move(legacy_client))
{
}

// Defined in the source because the unique_ptr members point to types the header only
// forward-declares, and deleting them needs the complete types.
user_event_sources::~user_event_sources() = default;

// Builds the client on the first call that needs one and afterwards only collects from it. An
// exception from either step drops the client, so the next call builds a new one that is handed
// the saved stream position.
void user_event_sources::emit_docker_events()
{
	try
	{
		if(m_docker)
		{
			m_docker->collect_data();
			return;
		}
		std::shared_ptr<user_event_filter_t> filter =
		    m_configuration->get_docker_event_filter();
		// The table of a capture file's containers follows the file, not
		// the engine running beside the replay.
		if(filter == nullptr && m_inspector->is_capture())
		{
			return;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Creating Docker object ...");
		infrastructure_state *scopes =
		    c_add_event_scopes.get_value() ? m_infrastructure_state.get() : nullptr;
		// Without a configured filter the client passes no event on: it
		// runs for the container table alone and asks only for what that
		// follows.
		const std::string request =
		    filter != nullptr ? "/v1.24/events"
		                      : docker::container_changes_request("/v1.24/events");
		m_docker.reset(new docker(scopes, "", request, "1.0", 1000, false, false, nullptr,
		                          m_docker_position));
		if(!m_docker)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Can't create Docker events object.");
			return;
		}
		// The filter, the machine id and the container table are all set before the first
		// collect_data() below, so they are in place for the first events read. The filter is
		// moved away here, which is why the request had to be chosen from it earlier.
		m_docker->set_event_filter(std::move(filter));
		m_docker->set_machine_id(m_configuration->get_machine_id());
		if(!m_inspector->is_capture())
		{
			m_docker->follow_containers(&m_inspector->m_container_manager);
		}
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Created Docker object, collecting data...");
		m_docker->collect_data();
	}
	catch(const std::exception &e)
	{
		// Keeps a missing engine from filling the log at every flush: once the connection count is
		// above 1, a failure is logged only if ever_connected() holds.
		if(docker::connection_count() <= 1 || docker::ever_connected())
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          std::string("Docker events error: ") + e.what());
		}
		if(m_docker)
		{
			// The position has to be read before the reset destroys the client holding it. If the
			// constructor itself threw, m_docker is still null and the position saved from an
			// earlier client stays as it was.
			m_docker_position = m_docker->position();
		}
		m_docker.reset();
	}
}

// Until a listener exists, each call repeats the checks on socket, capture and runtime type, so a
// runtime detected later is still picked up. Once made, the listener is kept and only its
// subscription is renewed.
void user_event_sources::emit_containerd_events()
{
	if(!m_containerd_events)
	{
		const std::string &socket = libtrovi::cri::s_cri_unix_socket_path;
		if(socket.empty() || (m_configuration->get_containerd_event_filter() == nullptr &&
		                      m_inspector->is_capture()))
		{
			return;
		}
		const int runtime = static_cast<int>(libtrovi::cri::s_cri_runtime_type);
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "CRI socket: %s, runtime type: %d",
		          socket.c_str(), runtime);
		if(runtime != c_cri_runtime_containerd)
		{
			return;
		}
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Connecting to containerd socket at %s for events", socket.c_str());
		// Without a configured filter the listener emits no user event: it
		// runs for the container table alone.
		std::shared_ptr<user_event_filter_t> filter =
		    m_configuration->get_containerd_event_filter();
		if(filter == nullptr)
		{
			filter = std::make_shared<user_event_filter_t>();
		}
		m_containerd_events.reset(
		    new containerd_events("unix://" + std::string(morv_get_host_root()) + socket,
		                          m_configuration->get_machine_id(), std::move(filter),
		                          m_inspector->m_container_manager));
		// This must come before subscribe(): the table adds its own topic, and with an empty
		// filter that topic is the only reason to subscribe at all.
		if(!m_inspector->is_capture())
		{
			m_containerd_events->follow_containers(&m_inspector->m_container_manager);
		}
	}
	if(!m_containerd_events->subscribed())
	{
		m_containerd_events->subscribe();
	}
	m_containerd_events->tick();
}

// The handler is created once, but its machine id and queue are assigned again on each call. Its
// delegation callback captures this, so the handler must not outlive the object that owns it.
void user_event_sources::init_k8s_user_event_handler()
{
	if(!m_k8s_user_event_handler)
	{
		infrastructure_state *scopes =
		    c_add_event_scopes.get_value() ? m_infrastructure_state.get() : nullptr;
		m_k8s_user_event_handler.reset(new k8s_user_event_message_handler(
		    c_k8s_user_event_poll_ns, m_root_dir,
		    [this] { return check_k8s_delegation_wrap(); }, scopes));
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "initializing k8s event message handler");
	m_k8s_user_event_handler->m_machine_id = m_configuration->get_machine_id();
	m_k8s_user_event_handler->m_event_queue = m_user_event_queue;
	m_k8s_user_event_handler->m_event_queue_set = true;
}

void user_event_sources::subscribe_k8s_user_event_handler()
{
	init_k8s_user_event_handler();
	m_k8s_user_event_handler->subscribe(infrastructure_state::c_k8s_timeout_s.get_value(),
	                                    m_configuration->get_k8s_event_filter());
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "k8s event message handler is now subscribed to the k8s APi server");
}

void user_event_sources::emit_k8s_user_events(uint64_t ts)
{
	if(!m_k8s_user_event_handler && m_configuration->get_go_k8s_user_events() &&
	   m_infrastructure_state && !m_infrastructure_state->get_k8s_url().empty())
	{
		subscribe_k8s_user_event_handler();
	}
	if(!m_k8s_user_event_handler)
	{
		return;
	}
	k8s_user_event_message_handler &handler = *m_k8s_user_event_handler;
	const bool delegated =
	    m_infrastructure_state && m_infrastructure_state->check_k8s_delegation();
	// The runner's period is 20 s, so a change of delegation is passed on at its next run and not
	// at once. Each run repeats the start or stop even if nothing changed.
	m_k8s_event_stream_runner.run(
	    [&handler, delegated]()
	    {
		    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		              "k8s_user_event: tell corvell to %s sending events",
		              delegated ? "start" : "stop");
		    if(delegated)
		    {
			    handler.start_event_stream();
		    }
		    else
		    {
			    handler.stop_event_stream();
		    }
	    },
	    ts);
	handler.refresh(tvagent::get_agent_platform()->realtime_ns());
}

void user_event_sources::emit_user_events()
{
	// With nothing queued the rest is skipped too: postponed Kubernetes events and the reset of
	// Docker's event count wait for a call that finds a queued event.
	if(!m_user_event_queue || m_user_event_queue->size() == 0)
	{
		return;
	}
	trovi_user_event event;
	while(m_user_event_queue->pop(event))
	{
		tavrixproto::agent_event *out = m_metrics->add_events();
		out->set_timestamp_sec(event.epoch_time());
		out->set_severity(event.severity());
		if(!event.name().empty())
		{
			out->set_title(event.name());
		}
		if(!event.description().empty())
		{
			out->set_description(event.description());
		}
		if(!event.scope().empty())
		{
			out->set_scope(event.scope());
		}
		for(const auto &tag : event.tags())
		{
			tavrixproto::key_value *kv = out->add_tags();
			kv->set_key(tag.first);
			kv->set_value(tag.second);
		}
	}
	if(k8s *client = m_legacy_client())
	{
		k8s_state_t &state = client->get_state();
		// Finished uids are collected first and erased afterwards, because erasing from m_events
		// inside the loop over it would invalidate the iteration.
		std::vector<std::string> done;
		for(k8s_event_t &postponed : state.m_events)
		{
			postponed.post_process(state);
			if(postponed.m_postponed_events.empty())
			{
				done.push_back(postponed.m_uid);
			}
		}
		for(const std::string &uid : done)
		{
			state.m_events.erase(uid);
		}
	}
	if(m_docker)
	{
		m_docker->reset_event_count();
	}
	if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		std::string text = "User event Proto:\n";
		for(const tavrixproto::agent_event &e : m_metrics->events())
		{
			text += e.DebugString() + "\n";
		}
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, text);
	}
}

bool user_event_sources::check_k8s_delegation_wrap() const
{
	return m_infrastructure_state && m_infrastructure_state->check_k8s_delegation();
}

void user_event_sources::emit_runtime_events(const tracer_emitter &span)
{
	// Tested at each flush, so an engine started later is noticed. If the socket disappears, an
	// existing client is kept but not read until the socket is back.
	m_docker_socket_exists = access(docker::get_socket_file().c_str(), F_OK) == 0;
	// The event sources run without a configured filter too: the container
	// table follows their renames and destroys.
	if(m_docker_socket_exists)
	{
		tracer_emitter docker_span("emit_docker", span);
		emit_docker_events();
	}
	else if(!s_docker_missing_logged)
	{
		s_docker_missing_logged = true;
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Docker service not running, events will not be available.");
	}
	{
		tracer_emitter containerd_span("emit_containerd", span);
		emit_containerd_events();
	}
}
