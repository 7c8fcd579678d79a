#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

/** A scratch directory of YAML files, removed with its content at the end of the test. */
class temp_yaml_files
{
public:
	temp_yaml_files()
	{
		char pattern[] = "/tmp/yaml_config_test.XXXXXX";
		m_dir = mkdtemp(pattern);
	}
	~temp_yaml_files()
	{
		for(const std::string &path : m_files)
		{
			unlink(path.c_str());
		}
		rmdir(m_dir.c_str());
	}

	/** Writes text into a new file of the directory and returns its path. */
	std::string write(const std::string &name, const std::string &text)
	{
		const std::string path = m_dir + "/" + name;
		std::ofstream(path) << text;
		m_files.push_back(path);
		return path;
	}
	std::string missing(const std::string &name) const { return m_dir + "/" + name; }

private:
	std::string m_dir;
	std::vector<std::string> m_files;
};
