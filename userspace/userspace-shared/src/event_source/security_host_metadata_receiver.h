#pragma once

namespace tavrixproto
{
class orchestrator_events;
}

namespace tvagent
{
/**
 * How the collector side hands the host metadata of every agent (one
 * ADDED host group per agent) to the infrastructure state. Called from any
 * thread; the receiver queues the events and applies them on its own.
 */
class security_host_metadata_receiver
{
public:
	virtual ~security_host_metadata_receiver() = default;
	virtual void receive_hosts_metadata(const tavrixproto::orchestrator_events &events) = 0;
};
} // namespace tvagent
