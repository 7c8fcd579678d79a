// The interval's /proc/stat reading.
#include "procfs/proc_stat_figures.h"

#include "logging/log_sink.h"
#include "procfs/procfs_parser.h"
#include "tracing/tracer_emitter.h"

namespace
{
log_sink s_log(__FILE__, "");

// Two readings closer than this would give meaningless percentages.
constexpr uint64_t c_proc_stat_min_interval_ns = 500000000ULL;
} // namespace

void proc_stat_figures::refresh(trovi_procfs_parser &parser, uint64_t now, bool capture_file,
                                const tracer_emitter &span)
{
	// A last reading at 1.0 s and a call at 1.4 s differ by 400000000 ns, below the limit, so the
	// figures of the earlier reading stay as they are.
	if(now - m_last_proc_stat_ns < c_proc_stat_min_interval_ns)
	{
		m_skip_proc_parsing = true;
		if(!capture_file)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "sample emission too fast (%ld), skipping scanning proc",
			          static_cast<long>(now - m_last_proc_stat_ns));
		}
	}
	else if(capture_file)
	{
		m_skip_proc_parsing = true;
	}
	else
	{
		// Skipped calls leave this time alone, so the gap is measured from the last real reading:
		// with calls 0.3 s apart, every second one reads.
		m_last_proc_stat_ns = now;
		m_skip_proc_parsing = false;
		tracer_emitter proc_stat_span("get_proc_stat", span);
		parser.get_proc_stat(&m_proc_stat);
	}
}
