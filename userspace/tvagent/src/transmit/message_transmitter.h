#pragma once

#include "transmit/transmit_queue.h"

#include "security/schema_types.h"

#include <google/protobuf/message.h>

#include <cstdint>

namespace tvagent
{
/**
 * Sends any ready-made collector message: the entry for components whose
 * message has no dedicated handler. Never deleted through this interface.
 */
class message_transmitter
{
public:
	/**
	 * Queues msg as a message of the given type at the given priority; a
	 * ts_ns of 0 stamps it with the current time. The caller keeps msg.
	 */
	virtual void transmit(tavrixproto::message_type type, const google::protobuf::Message &msg,
	                      transmit_queue::item_priority priority, uint64_t ts_ns) = 0;

protected:
	~message_transmitter() = default;
};
} // namespace tvagent
