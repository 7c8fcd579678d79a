// Seeded damage to a valid input, for the tests that feed a parser many
// mutated copies of a few seeds: each round makes one to a few edits, each
// an inserted piece, an erasure, an overwritten byte or a stretch repeated
// in place (to build deep and long constructs).
#pragma once

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace tvx_test
{

/** The upper bounds of one round's edits. */
struct mutation_limits
{
	int edits;
	size_t erased;
	size_t stretch;
	int repeats;
};

inline std::string mutate_text(std::mt19937 &random, std::string text,
                               const std::vector<std::string> &pieces,
                               const mutation_limits &limits)
{
	const int edits = 1 + static_cast<int>(random() % limits.edits);
	for(int i = 0; i < edits; ++i)
	{
		const size_t at = random() % (text.size() + 1);
		switch(random() % 4)
		{
		case 0:
			text.insert(at, pieces[random() % pieces.size()]);
			break;
		case 1:
			if(!text.empty())
			{
				text.erase(std::min(at, text.size() - 1),
				           1 + random() % limits.erased);
			}
			break;
		case 2:
			if(!text.empty())
			{
				text[std::min(at, text.size() - 1)] =
				    static_cast<char>(random() % 256);
			}
			break;
		default:
		{
			const size_t from = text.empty() ? 0 : random() % text.size();
			const std::string stretch =
			    text.substr(from, 1 + random() % limits.stretch);
			for(int n = static_cast<int>(random() % limits.repeats); n > 0; --n)
			{
				text.insert(at, stretch);
			}
			break;
		}
		}
	}
	return text;
}

} // namespace tvx_test
