#pragma once

namespace thread_utils
{
/** The calling thread's kernel thread id, read once per thread and cached. */
int get_tid();
} // namespace thread_utils
