// The keys of the files that nothing reads: most often a misspelt key, whose
// setting would otherwise fall back to its default without a word.

#include "config/yaml_configuration.h"

#include "utils/trovi_strings.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace
{
// The most of a file's key a line quotes, and the most of it compared.
constexpr size_t MAX_QUOTED_KEY = 200;
constexpr size_t MAX_COMPARED_KEY = 64;
// Lines per file: a file of another program's keys must not flood the log
// nor cost a comparison with every known key for each of its own.
constexpr size_t MAX_LINES_PER_FILE = 20;

// Levenshtein distance: insertions, deletions and substitutions of one byte.
size_t edit_distance(const std::string &a, const std::string &b)
{
	std::vector<size_t> row(b.size() + 1);
	for(size_t j = 0; j <= b.size(); ++j)
	{
		row[j] = j;
	}
	for(size_t i = 1; i <= a.size(); ++i)
	{
		size_t diagonal = row[0];
		row[0] = i;
		for(size_t j = 1; j <= b.size(); ++j)
		{
			const size_t above = row[j];
			const size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
			row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
			diagonal = above;
		}
	}
	return row[b.size()];
}

// Every key read and every section above one ("a.b.c" gives "a" and "a.b").
std::set<std::string> known_paths(const std::set<std::string> &read)
{
	std::set<std::string> known;
	for(const std::string &key : read)
	{
		for(size_t dot = key.find('.'); dot != std::string::npos;
		    dot = key.find('.', dot + 1))
		{
			known.insert(key.substr(0, dot));
		}
		known.insert(key);
	}
	return known;
}

struct key_walk
{
	const std::set<std::string> &read;
	const std::set<std::string> &known;
	std::vector<std::string> &unknown;

	void visit(const YAML::Node &map, const std::string &prefix)
	{
		for(const auto &entry : map)
		{
			if(!entry.first.IsScalar())
			{
				continue;
			}
			const std::string path = prefix + entry.first.Scalar();
			if(read.count(path) != 0)
			{
				// A setting: what lies below is its value.
				continue;
			}
			if(known.count(path) == 0)
			{
				unknown.push_back(path);
			}
			else if(entry.second.IsMap())
			{
				visit(entry.second, path + ".");
			}
		}
	}
};

std::string nearest(const std::string &key, const std::set<std::string> &known)
{
	std::string best;
	size_t best_distance = std::string::npos;
	for(const std::string &candidate : known)
	{
		const size_t distance = edit_distance(key, candidate);
		if(distance < best_distance)
		{
			best = candidate;
			best_distance = distance;
		}
	}
	return best;
}
} // namespace

std::vector<std::string> yaml_configuration::unknown_keys() const
{
	const std::set<std::string> known = known_paths(m_read_keys);
	std::vector<std::string> lines;
	for(size_t i = 0; i < m_roots.size(); ++i)
	{
		std::vector<std::string> unknown;
		key_walk walk{m_read_keys, known, unknown};
		walk.visit(m_roots[i], "");
		for(size_t k = 0; k < unknown.size() && k < MAX_LINES_PER_FILE; ++k)
		{
			const std::string &key = unknown[k];
			std::string line = m_sources[i] + ": unknown key " +
			                   trovi_utils::escape_control(key, MAX_QUOTED_KEY);
			const std::string near = nearest(key.substr(0, MAX_COMPARED_KEY), known);
			if(!near.empty())
			{
				line += ", nearest known key: " + near;
			}
			lines.push_back(line);
		}
		if(unknown.size() > MAX_LINES_PER_FILE)
		{
			lines.push_back(m_sources[i] + ": " +
			                std::to_string(unknown.size() - MAX_LINES_PER_FILE) +
			                " more unknown keys");
		}
	}
	return lines;
}
