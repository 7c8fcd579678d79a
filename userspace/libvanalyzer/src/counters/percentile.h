#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tdigest
{
class TDigest;
}
namespace tavrixproto
{
class counter_percentile_data;
}

/**
 * Percentile estimator of one latency or size distribution: the requested
 * percentiles and a t-digest of the samples, created with the first sample.
 * It owns its digest alone. Reading (percentiles, serialize, copying from
 * it) compresses the digest in place, so one estimator belongs to one
 * thread. Argument errors throw trovi_exception.
 */
class percentile
{
public:
	/** The maximum relative error every holder asks for. */
	static constexpr double STANDARD_MAX_ERROR = 0.02;

	/** percentiles in percent (0 to 100), max_error strictly between 0 and 0.5. */
	percentile(const std::set<double> &percentiles, double max_error);
	percentile(const percentile &other);
	percentile &operator=(const percentile &other);
	~percentile();

	template <typename T> void add(T sample) { add_value(static_cast<double>(sample)); }

	/** Adds the other's samples (the other may be this estimator). */
	void merge(const percentile *other);

	/** Samples added since construction or the last reset (low 32 bits). */
	uint32_t sample_count() const { return static_cast<uint32_t>(m_num_samples); }

	/** Whole percent to estimate; all zero while there are no samples. */
	std::map<int, double> percentiles();

	/** Empties the digest, keeping its memory. */
	void reset();

	/** Writes the digest; leaves the message untouched while there are no samples. */
	void serialize(tavrixproto::counter_percentile_data *data) const;

	/** Replaces the digest by the message's; a malformed message changes nothing. */
	void deserialize(const tavrixproto::counter_percentile_data *data);

	void dump_samples() const;

private:
	void alloc_tdigest_if_needed();
	void add_value(double value);
	void copy_samples_from(const percentile &other);

	std::vector<double> m_percentiles;
	double m_max_error;
	std::unique_ptr<tdigest::TDigest> m_digest;
	uint64_t m_num_samples = 0;
};
