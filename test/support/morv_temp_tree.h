// A temporary directory tree for tests of the /proc and /etc readers: files,
// links and directories made under one root that is removed at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <ftw.h>

class morv_temp_tree
{
public:
	morv_temp_tree()
	{
		char tmpl[] = "/tmp/morv_tree_XXXXXX";
		if(mkdtemp(tmpl) == nullptr)
		{
			throw std::runtime_error("mkdtemp failed");
		}
		m_root = tmpl;
	}
	~morv_temp_tree() { nftw(m_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }
	morv_temp_tree(const morv_temp_tree &) = delete;
	morv_temp_tree &operator=(const morv_temp_tree &) = delete;

	const std::string &root() const { return m_root; }
	std::string path(const std::string &rel) const { return m_root + "/" + rel; }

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
	static int remove_entry(const char *p, const struct stat *, int, struct FTW *)
	{
		::remove(p);
		return 0;
	}
	static void make_parents(const std::string &full)
	{
		for(size_t pos = 1; (pos = full.find('/', pos)) != std::string::npos; pos++)
		{
			::mkdir(full.substr(0, pos).c_str(), 0755);
		}
	}

	std::string m_root;
};
