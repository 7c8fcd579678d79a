#pragma once
// Running the linkprobe program in a scratch directory and reading its output.

#include "test_collector.h"
#include "test_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace e2e
{
// The line linkprobe ends a successful check with.
constexpr const char *SUCCESS = "Handshake succeeded! Your connection is working!";

inline const tvx_test::test_certs &certs()
{
	struct holder
	{
		std::string dir = tvx_test::make_temp_dir("tvx-e2e-certs");
		tvx_test::test_certs certs{dir};
		~holder() { tvx_test::remove_tree(dir); }
	};
	static const holder h;
	return h.certs;
}

class linkprobe_test : public ::testing::Test
{
protected:
	void SetUp() override { m_dir = tvx_test::make_temp_dir("tvx-e2e"); }
	void TearDown() override { tvx_test::remove_tree(m_dir); }

	tvx_test::program_result run(std::vector<std::string> args,
	                             const std::string &program = LINKPROBE_PATH)
	{
		args.insert(args.begin(), program);
		return tvx_test::run_program(args, m_dir);
	}

	// Arguments of a plain connection to a local port.
	static std::vector<std::string> plain_to(uint16_t port)
	{
		return {"-c", "127.0.0.1", "-p", std::to_string(port), "--nossl"};
	}

	std::string m_dir;
};

inline bool has_line(const std::string &text, const std::string &line)
{
	return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Position of a line in text, npos when absent; lines in order compare by position.
inline size_t line_pos(const std::string &text, const std::string &line)
{
	const size_t pos = ("\n" + text).find("\n" + line + "\n");
	return pos;
}

} // namespace e2e
