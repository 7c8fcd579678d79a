#pragma once

#include "protocol/protocol.h"
#include "thread_safe_container/blocking_queue.h"

#include <memory>

/**
 * The transmit queue: finished collector payloads waiting for the connection
 * side to frame and send them. Producers put through protocol_handler; the
 * agent's application layer owns the queue and drains it.
 */
using transmit_queue = thread_safe_container::blocking_queue<std::shared_ptr<serialized_buffer>>;
