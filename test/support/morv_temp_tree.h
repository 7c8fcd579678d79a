// A temporary directory tree for tests of the /proc and /etc readers: files,
// links and directories made under one root that is removed at the end.
#pragma once

#include "test_files.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

class morv_temp_tree
{
public:
	const std::string &root() const { return m_root.path(); }
	std::string path(const std::string &rel) const { return root() + "/" + rel; }

	// Writes content (parents made as needed) and returns the full path.
	std::string write(const std::string &rel, const std::string &content) const
	{
		std::string full = path(rel);
		make_parents(full);
		std::ofstream out(full, std::ios::binary | std::ios::trunc);
		out << content;
		return full;
	}
	std::string mkdir(const std::string &rel) const
	{
		std::string full = path(rel);
		make_parents(full + "/x");
		return full;
	}
	std::string symlink(const std::string &rel, const std::string &target) const
	{
		std::string full = path(rel);
		make_parents(full);
		::unlink(full.c_str());
		if(::symlink(target.c_str(), full.c_str()) != 0)
		{
			throw std::runtime_error("symlink failed: " + full);
		}
		return full;
	}

private:
	static void make_parents(const std::string &full)
	{
		for(size_t pos = 1; (pos = full.find('/', pos)) != std::string::npos; pos++)
		{
			::mkdir(full.substr(0, pos).c_str(), 0755);
		}
	}

	tvx_test::temp_dir m_root{"morv_tree"};
};
