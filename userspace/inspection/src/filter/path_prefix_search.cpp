#include "filter/path_prefix_search.h"

#include <cstring>

void path_prefix_map_ut::split_path(std::string_view path,
                                    std::vector<std::string_view> &components)
{
	components.clear();
	size_t start = 0;
	while(start < path.size())
	{
		size_t end = path.find('/', start);
		if(end == std::string_view::npos)
		{
			end = path.size();
		}
		if(end > start)
		{
			components.push_back(path.substr(start, end - start));
		}
		start = end + 1;
	}
}

void path_prefix_search::add_search_path(const std::string &path)
{
	m_strings.push_back(path);
	add_search_path(m_strings.back().c_str());
}

void path_prefix_search::add_search_path(const char *path, uint32_t len)
{
	path_prefix_map<bool>::add_search_path(std::string_view(path, len), true);
}

void path_prefix_search::add_search_path(const char *path)
{
	add_search_path(path, static_cast<uint32_t>(strlen(path)));
}

bool path_prefix_search::match(const char *path, uint32_t len) const
{
	return path_prefix_map<bool>::match(std::string_view(path, len)) != nullptr;
}

bool path_prefix_search::match(const char *path) const
{
	return match(path, static_cast<uint32_t>(strlen(path)));
}

std::string path_prefix_search::as_string() const
{
	return path_prefix_map<bool>::as_string("", false);
}
