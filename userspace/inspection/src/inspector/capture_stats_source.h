// Something that can report the statistics of the capture it reads.
#pragma once

struct morv_stats;

class capture_stats_source
{
public:
	virtual ~capture_stats_source() = default;
	// Fills stats; throws trovi_exception when they cannot be read.
	virtual void get_capture_stats(morv_stats *stats) const = 0;
};
