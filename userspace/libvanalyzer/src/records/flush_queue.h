// The queue on which the analyzer hands each emitted interval's sample to the
// serializer thread: the analyzer puts, the serializer takes.
#pragma once

#include "thread_safe_container/blocking_queue.h"

#include <memory>

struct flush_data_message;

using flush_data_queue = thread_safe_container::blocking_queue<std::shared_ptr<flush_data_message>>;
