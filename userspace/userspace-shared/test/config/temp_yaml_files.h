#pragma once

#include "test_files.h"

#include <fstream>
#include <string>

/** A scratch directory of YAML files, removed with its content at the end of the test. */
class temp_yaml_files
{
public:
	/** Writes text into a new file of the directory and returns its path. */
	std::string write(const std::string &name, const std::string &text)
	{
		const std::string path = m_dir.path() + "/" + name;
		std::ofstream(path) << text;
		return path;
	}
	std::string missing(const std::string &name) const { return m_dir.path() + "/" + name; }

private:
	tvx_test::temp_dir m_dir{"yaml_config_test"};
};
