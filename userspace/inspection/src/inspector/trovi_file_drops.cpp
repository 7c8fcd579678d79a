/*
 * Logs one warning with the running drop totals when the capture library reports new drops for the
 * handle, and otherwise returns silently, as it does for a null handle.
 */
#include "inspector/trovi_file_drops.h"

#include "capture/morv_capture.h"
#include "logger/trovi_logger.h"

void trovi_report_file_drops(morv_t *handle)
{
	morv_file_drops drops{};
	if(handle == nullptr || !morv_new_file_drops(handle, &drops))
	{
		return;
	}
	g_logger.format(trovi_logger::SEV_WARNING,
	                "capture file state over the table limits: %lu threads, %lu descriptors "
	                "and %lu users or groups dropped so far",
	                static_cast<unsigned long>(drops.threads),
	                static_cast<unsigned long>(drops.fds),
	                static_cast<unsigned long>(drops.users));
}
