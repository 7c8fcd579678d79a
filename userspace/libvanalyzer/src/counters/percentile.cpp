/*
 * Estimates percentiles by feeding samples into a lazily created t-digest, and converts that
 * digest to and from its protobuf form. Readers first compress the digest's buffer, since
 * quantiles and the wire form use only its compressed centroids. The sample count, not the digest
 * pointer, tells whether there is data: a reset estimator keeps an empty digest, while a non-zero
 * count implies that a digest exists.
 */
#include "counters/percentile.h"

#include "common.pb.h"
#include "counters/saturating_cast.h"
#include "counters/tdigest.h"
#include "trovi_exception.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{

// Fixed-point units per unit of the values in the wire form.
constexpr uint32_t WIRE_SCALE = 1000;

template <typename... Args> std::string format(const char *fmt, Args... args)
{
	// snprintf cuts a longer message at 127 characters and still terminates it.
	char text[128];
	snprintf(text, sizeof(text), fmt, args...);
	return text;
}

// Samples buffered per compression, per unit of 1 / max_error (1,000 at the
// standard error): a compression's sort and merge are spread over that many
// adds, and the estimates are as accurate as with a shorter buffer.
constexpr double BUFFER_PER_COMPRESSION = 20;

std::unique_ptr<tdigest::TDigest> new_digest(double max_error, double min, double max)
{
	// With a max_error of 0.02 this gives a compression of 50 and a buffer of 1000 samples; the 0
	// leaves the bound on compressed centroids to the digest.
	return std::make_unique<tdigest::TDigest>(
	    1 / max_error, static_cast<size_t>(BUFFER_PER_COMPRESSION / max_error), 0, min, max);
}

} // namespace

percentile::percentile(const std::set<double> &percentiles, double max_error)
    : m_max_error(max_error)
{
	if(percentiles.empty())
	{
		throw trovi_exception("Percentiles: no percentiles specified");
	}
	// Written so that NaN fails the checks too.
	if(!(max_error > 0 && max_error < 0.5))
	{
		throw trovi_exception(
		    format("Percentiles: Invalid max error specified: %f", max_error));
	}
	for(double p : percentiles)
	{
		// Percentiles are kept as fractions, the form quantile() takes: 95 becomes 0.95.
		const double fraction = p / 100;
		if(!(fraction >= 0 && fraction <= 1))
		{
			throw trovi_exception(
			    format("Percentiles: Invalid percentile specified: %f", fraction));
		}
		m_percentiles.push_back(fraction);
	}
}

percentile::percentile(const percentile &other)
    : m_percentiles(other.m_percentiles), m_max_error(other.m_max_error)
{
	copy_samples_from(other);
}

percentile &percentile::operator=(const percentile &other)
{
	if(this != &other)
	{
		// The old digest must go first: copy_samples_from() merges into whatever digest is there.
		// The new error bound must also be in place before that call, which sizes the new digest
		// by it.
		m_digest.reset();
		m_num_samples = 0;
		m_percentiles = other.m_percentiles;
		m_max_error = other.m_max_error;
		copy_samples_from(other);
	}
	return *this;
}

// Defined here because the header only forward-declares TDigest, and unique_ptr needs the complete
// type to delete it.
percentile::~percentile() = default;

void percentile::copy_samples_from(const percentile &other)
{
	if(other.m_digest)
	{
		// Possible on a const source because constness does not extend through the unique_ptr.
		other.m_digest->compressIfPending();
	}
	m_num_samples = other.m_num_samples;
	if(m_num_samples != 0)
	{
		alloc_tdigest_if_needed();
		std::vector<const tdigest::TDigest *> source{other.m_digest.get()};
		m_digest->add(source.cbegin(), source.cend());
	}
}

void percentile::alloc_tdigest_if_needed()
{
	if(!m_digest)
	{
		m_digest = new_digest(m_max_error, std::numeric_limits<double>::max(),
		                      std::numeric_limits<double>::min());
	}
}

void percentile::add_value(double value)
{
	alloc_tdigest_if_needed();
	m_digest->add(value, 1);
	++m_num_samples;
}

void percentile::merge(const percentile *other)
{
	// Read before the digest grows, so merging an estimator into itself doubles the count exactly:
	// 5 samples become 10.
	const uint32_t count = other->sample_count();
	if(count == 0)
	{
		return;
	}
	alloc_tdigest_if_needed();
	std::vector<const tdigest::TDigest *> source{other->m_digest.get()};
	m_digest->add(source.cbegin(), source.cend());
	m_num_samples += count;
}

