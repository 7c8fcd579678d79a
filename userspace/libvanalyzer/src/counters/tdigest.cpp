/*
 * Keeps a compact summary of a distribution as weighted centroids and estimates quantiles from it.
 * New points collect in unprocessed_; process() sorts them, merges them with the sorted list
 * processed_ and joins neighbours as far as a size bound allows. quantile() reads only processed_,
 * so callers run compressIfPending() first. cumulative_ caches positions derived from processed_
 * and must be emptied or rebuilt whenever that list changes.
 */
#include "counters/tdigest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <queue>
#include <stdexcept>

namespace tdigest
{
namespace
{

constexpr double PI = 3.141592653589793;

// Batches of merged digests are flushed once they hold this many centroids,
// so the merged lists stay bounded.
constexpr size_t MERGE_BATCH_CENTROIDS = 40000;

void check(bool condition, const char *what)
{
	if(!condition)
	{
		throw std::runtime_error(what);
	}
}

// Average of two points weighted towards the nearer one, kept between them
// despite rounding.
double weightedAverage(double x1, double w1, double x2, double w2)
{
	if(x1 <= x2)
	{
		// For 10 with weight 3 and 20 with weight 1 this is 50 / 4 = 12.5.
		const double x = (x1 * w1 + x2 * w2) / (w1 + w2);
		return std::max(x1, std::min(x, x2));
	}
	// Fails only when a value is NaN, which would otherwise make the swapped call below recurse
	// without end.
	check(x2 <= x1, "x1 is not <= x2");
	return weightedAverage(x2, w2, x1, w1);
}

// Buffers shorter than this are sorted by comparison; longer ones by radix,
// whose counting passes only pay off over many centroids.
constexpr size_t RADIX_SORT_MIN = 256;

// An unsigned key that orders like the double (NaN never gets buffered).
uint64_t sortKey(double d)
{
	uint64_t bits;
	memcpy(&bits, &d, sizeof(bits));
	constexpr uint64_t SIGN = 0x8000000000000000ULL;
	// Setting the sign bit puts positive values above negative ones; inverting a negative value
	// makes a larger magnitude sort lower. The keys of -2.0, -1.0 and 1.0 start with 0x3FFF,
	// 0x400F and 0xBFF0.
	return (bits & SIGN) != 0 ? ~bits : bits | SIGN;
}

// Sorts by ascending mean: a stable byte-wise radix sort for long buffers,
// skipping the bytes every key shares (the high bytes of similar values).
void sortByMean(std::vector<Centroid> &centroids)
{
	const size_t n = centroids.size();
	if(n < RADIX_SORT_MIN)
	{
		std::sort(centroids.begin(), centroids.end(), CentroidComparator());
		return;
	}
	// One scratch buffer per thread serves every digest the thread owns.
	thread_local std::vector<Centroid> scratch;
	thread_local std::vector<uint32_t> counts(8 * 256);
	std::fill(counts.begin(), counts.end(), 0);
	// One pass counts all eight byte positions. The counts stay valid for every later pass, since
	// reordering does not change how often a byte value occurs.
	for(const Centroid &c : centroids)
	{
		const uint64_t key = sortKey(c.mean());
		for(int digit = 0; digit < 8; ++digit)
		{
			counts[digit * 256 + ((key >> (8 * digit)) & 0xff)]++;
		}
	}
	scratch.resize(n, Centroid(0, 0));
	Centroid *from = centroids.data();
	Centroid *to = scratch.data();
	for(int digit = 0; digit < 8; ++digit)
	{
		uint32_t *count = &counts[digit * 256];
		const int shift = 8 * digit;
		// If the first key's byte value occurs n times, all keys share it and the pass would move
		// nothing.
		if(count[(sortKey(from[0].mean()) >> shift) & 0xff] == n)
		{
			continue;
		}
		// Turns counts into start positions: 3, 0, 2 become 0, 3, 3.
		uint32_t offset = 0;
		for(int b = 0; b < 256; ++b)
		{
			const uint32_t here = count[b];
			count[b] = offset;
			offset += here;
		}
		// Elements are placed in their current order, which preserves the order set by the lower
		// bytes.
		for(size_t i = 0; i < n; ++i)
		{
			to[count[(sortKey(from[i].mean()) >> shift) & 0xff]++] = from[i];
		}
		std::swap(from, to);
	}
	// After an odd number of executed passes the result lies in the scratch buffer.
	if(from != centroids.data())
	{
		std::copy(from, from + n, centroids.data());
	}
}

} // namespace

void Centroid::add(const Centroid &c)
{
	check(c.weight_ > 0, "c.weight_ is not > 0");
	if(weight_ != 0)
	{
		// The weight grows first because the mean moves by the added share of the new total: mean
		// 10, weight 3, plus mean 20, weight 1, gives 10 + 1 * 10 / 4 = 12.5.
		weight_ += c.weight_;
		mean_ += c.weight_ * (c.mean_ - mean_) / weight_;
	}
	else
	{
		weight_ = c.weight_;
		mean_ = c.mean_;
	}
}

// A size of 0 selects a default: a compression of 50 gives 2 * 50 + 10 = 110 processed centroids
// and a buffer of 250.
TDigest::TDigest(double compression, size_t unmergedSize, size_t mergedSize, double min, double max)
    : compression_(compression),
      maxProcessed_(
          (mergedSize != 0 ? mergedSize : static_cast<size_t>(2 * std::ceil(compression))) + 10),
      maxUnprocessed_(unmergedSize != 0 ? unmergedSize
                                        : static_cast<size_t>(5 * std::ceil(compression))),
      min_(min), max_(max)
{
	processed_.reserve(maxProcessed_);
	// The buffer grows to its bound only in a digest that receives that many
	// samples; compression and reset keep what it reached.
	unprocessed_.reserve(std::min(maxUnprocessed_, maxProcessed_) + 1);
}

void TDigest::add(double x, double w)
{
	// NaN has no place in the order by mean that sorting and merging rely on.
	if(std::isnan(x))
	{
		return;
	}
	unprocessed_.emplace_back(x, w);
	unprocessedWeight_ += w;
	if(overBounds())
	{
		process();
	}
}

void TDigest::add(std::vector<const TDigest *>::const_iterator begin,
                  std::vector<const TDigest *>::const_iterator end)
{
	// Merging a digest into itself reads a snapshot: the merge appends to the
	// very buffers it would be reading.
	std::unique_ptr<TDigest> self;
	std::priority_queue<const TDigest *, std::vector<const TDigest *>, TDigestComparator>
	    pending;
	for(auto it = begin; it != end; ++it)
	{
		if(*it == this)
		{
			// One snapshot serves however often this digest occurs in the range.
			if(!self)
			{
				self = std::make_unique<TDigest>(*this);
			}
			pending.push(self.get());
		}
		else
		{
			pending.push(*it);
		}
	}
	std::vector<const TDigest *> batch;
	size_t batchSize = 0;
	while(!pending.empty())
	{
		const TDigest *next = pending.top();
		pending.pop();
		batch.push_back(next);
		batchSize += next->totalSize();
		if(batchSize < MERGE_BATCH_CENTROIDS && !pending.empty())
		{
			continue;
		}
		mergeProcessed(batch);
		size_t buffered = unprocessed_.size();
		for(const TDigest *d : batch)
		{
			buffered += d->unprocessed_.size();
		}
		// Reserving for the whole batch avoids repeated reallocation while the buffers are
		// appended.
		unprocessed_.reserve(buffered);
		for(const TDigest *d : batch)
		{
			unprocessed_.insert(unprocessed_.end(), d->unprocessed_.begin(),
			                    d->unprocessed_.end());
			unprocessedWeight_ += d->unprocessedWeight_;
		}
		if(overBounds())
		{
			process();
		}
		batch.clear();
		batchSize = 0;
	}
	// mergeProcessed() replaces processed_ without touching the cache, and quantile() rebuilds the
	// cache only when it is empty, so old positions would otherwise survive.
	updateCumulative();
}

void TDigest::mergeProcessed(const std::vector<const TDigest *> &tdigests)
{
	if(tdigests.empty())
	{
		return;
	}
	std::priority_queue<CentroidList, std::vector<CentroidList>, CentroidListComparator>
	    cursors;
	size_t total = 0;
	for(const TDigest *d : tdigests)
	{
		if(!d->processed_.empty())
		{
			cursors.push(CentroidList(d->processed_));
			processedWeight_ += d->processedWeight_;
			total += d->processed_.size();
		}
	}
	if(total == 0)
	{
		return;
	}
	if(!processed_.empty())
	{
		// This digest's own weight is already in processedWeight_, so only its centroids join the
		// merge.
		cursors.push(CentroidList(processed_));
		total += processed_.size();
	}
	std::vector<Centroid> sorted;
	sorted.reserve(total);
	while(!cursors.empty())
	{
		CentroidList top = cursors.top();
		cursors.pop();
		sorted.push_back(*top.iter);
		if(top.advance())
		{
			cursors.push(top);
		}
	}
	// Replaced only now, because a cursor may still have been reading the old list.
	processed_ = std::move(sorted);
	if(!processed_.empty())
	{
		min_ = std::min(min_, processed_.front().mean());
		max_ = std::max(max_, processed_.back().mean());
	}
}

void TDigest::process()
{
	CentroidComparator byMean;
	sortByMean(unprocessed_);
	const auto count = static_cast<std::ptrdiff_t>(unprocessed_.size());
	// The buffer doubles as merge space: its sorted new points are followed by the already sorted
	// old centroids, so a linear merge suffices.
	unprocessed_.insert(unprocessed_.end(), processed_.begin(), processed_.end());
	std::inplace_merge(unprocessed_.begin(), unprocessed_.begin() + count, unprocessed_.end(),
	                   byMean);
	check(!unprocessed_.empty(), "unprocessed_.size() is not > 0");

	processedWeight_ += unprocessedWeight_;
	unprocessedWeight_ = 0;
	processed_.clear();
	processed_.reserve(maxProcessed_);
	const double total = processedWeight_;
	const double normalizer = compression_ / (PI * total);

	processed_.push_back(unprocessed_[0]);
	double weightSoFar = 0;
	// The bound at the start of the open centroid changes only when a
	// centroid is closed.
	double headBound = 0;
	for(size_t i = 1; i < unprocessed_.size(); ++i)
	{
		const Centroid &c = unprocessed_[i];
		Centroid &last = processed_.back();
		const double proposed = last.weight() + c.weight();
		const double z = proposed * normalizer;
		const double q2 = (weightSoFar + proposed) / total;
		// A centroid may grow while its weight is at most PI * total * sqrt(q * (1 - q)) /
		// compression at both its ends. With compression 50 and total 1000 that is about 31 at q =
		// 0.5 but 6 at q = 0.01, which keeps the tails fine. At q = 0 and q = 1 the bound is 0, so
		// the first and last points stay on their own.
		if(headBound >= z * z && q2 * (1 - q2) >= z * z)
		{
			last.add(c);
		}
		else
		{
			weightSoFar += last.weight();
			const double q0 = weightSoFar / total;
			headBound = q0 * (1 - q0);
			processed_.push_back(c);
		}
	}
	unprocessed_.clear();
	min_ = std::min(min_, processed_.front().mean());
	max_ = std::max(max_, processed_.back().mean());
	cumulative_.clear();
}

void TDigest::compressIfPending()
{
	// Merging digests can leave processed_ over its bound even with nothing buffered.
	if(!unprocessed_.empty() || processed_.size() > maxProcessed_)
	{
		process();
	}
}

void TDigest::updateCumulative()
{
	cumulative_.clear();
	cumulative_.reserve(processed_.size() + 1);
	double previous = 0;
	for(const Centroid &c : processed_)
	{
		// Each entry is the position of a centroid's middle, and the last is the total: weights 1,
		// 2, 1 give 0.5, 2, 3.5, 4.
		cumulative_.push_back(previous + c.weight() / 2.0);
		previous += c.weight();
	}
	cumulative_.push_back(previous);
}

double TDigest::quantile(double q)
{
	const size_t n = processed_.size();
	if(q < 0 || q > 1 || n == 0)
	{
		return std::numeric_limits<double>::quiet_NaN();
	}
	if(n == 1)
	{
		return processed_[0].mean();
	}
	const double index = q * processedWeight_;
	if(index < weight(0) / 2.0)
	{
		check(weight(0) > 0, "weight(0) is not > 0");
		// Below the middle of the first centroid the estimate runs linearly from min_, at index 0,
		// to that centroid's mean.
		return min_ + 2.0 * index / weight(0) * (processed_[0].mean() - min_);
	}
	if(cumulative_.empty())
	{
		updateCumulative();
	}
	const auto above = std::upper_bound(cumulative_.cbegin(), cumulative_.cend(), index);
	const auto i = static_cast<size_t>(above - cumulative_.cbegin());
	// The index is at least cumulative_[0] here, so i is at least 1 and i - 1 is valid.
	if(i < n)
	{
		const double z1 = index - cumulative_[i - 1];
		const double z2 = cumulative_[i] - index;
		// The distances are crossed so that the nearer centroid counts more. With means 10, 20, 40
		// and weights 1, 2, 1, q = 0.75 gives index 3, z1 = 1 and z2 = 0.5, hence (20 * 0.5 + 40 *
		// 1) / 1.5 = 33.3.
		return weightedAverage(processed_[i - 1].mean(), z2, processed_[i].mean(), z1);
	}
	const double tailStart = processedWeight_ - weight(n - 1) / 2.0;
	check(index <= processedWeight_, "index is not <= processedWeight_");
	check(index >= tailStart, "index is not >= processedWeight_ - weight(n - 1) / 2.0");
	// Past the middle of the last centroid the estimate moves from its mean towards max_, which it
	// reaches at q = 1.
	return weightedAverage(processed_[n - 1].mean(), processedWeight_ - index, max_,
	                       index - tailStart);
}

void TDigest::reset()
{
	processed_.clear();
	// Clearing keeps the capacity, but a merge may have left a list with less than the bound.
	processed_.reserve(maxProcessed_);
	unprocessed_.clear();
	processedWeight_ = 0;
	unprocessedWeight_ = 0;
	min_ = std::numeric_limits<double>::max();
	max_ = std::numeric_limits<double>::min();
	cumulative_.clear();
}

} // namespace tdigest
