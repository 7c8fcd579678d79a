#include "records/program_pid_set.h"

void program_pid_set::sort_unique(std::vector<int64_t> &pids)
{
	// A program's pids mostly lie close together, and the flush adds them in
	// the thread table's order, each process's several times. Within a span
	// of at most 64 numbers per pid added, a bitmap of the span orders them,
	// each once, in one pass over the pids and one over its words; sparser
	// pids are sorted.
	const auto bounds = std::minmax_element(pids.begin(), pids.end());
	const uint64_t low = static_cast<uint64_t>(*bounds.first);
	const uint64_t span = static_cast<uint64_t>(*bounds.second) - low;
	if(span / 64 >= pids.size())
	{
		std::sort(pids.begin(), pids.end());
		pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
		return;
	}
	// The capture thread's room for the bitmap, kept from one set to the next.
	thread_local std::vector<uint64_t> s_bits;
	s_bits.assign(span / 64 + 1, 0);
	for(const int64_t pid : pids)
	{
		const uint64_t at = static_cast<uint64_t>(pid) - low;
		s_bits[at / 64] |= uint64_t{1} << (at % 64);
	}
	// As many pids as were added at most: the vector keeps its room.
	pids.clear();
	for(size_t word = 0; word < s_bits.size(); ++word)
	{
		for(uint64_t bits = s_bits[word]; bits != 0; bits &= bits - 1)
		{
			const auto bit = static_cast<uint64_t>(__builtin_ctzll(bits));
			pids.push_back(static_cast<int64_t>(low + word * 64 + bit));
		}
	}
}
