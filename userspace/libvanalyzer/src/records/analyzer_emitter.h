// Why a flush runs; handed to every emitter of the interval.
#pragma once

namespace analyzer_emitter
{
enum flush_flags
{
	/** Emits when the event time has reached the next boundary. */
	FLUSH_NORMAL = 0,
	/** Emits exactly one sample now, whatever the time. */
	FLUSH_FORCED = 1,
	/** Only the CPU-time readings at entry. */
	FLUSH_NONE = 2,
	/** One pass now, but nothing is queued and the sampling ratio is kept. */
	FLUSH_FORCED_NO_EMIT = 3,
	/** As FLUSH_NORMAL: the check of a capture time-out. */
	FLUSH_TIMEOUT = 4,
	/** As FLUSH_NORMAL: the last check of a capture. */
	FLUSH_END_OF_CAPTURE = 5,
};
} // namespace analyzer_emitter
