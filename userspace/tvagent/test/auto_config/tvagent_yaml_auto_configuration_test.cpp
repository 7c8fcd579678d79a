#include "auto_config/tvagent_yaml_auto_configuration.h"

#include "captured_log.h"
#include "config/configuration_manager.h"
#include "configuration/tvagent_configuration.h"
#include "running_state/running_state.h"
#include "test_files.h"

#include <Poco/SHA1Engine.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace
{

const char *const s_name = "tvagent.auto.yaml";
const char *const s_empty_digest = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string sha1_hex(const std::string &bytes)
{
	Poco::SHA1Engine engine;
	engine.update(bytes);
	return Poco::DigestEngine::digestToHex(engine.digest());
}

class auto_config_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_dir = tvx_test::make_temp_dir("auto_config_test");
		tvagent::running_state::instance().reset_for_test();
	}

	void TearDown() override
	{
		restart_on_failure(true);
		ASSERT_TRUE(tvx_test::remove_tree(m_dir));
		tvagent::running_state::instance().reset_for_test();
	}

	std::string path() const { return m_dir + "/" + s_name; }

	void write_file(const std::string &content) const
	{
		std::ofstream out(path(), std::ios::binary | std::ios::trunc);
		out << content;
	}

	std::string read_file() const
	{
		std::ifstream in(path(), std::ios::binary);
		std::ostringstream text;
		text << in.rdbuf();
		return text.str();
	}

	bool file_exists() const { return access(path().c_str(), F_OK) == 0; }

	static bool restart_requested()
	{
		return tvagent::running_state::instance().exit_code() == 18;
	}

	static void restart_on_failure(bool restart)
	{
		configuration_manager::instance()
		    ->get_mutable_config<bool>("restart_on_failed_config_update")
		    ->set(restart);
	}

	int save(tvagent_yaml_auto_configuration &handler, const std::string &data)
	{
		m_error.clear();
		return handler.save(m_config, data, m_error);
	}

	std::string m_dir;
	std::string m_error;
	tvagent_configuration m_config;
};

} // namespace

TEST_F(auto_config_test, header_is_five_fixed_lines)
{
	const std::string &header = tvagent_yaml_auto_configuration::s_file_header;
	EXPECT_EQ(202u, header.size());
	EXPECT_EQ(
	    "#\n"
	    "# WARNING: Velmor Agent auto configuration, don't edit.\n"
	    "#          Please use \"tvagent.yaml\" instead. To disable it, put\n"
	    "#          \"auto_config: false\" on \"tvagent.yaml\" and then delete this file.\n"
	    "#\n",
	    header);
}

TEST_F(auto_config_test, digest_of_the_file_on_disk)
{
	tvagent_yaml_auto_configuration absent(s_name, m_dir);
	EXPECT_EQ(s_empty_digest, absent.digest());
	EXPECT_EQ(path(), absent.config_path());

	const std::string big(10000, 'x');
	write_file(big);
	tvagent_yaml_auto_configuration present(s_name, m_dir);
	EXPECT_EQ(sha1_hex(big), present.digest());

	absent.init_digest();
	EXPECT_EQ(sha1_hex(big), absent.digest());
}

TEST_F(auto_config_test, config_path_has_exactly_one_slash)
{
	tvagent_yaml_auto_configuration trailing(s_name, m_dir + "/");
	EXPECT_EQ(path(), trailing.config_path());
}

TEST_F(auto_config_test, valid_push_writes_header_and_content_and_requests_restart)
{
	const std::string content = "log:\n  file_priority: debug\ncollector_extra: 1\n";
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, content));
	EXPECT_EQ("", m_error);
	EXPECT_EQ(tvagent_yaml_auto_configuration::s_file_header + content, read_file());
	EXPECT_TRUE(restart_requested());
	EXPECT_EQ(sha1_hex(tvagent_yaml_auto_configuration::s_file_header + content),
	          handler.digest());

	struct stat info;
	ASSERT_EQ(0, stat(path().c_str(), &info));
	EXPECT_EQ(0644u, info.st_mode & 07777);

	tvagent::running_state::instance().reset_for_test();
	EXPECT_EQ(0, save(handler, content));
	EXPECT_FALSE(restart_requested());
}

TEST_F(auto_config_test, identical_push_returns_zero_without_touching_the_file)
{
	const std::string content = "a: 1\n";
	write_file(tvagent_yaml_auto_configuration::s_file_header + content);
	ASSERT_EQ(0, chmod(path().c_str(), 0600));
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(0, save(handler, content));
	EXPECT_FALSE(restart_requested());

	// A new push keeps the file's mode.
	EXPECT_EQ(1, save(handler, "a: 2\n"));
	struct stat info;
	ASSERT_EQ(0, stat(path().c_str(), &info));
	EXPECT_EQ(0600u, info.st_mode & 07777);
}

