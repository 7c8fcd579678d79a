/*
 * Checks what a yaml_configuration records while it loads files or a text. Files that cannot be
 * used become errors carrying their path, a missing file is merely an info, and neither gives a
 * root, so the files after them move up in position. A document counts when its top level is a
 * map; lists, lone scalars and empty texts are refused. Loading does not throw in these cases, so
 * the tests read the outcome from the message lists and the roots.
 */
#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{
// compare cuts the range at the end of the text, so a text shorter than the prefix gives false and
// not an exception.
bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

TEST(yaml_loading, files_that_give_no_document)
{
	temp_yaml_files files;
	struct case_t
	{
		const char *name;
		const char *content;
		const char *expected_prefix;
	};
	// The first four are valid YAML without a map at the top; the last fails in the parser, which
	// puts the exception's name in front of the message.
	const case_t cases[] = {
	    {"empty.yaml", "", "Cannot read config file: "},
	    {"comments.yaml", "# only a comment\n", "Cannot read config file: "},
	    {"list.yaml", "- a\n- b\n", "Cannot read config file: "},
	    {"scalar.yaml", "just text\n", "Cannot read config file: "},
	    {"syntax.yaml", "a: [1, 2\n", "YAML::ParserException:Cannot read config file: "},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = files.write(c.name, c.content);
		yaml_configuration config({path});
		EXPECT_TRUE(config.get_roots().empty());
		EXPECT_TRUE(config.infos().empty());
		ASSERT_EQ(config.errors().size(), 1u);
		EXPECT_TRUE(starts_with(config.errors()[0], c.expected_prefix + path + " reason: "))
		    << config.errors()[0];
		// The reason is fixed for the wrong shapes. For a syntax error it comes from the parser,
		// so just the part before it is compared.
		if(std::string(c.expected_prefix) == "Cannot read config file: ")
		{
			EXPECT_EQ(config.errors()[0],
			          "Cannot read config file: " + path + " reason: not valid format");
		}
	}
}

TEST(yaml_loading, missing_file_is_an_info_and_takes_no_position)
{
	temp_yaml_files files;
	const std::string a = files.write("a.yaml", "x: 1\n");
	const std::string b = files.write("b.yaml", "y: 2\n");
	const std::string missing = files.missing("gone.yaml");
	yaml_configuration config({missing, a, b});
	EXPECT_EQ(config.get_roots().size(), 2u);
	EXPECT_TRUE(config.errors().empty());
	ASSERT_EQ(config.infos().size(), 1u);
	EXPECT_EQ(config.infos()[0], "Config file: " + missing + " does not exist");
	int value = 0;
	// Positions count loaded files: b.yaml is third in the list but has index 1, because the
	// missing file takes none.
	EXPECT_EQ(config.get_scalar_depth("y", value), 1);
}

TEST(yaml_loading, empty_path_reports_the_assertion)
{
	yaml_configuration config({std::string()});
	ASSERT_EQ(config.errors().size(), 1u);
	// The two blanks before "reason" are the ones on either side of the empty path.
	EXPECT_TRUE(
	    starts_with(config.errors()[0],
	                "Poco::AssertionViolationException:Cannot read config file:  reason: "))
	    << config.errors()[0];
	EXPECT_NE(config.errors()[0].find("Assertion violation"), std::string::npos);
}

TEST(yaml_loading, unreadable_file_is_a_bad_file)
{
	temp_yaml_files files;
	std::string path;
	// Permission bits do not stop root, so taking them away makes a file unreadable for other
	// users alone.
	if(geteuid() != 0)
	{
		path = files.write("locked.yaml", "a: 1\n");
		chmod(path.c_str(), 0);
	}
	else
	{
		// root reads any plain file; a write-only sysctl refuses it even root.
		path = "/proc/sys/vm/compact_memory";
		// Not every system offers this file; without it root has nothing to test with.
		if(access(path.c_str(), F_OK) != 0)
		{
			GTEST_SKIP() << "no write-only file available";
		}
	}
	yaml_configuration config({path});
	EXPECT_TRUE(config.get_roots().empty());
	ASSERT_EQ(config.errors().size(), 1u);
	EXPECT_TRUE(starts_with(config.errors()[0],
	                        "YAML::BadFile:Cannot read config file: " + path + " reason: "))
	    << config.errors()[0];
}

// A FIFO would block the reader for ever; a directory has no text. Both are
// refused with the file's path, and the other files still load.
TEST(yaml_loading, files_that_are_not_regular_are_refused_with_their_path)
{
	temp_yaml_files files;
	const std::string good = files.write("good.yaml", "a: 1\n");
	// missing only builds a path inside the scratch directory, so the FIFO and the directory are
	// created there and go away with it.
	const std::string fifo = files.missing("fifo.yaml");
	ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
	const std::string dir = files.missing("dir.yaml");
	ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
	struct
	{
		std::string path;
		const char *reason;
	} cases[] = {
	    {fifo, "not a regular file"},
	    {dir, "is a directory"},
	    {"/dev/zero", "not a regular file"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.path);
		// The refused path comes first, which shows that loading carries on to the good file
		// behind it.
		yaml_configuration config({c.path, good});
		EXPECT_EQ(config.get_roots().size(), 1u);
		ASSERT_EQ(config.errors().size(), 1u);
		EXPECT_EQ(config.errors()[0], "YAML::BadFile:Cannot read config file: " + c.path +
		                                  " reason: " + c.reason);
	}
}

TEST(yaml_loading, text_document)
{
	// A single string is taken as the document itself, not as a path, so its messages name no
	// file.
	yaml_configuration list(std::string("- a\n"));
	EXPECT_TRUE(list.get_roots().empty());
	ASSERT_EQ(list.errors().size(), 1u);
	EXPECT_EQ(list.errors()[0], "Cannot read config file, reason: not valid format");
	std::string value;
	// Without any root a lookup finds nothing and returns -1.
	EXPECT_EQ(list.get_scalar_depth("a", value), -1);

	yaml_configuration broken(std::string("a: {b\n"));
	ASSERT_EQ(broken.errors().size(), 1u);
	EXPECT_TRUE(starts_with(broken.errors()[0], "Cannot read config file, reason: "))
	    << broken.errors()[0];

	yaml_configuration good(std::string("a: b\n"));
	EXPECT_EQ(good.get_roots().size(), 1u);
	EXPECT_TRUE(good.errors().empty() && good.warnings().empty() && good.infos().empty());
}

// Code that holds a const reference, such as a unit during init, can still report what it finds
// wrong.
TEST(yaml_loading, users_append_through_a_const_object)
{
	const yaml_configuration config(std::string("a: b\n"));
	config.add_error("e");
	config.add_warning("w");
	EXPECT_EQ(config.errors(), std::vector<std::string>{"e"});
	EXPECT_EQ(config.warnings(), std::vector<std::string>{"w"});
}
