// The analyzer's Swarm poll: asks the companion program for the Swarm state
// at most every 10 s (300 s after a failed poll), keeps the last state it
// received and copies it into each sample. Owned by the analyzer core and run
// inside its flush on the capture thread; the companion's replies arrive
// through the same flush's queue poll, never on another thread.
#pragma once

#include "timing/periodic_runner.h"

#include <memory>
#include <string>

namespace google
{
namespace protobuf
{
class Message;
}
} // namespace google
namespace tavrixproto
{
class metrics;
class swarm_state;
} // namespace tavrixproto

class cvclient;
class tracer_emitter;

class swarm_poll
{
public:
	/**
	 * root_dir is where the companion's socket lives; sample is the analyzer's
	 * pointer to the sample being built. Both are read at each use.
	 */
	swarm_poll(const std::string &root_dir, tavrixproto::metrics *const &sample);
	~swarm_poll();
	swarm_poll(const swarm_poll &) = delete;
	swarm_poll &operator=(const swarm_poll &) = delete;

	/** Asks for the Swarm state when due and copies the last one into the sample. */
	void poll_swarm_state(const tracer_emitter &span);
	/** The companion's answer to a Swarm state poll (the callback of get_swarm_state). */
	void on_swarm_state(bool ok, google::protobuf::Message *result);
	/** The state the sample gets until the first reply: empty. */
	void make_swarm_state();

private:
	friend class trovi_analyzer_test_access;

	const std::string &m_root_dir;
	tavrixproto::metrics *const &m_metrics;
	periodic_runner m_swarm_runner{10000000000ULL};
	std::unique_ptr<cvclient> m_cvclient;
	std::unique_ptr<tavrixproto::swarm_state> m_swarm_state;
};
