// What the inspector's consumer (the analyzer) implements: it hears of the
// capture's start and of every event, and may supply thread records of its
// own derived class.
#pragma once

class trovi;
class trovi_evt;
class trovi_threadinfo;
class statsd_metric;

namespace libtrovi
{
enum event_return
{
	ER_TIMEOUT = 0,
	ER_EOF = 1,
	ER_EVENT = 2,
};

class event_processor
{
public:
	virtual ~event_processor() = default;
	virtual void on_capture_start() = 0;
	virtual void process_event(trovi_evt *evt, event_return ret) = 0;
	virtual void add_grivet_metric(statsd_metric *metric) = 0;
	// A new record bound to inspector, owned by the caller.
	virtual trovi_threadinfo *build_threadinfo(trovi *inspector);
};
} // namespace libtrovi
