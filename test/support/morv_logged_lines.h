// Collects the lines the capture library logs through a handle's debug
// function: hand record to debug_log_fn; each instance starts empty.
#pragma once

#include <string>
#include <vector>

struct morv_logged_lines
{
	morv_logged_lines() { lines().clear(); }
	~morv_logged_lines() { lines().clear(); }

	static void record(const char *line) { lines().emplace_back(line); }
	static std::vector<std::string> &lines()
	{
		static std::vector<std::string> s_lines;
		return s_lines;
	}
};