TEST_F(auto_config_test, file_edited_by_hand_is_written_again)
{
	const std::string content = "a: 1\n";
	write_file(content);
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, content));
	EXPECT_EQ(tvagent_yaml_auto_configuration::s_file_header + content, read_file());
}

TEST_F(auto_config_test, forbidden_keys_are_refused)
{
	const char *keys[] = {"auto_config",    "customerid",  "collector",
	                      "collector_port", "ssl",         "ssl_verify_certificate",
	                      "ca_certificate", "compression", "ca_cert_dir",
	                      "ca_cert_paths",  "rootdir"};
	write_file("old: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(11u, handler.forbidden_keys().size());
	for(const char *key : keys)
	{
		for(const std::string value : {"x", "[a, b]", "{k: v}", "false"})
		{
			const std::string content =
			    "other: 1\n" + std::string(key) + ": " + value + "\n";
			EXPECT_EQ(-1, save(handler, content)) << content;
			EXPECT_EQ("Overriding key=" + std::string(key) +
			              " on autoconfig is forbidden",
			          m_error);
		}
	}
	EXPECT_EQ("old: 1\n", read_file());
	EXPECT_EQ(sha1_hex("old: 1\n"), handler.digest());
	EXPECT_FALSE(restart_requested());
}

TEST_F(auto_config_test, forbidden_key_with_the_text_default_or_nested_passes)
{
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, "collector: default\n")) << m_error;
	EXPECT_EQ(1, save(handler, "section:\n  collector: elsewhere.example\n")) << m_error;
}

TEST_F(auto_config_test, content_that_is_not_a_map_is_refused)
{
	write_file("old: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	for(const char *content :
	    {"- a\n- b\n", "just a scalar\n", "# only a comment\n", "a: [1, 2\n", "{a: 1\n"})
	{
		EXPECT_EQ(-1, save(handler, content)) << content;
		EXPECT_EQ("New auto config is not valid, skipping it", m_error) << content;
	}
	EXPECT_EQ("old: 1\n", read_file());
	EXPECT_FALSE(restart_requested());
}

TEST_F(auto_config_test, empty_push_removes_the_file)
{
	write_file("old: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, ""));
	EXPECT_FALSE(file_exists());
	EXPECT_TRUE(restart_requested());
	EXPECT_EQ(s_empty_digest, handler.digest());

	tvagent::running_state::instance().reset_for_test();
	EXPECT_EQ(0, save(handler, ""));
	EXPECT_FALSE(restart_requested());
}

TEST_F(auto_config_test, empty_push_for_a_file_already_gone_is_no_error)
{
	write_file("old: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	ASSERT_EQ(0, unlink(path().c_str()));
	EXPECT_EQ(1, save(handler, ""));
	EXPECT_EQ("", m_error);
	EXPECT_EQ(s_empty_digest, handler.digest());
}

TEST_F(auto_config_test, unwritable_directory_keeps_the_old_state)
{
	tvagent_yaml_auto_configuration handler(s_name, m_dir + "/missing");
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
	EXPECT_NE(std::string::npos, m_error.find("tvagent.auto.yaml")) << m_error;
	EXPECT_EQ(s_empty_digest, handler.digest());
	// The same push is attempted again, not taken as already stored.
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
}

TEST_F(auto_config_test, failing_write_keeps_the_old_file_and_digest)
{
	write_file("old: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	const std::string before = handler.digest();

	// Writes beyond the file-size limit fail with EFBIG, as on a full disk.
	struct rlimit saved;
	ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
	auto previous_handler = signal(SIGXFSZ, SIG_IGN);
	struct rlimit tiny = saved;
	tiny.rlim_cur = 100;
	ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &tiny));

	restart_on_failure(false);
	captured_log log;
	const int without_restart = save(handler, "new: 1\n");
	const std::string without_restart_error = m_error;
	restart_on_failure(true);
	const int with_restart = save(handler, "new: 1\n");

	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, previous_handler);

	EXPECT_EQ(-1, without_restart);
	EXPECT_EQ("Stream flush failed, bad_bit=1, iostate=1", without_restart_error);
	EXPECT_TRUE(
	    log.contains("Skipping restart after failed update of config file tvagent.auto.yaml"));
	EXPECT_EQ(-1, with_restart);
	EXPECT_EQ("Stream flush failed, bad_bit=1, iostate=1", m_error);
	EXPECT_TRUE(restart_requested()) << "the setting still applies a failed push";

	EXPECT_EQ("old: 1\n", read_file());
	EXPECT_EQ(before, handler.digest());
	EXPECT_EQ(0, system(("test $(ls -A '" + m_dir + "' | wc -l) -eq 1").c_str()))
	    << "temporary file left";
}

