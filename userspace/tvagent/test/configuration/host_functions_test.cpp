#include "configuration_fixture.h"

#include <Poco/File.h>

#include <sys/stat.h>

namespace
{
struct version_case
{
	const char *first_line;
	bool is_26;
};

TEST(python_version, first_line_decides)
{
	const version_case cases[] = {{"Python 2.6.6", true},   {"Python 2.6.9", true},
	                              {"Python 2.6", false},    {"Python 2.65.1", false},
	                              {"Python 2.7.18", false}, {"Python 3.6.8", false},
	                              {"Python2.6.6", false},   {"", false}};
	for(const version_case &c : cases)
	{
		EXPECT_EQ(c.is_26, tvagent_configuration::is_python_version26(c.first_line))
		    << c.first_line;
	}
}

class interpreter_script : public ::testing::Test
{
protected:
	std::string script(const std::string &name, const std::string &body)
	{
		const std::string path = m_root.path() + "/" + name;
		m_root.write(name, "#!/bin/sh\n" + body);
		chmod(path.c_str(), 0755);
		return path;
	}
	temp_root m_root;
};

TEST_F(interpreter_script, version_read_from_error_output_without_shell)
{
	tvagent_configuration config;
	config.m_python_binary = script("python26", "echo \"Python 2.6.6 $1 $2\" >&2\n");
	EXPECT_TRUE(config.check_python_version26());
	config.m_python_binary = script("python27", "echo 'Python 2.7.18'\n");
	EXPECT_FALSE(config.check_python_version26());
	config.m_python_binary = m_root.path() + "/missing";
	EXPECT_FALSE(config.check_python_version26());
	config.m_python_binary = "";
	EXPECT_FALSE(config.check_python_version26());
}

TEST_F(interpreter_script, path_is_never_handed_to_a_shell)
{
	const std::string marker = m_root.path() + "/injected";
	tvagent_configuration config;
	config.m_python_binary = "/bin/true; touch " + marker;
	EXPECT_FALSE(config.check_python_version26());
	EXPECT_FALSE(Poco::File(marker).exists());
}

TEST(host_functions, memory_and_executables)
{
	uint64_t memory = 0;
	EXPECT_TRUE(tvagent_configuration::get_memory_usage_mb(&memory));
	EXPECT_GT(memory, 0u);
	EXPECT_TRUE(tvagent_configuration::is_executable("/bin/sh"));
	EXPECT_FALSE(tvagent_configuration::is_executable("/etc/hostname-does-not-exist"));
	EXPECT_FALSE(tvagent_configuration::is_executable("/etc/passwd"));
}
} // namespace
