// Whether a path lies at or below any of a set of directories, by whole path
// components ("/usr/lib" covers "/usr/lib/x" but not "/usr/libexec"). The
// values of a "pmatch" filter check live here; one hash lookup per component
// of the tested path.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace path_prefix_map_ut
{
// The runs of characters between '/' in order; empty runs give nothing and no
// other character is special ("." and ".." are components like any other).
void split_path(std::string_view path, std::vector<std::string_view> &components);
} // namespace path_prefix_map_ut

/**
 * A trie of path components, one level per map. Components point into the
 * bytes that were added; the map does not own them. Every entry is a leaf (a
 * stored path ends there) or an inner node (longer stored paths continue),
 * never both. The top level holds only the component "root", standing for "/".
 */
template <typename value_t> class path_prefix_map
{
public:
	path_prefix_map() = default;
	virtual ~path_prefix_map() = default;
	path_prefix_map(const path_prefix_map &) = delete;
	path_prefix_map &operator=(const path_prefix_map &) = delete;

	void add_search_path(std::string_view path, const value_t &value)
	{
		std::vector<std::string_view> components;
		rooted_components(path, components);
		add_search_path_components(components, 0, value);
	}

	// The value of the stored path that covers path, or null.
	const value_t *match(std::string_view path) const
	{
		std::vector<std::string_view> components;
		rooted_components(path, components);
		return match_components(components, 0);
	}

	// One line per entry, children indented by four blanks below their parent.
	std::string as_string(const std::string &prefix, bool with_values) const
	{
		std::string out;
		for(const auto &item : m_entries)
		{
			out += prefix;
			out += item.first;
			out += " -> ";
			if(with_values && item.second.m_value != nullptr)
			{
				out += "v=" +
				       std::to_string(static_cast<int64_t>(*item.second.m_value));
			}
			out += "\n";
			if(item.second.m_child != nullptr)
			{
				out += item.second.m_child->as_string(prefix + "    ", with_values);
			}
		}
		return out;
	}

	void add_search_path_components(const std::vector<std::string_view> &components, size_t at,
	                                const value_t &value)
	{
		const std::string_view component = components[at];
		const bool last = at + 1 == components.size();
		auto found = m_entries.find(component);
		if(found == m_entries.end())
		{
			entry fresh;
			if(last)
			{
				fresh.m_value = std::make_unique<value_t>(value);
			}
			else
			{
				fresh.m_child = std::make_unique<path_prefix_map>();
				fresh.m_child->add_search_path_components(components, at + 1,
				                                          value);
			}
			m_entries.emplace(component, std::move(fresh));
			return;
		}
		if(last)
		{
			// The new path covers everything stored below it.
			m_entries.erase(found);
			entry leaf;
			leaf.m_value = std::make_unique<value_t>(value);
			m_entries.emplace(component, std::move(leaf));
			return;
		}
		if(found->second.m_child != nullptr)
		{
			found->second.m_child->add_search_path_components(components, at + 1,
			                                                  value);
		}
		// A leaf: a shorter stored path already covers the new one.
	}

	const value_t *match_components(const std::vector<std::string_view> &components,
	                                size_t at) const
	{
		auto found = m_entries.find(components[at]);
		if(found == m_entries.end())
		{
			return nullptr;
		}
		if(found->second.m_value != nullptr)
		{
			return found->second.m_value.get();
		}
		if(at + 1 == components.size())
		{
			// Every path stored below is longer than the tested one.
			return nullptr;
		}
		return found->second.m_child->match_components(components, at + 1);
	}

private:
	struct entry
	{
		std::unique_ptr<path_prefix_map> m_child;
		std::unique_ptr<value_t> m_value;
	};

	static void rooted_components(std::string_view path, std::vector<std::string_view> &out)
	{
		path_prefix_map_ut::split_path(path, out);
		out.insert(out.begin(), std::string_view("root"));
	}

	std::unordered_map<std::string_view, entry> m_entries;
};

// The set of directories of one "pmatch" check; every stored value is true.
class path_prefix_search : public path_prefix_map<bool>
{
public:
	path_prefix_search() = default;
	~path_prefix_search() override = default;

	// Keeps its own copy of path (up to its first NUL), which never moves.
	void add_search_path(const std::string &path);
	// The caller keeps the bytes alive as long as this object.
	void add_search_path(const char *path, uint32_t len);
	void add_search_path(const char *path);

	bool match(const char *path, uint32_t len) const;
	bool match(const char *path) const;

	std::string as_string() const;

private:
	// A list, so that adding a path never moves the bytes earlier components
	// point into.
	std::list<std::string> m_strings;
};
