// The pids of a program's threads, read in order as a std::set's. The flush
// adds them in the thread table's order, not the pids': appended to a vector
// that keeps its room from one interval to the next, and sorted once when
// first read, they cost neither a tree search nor a node each.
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
	program_pid_set(std::initializer_list<int64_t> pids) : m_pids(pids), m_sorted(false) {}
	program_pid_set(const std::set<int64_t> &pids) : m_pids(pids.begin(), pids.end()) {}

	/** A process's threads come together: the pid last added is not added again. */
	void insert(int64_t pid)
	{
		if(!m_pids.empty())
		{
			if(m_pids.back() == pid)
			{
				return;
			}
			m_sorted = m_sorted && m_pids.back() < pid;
		}
		m_pids.push_back(pid);
	}

	/** Empties the set, its room kept for the next interval. */
	void clear()
	{
		m_pids.clear();
		m_sorted = true;
	}

	size_t size() const { return sorted().size(); }
	bool empty() const { return m_pids.empty(); }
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
		if(!m_sorted)
		{
			std::sort(m_pids.begin(), m_pids.end());
			m_pids.erase(std::unique(m_pids.begin(), m_pids.end()), m_pids.end());
			m_sorted = true;
		}
		return m_pids;
	}

	mutable std::vector<int64_t> m_pids;
	mutable bool m_sorted = true;
};