TEST_F(auto_config_test, target_that_is_not_a_regular_file_is_left_alone)
{
	ASSERT_EQ(0, mkdir(path().c_str(), 0755));
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	restart_on_failure(false);
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
	EXPECT_EQ("Config file tvagent.auto.yaml is not a regular file", m_error);
	struct stat info;
	ASSERT_EQ(0, stat(path().c_str(), &info));
	EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(auto_config_test, file_linked_to_a_full_device_is_refused)
{
	// A write to /dev/full always fails; the push must report it and keep
	// the old digest so that it is attempted again.
	ASSERT_EQ(0, symlink("/dev/full", path().c_str()));
	// Reading the device would never end: it is not read at all.
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	const std::string before = handler.digest();
	EXPECT_EQ(s_empty_digest, before);
	restart_on_failure(false);
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
	EXPECT_EQ("Config file tvagent.auto.yaml is not a regular file", m_error);
	EXPECT_EQ(before, handler.digest());
	EXPECT_FALSE(restart_requested());
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
	struct stat info;
	ASSERT_EQ(0, lstat(path().c_str(), &info));
	EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(auto_config_test, pipe_in_place_of_the_file_is_neither_read_nor_replaced)
{
	// Opening a pipe without a writer would block the digest for ever.
	ASSERT_EQ(0, mkfifo(path().c_str(), 0600));
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(s_empty_digest, handler.digest());
	restart_on_failure(false);
	EXPECT_EQ(-1, save(handler, "a: 1\n"));
	EXPECT_EQ("Config file tvagent.auto.yaml is not a regular file", m_error);
	struct stat info;
	ASSERT_EQ(0, lstat(path().c_str(), &info));
	EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(auto_config_test, linked_file_is_replaced_behind_its_link)
{
	const std::string target = m_dir + "/real.yaml";
	{
		std::ofstream out(target);
		out << "old: 1\n";
	}
	ASSERT_EQ(0, symlink(target.c_str(), path().c_str()));
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, "new: 1\n"));
	struct stat info;
	ASSERT_EQ(0, lstat(path().c_str(), &info));
	EXPECT_TRUE(S_ISLNK(info.st_mode));
	EXPECT_EQ(tvagent_yaml_auto_configuration::s_file_header + "new: 1\n", read_file());
}

TEST_F(auto_config_test, pushed_content_is_never_logged)
{
	captured_log log;
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(1, save(handler, "http_proxy:\n  proxy_password: hunter2\n"));
	EXPECT_EQ(0u, log.count("hunter2"));
	EXPECT_TRUE(log.contains(s_name));
	EXPECT_TRUE(log.contains("New agent auto config file applied"));
}

TEST_F(auto_config_test, changing_directory_recomputes_the_digest)
{
	write_file("a: 1\n");
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	EXPECT_EQ(sha1_hex("a: 1\n"), handler.digest());
	handler.set_config_directory(m_dir + "/elsewhere");
	EXPECT_EQ(s_empty_digest, handler.digest());
	EXPECT_EQ(m_dir + "/elsewhere/" + s_name, handler.config_path());
}

// Pushed content comes from the backend: random texts over YAML's structural
// characters are refused or accepted, never crash the check, and nothing
// accepted sets the collector.
TEST_F(auto_config_test, random_pushes_are_validated_without_failing)
{
	static const char *const pieces[] = {
	    "collector", ": ", "\n",  "  ", "- ",     "[",       "]", "{",  "}",   ",", "'",
	    "\"",        "#",  "&a ", "*a", "!!str ", "default", "x", "? ", "|\n", "\t"};
	std::mt19937 random(4242);
	std::uniform_int_distribution<size_t> length(1, 16);
	std::uniform_int_distribution<size_t> pick(0, sizeof(pieces) / sizeof(pieces[0]) - 1);
	tvagent_yaml_auto_configuration handler(s_name, m_dir);
	for(int i = 0; i < 3000; ++i)
	{
		std::string text;
		const size_t n = length(random);
		for(size_t j = 0; j < n; ++j)
		{
			text += pieces[pick(random)];
		}
		std::string error;
		bool valid = false;
		ASSERT_NO_THROW(valid = handler.validate(text, error)) << text;
		if(valid)
		{
			const YAML::Node root = YAML::Load(text);
			ASSERT_TRUE(root.IsMap()) << text;
			const YAML::Node collector =
			    static_cast<const YAML::Node &>(root)["collector"];
			ASSERT_TRUE(!collector.IsDefined() ||
			            (collector.IsScalar() && collector.Scalar() == "default"))
			    << text;
		}
		else
		{
			ASSERT_FALSE(error.empty()) << text;
		}
	}
}
