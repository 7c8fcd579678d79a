#pragma once
// Temporary folders and whole-file reads and writes for tests.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace tvx_test
{

// A new folder prefix.XXXXXX under the temporary directory ($TMPDIR, else /tmp).
inline std::string make_temp_dir(const std::string &prefix)
{
	std::string templ =
	    (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
	if(mkdtemp(&templ[0]) == nullptr)
	{
		throw std::runtime_error("mkdtemp failed: " + templ);
	}
	return templ;
}

// Removes a folder of make_temp_dir with its content; true when it is gone.
// Anything but a direct child of the temporary directory is left alone.
inline bool remove_tree(const std::string &dir)
{
	const std::filesystem::path own_parent =
	    (std::filesystem::temp_directory_path() / "x").parent_path();
	const std::filesystem::path target(dir);
	if(target.filename().empty() || target.parent_path() != own_parent)
	{
		return false;
	}
	std::error_code error;
	std::filesystem::remove_all(target, error);
	return !error;
}

// A folder of make_temp_dir for the lifetime of the object.
class temp_dir
{
public:
	explicit temp_dir(const std::string &prefix) : m_path(make_temp_dir(prefix)) {}
	~temp_dir() { remove_tree(m_path); }
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;

	const std::string &path() const { return m_path; }

private:
	std::string m_path;
};

inline void write_file(const std::string &path, const std::string &text)
{
	std::ofstream out(path);
	out << text;
}

inline std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// A path below the source tree: ctest sets TVX_SOURCE_DIR, else the working
// folder is taken for the tree's root.
inline std::string source_path(const std::string &relative)
{
	const char *root = std::getenv("TVX_SOURCE_DIR");
	return std::string(root != nullptr ? root : ".") + "/" + relative;
}

// The bytes of every file in a folder (seed corpora), in name order; none
// when the folder is missing.
inline std::vector<std::string> read_folder(const std::string &dir)
{
	std::vector<std::string> names;
	std::error_code error;
	for(const auto &entry : std::filesystem::directory_iterator(dir, error))
	{
		if(entry.is_regular_file() && entry.path().filename().string()[0] != '.')
		{
			names.push_back(entry.path().string());
		}
	}
	std::sort(names.begin(), names.end());
	std::vector<std::string> contents;
	for(const std::string &name : names)
	{
		std::ifstream in(name, std::ios::binary);
		std::stringstream bytes;
		bytes << in.rdbuf();
		contents.push_back(bytes.str());
	}
	return contents;
}

} // namespace tvx_test
