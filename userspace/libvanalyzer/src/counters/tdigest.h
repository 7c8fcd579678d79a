#pragma once

#include <cstddef>
#include <vector>

/**
 * A merging t-digest: a streaming quantile sketch that keeps its samples as a
 * bounded list of weighted centroids, with smaller centroids near the
 * extremes so that tail quantiles stay accurate. Samples are buffered
 * unsorted and compressed into the sorted list when a buffer bound is passed;
 * the buffer's memory grows towards its bound only as samples arrive, and
 * compression and reset keep it.
 * Internal checks throw std::runtime_error.
 */
namespace tdigest
{

/** One centroid: the mean of the samples it stands for and their total weight. */
class Centroid
{
public:
	Centroid(double mean, double weight) : mean_(mean), weight_(weight) {}

	double mean() const { return mean_; }
	double weight() const { return weight_; }

	/** Absorbs another centroid; its weight must be positive. */
	void add(const Centroid &c);

private:
	double mean_;
	double weight_;
};

struct CentroidComparator
{
	bool operator()(const Centroid &a, const Centroid &b) const { return a.mean() < b.mean(); }
};

/** A cursor over one digest's sorted centroids, for the k-way merge. */
class CentroidList
{
public:
	explicit CentroidList(const std::vector<Centroid> &centroids)
	    : iter(centroids.cbegin()), end(centroids.cend())
	{
	}

	/** Moves to the next centroid; false when none is left. */
	bool advance() { return ++iter != end; }

	std::vector<Centroid>::const_iterator iter;
	std::vector<Centroid>::const_iterator end;
};

/** Heap order yielding the cursor with the smallest current mean first. */
struct CentroidListComparator
{
	bool operator()(const CentroidList &left, const CentroidList &right) const
	{
		return left.iter->mean() > right.iter->mean();
	}
};

class TDigest
{
public:
	/** Heap order yielding the digest with the fewest centroids first. */
	struct TDigestComparator
	{
		bool operator()(const TDigest *left, const TDigest *right) const
		{
			return left->totalSize() > right->totalSize();
		}
	};

	/**
	 * unmergedSize and mergedSize of 0 derive the buffer bounds from the
	 * compression; min and max are the initial extremes.
	 */
	TDigest(double compression, size_t unmergedSize, size_t mergedSize, double min, double max);

	/** Buffers one value; a NaN value is ignored. */
	void add(double x, double w);

	/** Merges the given digests into this one; this digest may be among them. */
	void add(std::vector<const TDigest *>::const_iterator begin,
	         std::vector<const TDigest *>::const_iterator end);

	/** K-way merge of the digests' sorted centroids with this digest's own; no compression. */
	void mergeProcessed(const std::vector<const TDigest *> &tdigests);

	/** Sorts the buffer into the sorted list and compresses it. */
	void process();

	/** Compresses when centroids are buffered or the sorted list is over its bound. */
	void compressIfPending();

	/** The value at quantile q in [0, 1] of the sorted centroids; NaN outside or when empty. */
	double quantile(double q);

	double weight(size_t i) const { return processed_[i].weight(); }

	/** Empties the digest, keeping its bounds and the memory its buffers reached. */
	void reset();

	const std::vector<Centroid> &processed() const { return processed_; }
	const std::vector<Centroid> &unprocessed() const { return unprocessed_; }
	size_t maxProcessed() const { return maxProcessed_; }
	double min() const { return min_; }
	double max() const { return max_; }

private:
	size_t totalSize() const { return processed_.size() + unprocessed_.size(); }
	bool overBounds() const
	{
		return processed_.size() > maxProcessed_ || unprocessed_.size() > maxUnprocessed_;
	}
	void updateCumulative();

	double compression_;
	std::vector<Centroid> processed_;
	size_t maxProcessed_;
	double processedWeight_ = 0;
	std::vector<Centroid> unprocessed_;
	size_t maxUnprocessed_;
	double unprocessedWeight_ = 0;
	double min_;
	double max_;
	std::vector<double> cumulative_;
};

} // namespace tdigest
