// What the sampling-ratio control asks of the analyzer: the driver's
// tracepoint hits since the last question, the CPU count, and where a
// baseline stopped for the load is recorded.
#pragma once

#include <cstdint>
#include <vector>

class sampling_context
{
public:
	/** Per CPU, the tracepoint hits since the previous call. */
	virtual std::vector<int64_t> get_n_tracepoint_diff() = 0;
	virtual uint32_t get_num_cpus() = 0;
	/** The control stopped the baseline because the ratio went too high. */
	virtual void on_baseliner_disabled() = 0;

protected:
	~sampling_context() = default;
};