std::map<int, double> percentile::percentiles()
{
	if(m_digest)
	{
		m_digest->compressIfPending();
	}
	std::map<int, double> result;
	for(double fraction : m_percentiles)
	{
		// Rounded, not truncated, because 100 * 0.29 is slightly below 29 in a double. Percentiles
		// that round to the same whole percent share one entry, and the larger one, visited last,
		// stays.
		const int key = static_cast<int>(std::round(100 * fraction));
		// The count test also keeps a digest that was never created from being dereferenced.
		result[key] = m_num_samples == 0 ? 0 : m_digest->quantile(fraction);
	}
	return result;
}

void percentile::reset()
{
	if(m_digest)
	{
		m_digest->reset();
		m_num_samples = 0;
	}
}

void percentile::serialize(tavrixproto::counter_percentile_data *data) const
{
	if(m_digest)
	{
		m_digest->compressIfPending();
	}
	if(m_num_samples == 0)
	{
		return;
	}
	const std::vector<tdigest::Centroid> &centroids = m_digest->processed();
	data->set_scale(WIRE_SCALE);
	// This is the number of centroids, not of samples added; deserialize() requires it to equal
	// the number of means. Means and weights are appended, so the message must arrive without any.
	data->set_num_samples(static_cast<uint32_t>(centroids.size()));
	data->set_min(saturating_u64(m_digest->min() * WIRE_SCALE));
	data->set_max(saturating_u64(m_digest->max() * WIRE_SCALE));
	// Means are delta-coded against the truncated previous scaled mean, so
	// the running sum of the deltas is each truncated scaled mean.
	uint64_t previous = 0;
	for(const tdigest::Centroid &c : centroids)
	{
		const double scaled = c.mean() * WIRE_SCALE;
		// Scaled means of 1234.5 and 2500 are written as 1234 and 1266, whose running sum is 1234,
		// then 2500. Centroids are in ascending order, so for non-negative means no delta is
		// negative.
		data->add_means(saturating_u64(scaled - static_cast<double>(previous)));
		data->add_weights(saturating_u32(c.weight()));
		previous = saturating_u64(scaled);
	}
}

void percentile::deserialize(const tavrixproto::counter_percentile_data *data)
{
	if(data->num_samples() != static_cast<uint32_t>(data->means_size()))
	{
		throw trovi_exception(
		    format("percentiles::deserialize: Invalid counts. #samples: %u #means: %d",
		           data->num_samples(), data->means_size()));
	}
	// The loops below read both lists with one index, so their lengths must agree.
	if(data->means_size() != data->weights_size())
	{
		throw trovi_exception(
		    format("percentiles::deserialize: Invalid counts. #means: %d #weights: %d",
		           data->means_size(), data->weights_size()));
	}
	// A zero scale would turn every mean into infinity.
	if(data->scale() == 0)
	{
		throw trovi_exception("percentiles::deserialize: Invalid scale: 0");
	}
	// Checked before the current digest is dropped, so a bad message leaves
	// the estimator as it was.
	for(uint32_t weight : data->weights())
	{
		if(weight == 0)
		{
			throw std::runtime_error("weight_ is not > 0");
		}
	}

	const double scale = data->scale();
	m_digest.reset();
	// The message carries no error bound, so the standard one is assumed. The requested
	// percentiles are not in it either and stay as they are.
	m_max_error = STANDARD_MAX_ERROR;
	m_num_samples = 0;
	m_digest = new_digest(m_max_error, static_cast<double>(data->min()) / scale,
	                      static_cast<double>(data->max()) / scale);
	double value = 0;
	for(int i = 0; i < data->means_size(); ++i)
	{
		// Undoes the delta coding: the sum so far is the mean of this centroid.
		value += static_cast<double>(data->means(i)) / scale;
		m_digest->add(value, data->weights(i));
		++m_num_samples;
	}
}

void percentile::dump_samples() const
{
	std::cout << "Dumping " << m_num_samples << " samples" << std::endl;
	if(!m_digest)
	{
		return;
	}
	// Both lists are printed as they stand, without compressing, so a line may be a single sample
	// or a merged centroid.
	for(const auto *list : {&m_digest->processed(), &m_digest->unprocessed()})
	{
		for(const tdigest::Centroid &c : *list)
		{
			std::cout << "value=" << c.mean() << ", weight=" << c.weight() << std::endl;
		}
	}
}
