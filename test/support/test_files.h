#pragma once
// Temporary folders and whole-file reads and writes for tests.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tvx_test
{

inline std::string make_temp_dir(const std::string &prefix)
{
	std::string templ = "/tmp/" + prefix + ".XXXXXX";
	if(mkdtemp(&templ[0]) == nullptr)
	{
		throw std::runtime_error("mkdtemp failed");
	}
	return templ;
}

inline void remove_tree(const std::string &dir)
{
	if(dir.rfind("/tmp/", 0) == 0)
	{
		std::string cmd = "rm -rf '" + dir + "'";
		(void)std::system(cmd.c_str());
	}
}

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

} // namespace tvx_test
