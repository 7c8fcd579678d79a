#include "process/threshold_filter.h"

#include "logger/trovi_logger.h"

template <> void threshold_filter<long>::log(long current) const
{
	g_logger.format(trovi_logger::SEV_WARNING, "%s above threshold curr=%ld/%ld %u:%u", name,
	                current, threshold, count, limit);
}

template <> void threshold_filter<double>::log(double current) const
{
	g_logger.format(trovi_logger::SEV_WARNING, "%s above threshold curr=%.2f/%.2f %u:%u", name,
	                current, threshold, count, limit);
}
