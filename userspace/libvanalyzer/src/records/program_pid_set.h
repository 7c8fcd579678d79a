// The pids of a program's threads, read in order as a std::set's. The flush
// adds them in the thread table's order, not the pids': appended to a vector
// that keeps its room from one interval to the next, and sorted once when
// first read, they cost neither a tree search nor a node each. An interval
// that adds the same pids in the same order as the last (a table whose
// threads neither came nor left) reads the last interval's sorted pids.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

class program_pid_set
{
public:
	using value_type = int64_t;
	using const_iterator = std::vector<int64_t>::const_iterator;
	using iterator = const_iterator;

	program_pid_set() = default;
	program_pid_set(std::initializer_list<int64_t> pids) : m_added(pids), m_pending(true) {}
	program_pid_set(const std::set<int64_t> &pids)
	    : m_added(pids.begin(), pids.end()), m_pending(!pids.empty())
	{
	}

	/** A process's threads come together: the pid last added is not added again. */
	void insert(int64_t pid)
	{
		if(!m_added.empty() && m_added.back() == pid)
		{
			return;
		}
		const size_t at = m_added.size();
		m_repeats = m_repeats && at < m_last.size() && m_last[at] == pid;
		m_added.push_back(pid);
		m_pending = true;
	}

	/** Empties the set, its room kept for the next interval. */
	void clear()
	{
		// What was added is the next interval's reference only when its
		// sorted form is the one kept.
		m_repeats = !m_pending;
		m_last.swap(m_added);
		m_added.clear();
		m_pending = true;
	}

	size_t size() const { return sorted().size(); }
	bool empty() const { return m_added.empty(); }
	size_t count(int64_t pid) const
	{
		const std::vector<int64_t> &pids = sorted();
		return std::binary_search(pids.begin(), pids.end(), pid) ? 1 : 0;
	}
	const_iterator begin() const { return sorted().begin(); }
	const_iterator end() const { return sorted().end(); }

	friend bool operator==(const program_pid_set &a, const program_pid_set &b)
	{
		return a.sorted() == b.sorted();
	}
	friend bool operator==(const std::set<int64_t> &a, const program_pid_set &b)
	{
		const std::vector<int64_t> &pids = b.sorted();
		return std::equal(a.begin(), a.end(), pids.begin(), pids.end());
	}

private:
	const std::vector<int64_t> &sorted() const
	{
		if(m_pending)
		{
			if(!m_repeats || m_added.size() != m_last.size())
			{
				m_sorted.assign(m_added.begin(), m_added.end());
				const auto not_ascending = [](int64_t a, int64_t b)
				{ return a >= b; };
				if(std::adjacent_find(m_sorted.begin(), m_sorted.end(),
				                      not_ascending) != m_sorted.end())
				{
					sort_unique(m_sorted);
				}
				// Sorted for what came so far: a later pid of the interval
				// makes it again.
				m_repeats = false;
			}
			m_pending = false;
		}
		return m_sorted;
	}

	/** Sorts pids (not empty) and keeps each once. */
	static void sort_unique(std::vector<int64_t> &pids);

	/** This interval's pids as added, and the last interval's, when m_sorted is theirs. */
	std::vector<int64_t> m_added;
	std::vector<int64_t> m_last;
	/** The pids of m_added sorted, each once, when m_pending is false. */
	mutable std::vector<int64_t> m_sorted;
	/** m_added holds what was added since m_sorted was last made. */
	mutable bool m_pending = false;
	/** m_added is, so far, the start of m_last, and m_sorted is m_last's. */
	mutable bool m_repeats = false;
};
