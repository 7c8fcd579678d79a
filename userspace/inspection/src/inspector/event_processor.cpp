#include "inspector/event_processor.h"

#include "threads/trovi_threadinfo.h"

namespace libtrovi
{
trovi_threadinfo *event_processor::build_threadinfo(trovi *inspector)
{
	return new trovi_threadinfo(inspector);
}
} // namespace libtrovi
