/*
 * Writes small YAML texts to numbered temporary files, loads them as one yaml_configuration and
 * checks which files supply the value of a key. The sequence getters follow three policies: the
 * first file with a non-empty list, the first file whose value is defined and converts, or all
 * files joined in order. A value that does not convert is reported through errors(), which
 * accumulates over the life of a configuration, so the error checks at the end of a test cover the
 * reads made before them. Files are counted from 0, and get_scalar_depth() returns the number of
 * the file that supplied the value.
 */
#include "config/user_configured_filter_yaml.h"
#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <functional>

using strings = std::vector<std::string>;

namespace
{
/** Five files in priority order, as the agent loads them. */
class yaml_sequence : public ::testing::Test
{
protected:
	// The position in texts is the priority: texts[0] becomes f0.yaml and is searched first. A
	// second call in one test passes the same names again, starting at f0.yaml.
	yaml_configuration load(const std::vector<std::string> &texts)
	{
		std::vector<std::string> paths;
		for(size_t i = 0; i < texts.size(); ++i)
		{
			paths.push_back(m_files.write("f" + std::to_string(i) + ".yaml", texts[i]));
		}
		return yaml_configuration(paths);
	}

	// Held by the fixture and not by load(), so it outlives the configuration that load() returns.
	temp_yaml_files m_files;
};
} // namespace

TEST_F(yaml_sequence, first_non_empty_takes_one_file_whole)
{
	// File 0 defines both keys with empty lists and file 1 lacks them, so file 2 supplies p, q and
	// r. The later lists z and c are not appended.
	auto config = load({"a: []\nn:\n  l: []\n", "x: 1\n", "a: [p, q]\nn:\n  l: [r]\n",
	                    "a: [z]\n", "a: [c]\n"});
	EXPECT_EQ(config.get_first_deep_sequence<strings>("a"), (strings{"p", "q"}));
	EXPECT_EQ(config.get_first_deep_sequence<strings>("n", "l"), (strings{"r"}));
	EXPECT_TRUE(config.get_first_deep_sequence<strings>("absent").empty());
	EXPECT_TRUE(config.errors().empty());

	// A scalar is read as a list of one by this getter.
	auto scalar = load({"a: single\n"});
	EXPECT_EQ(scalar.get_first_deep_sequence<strings>("a"), (strings{"single"}));
}

TEST_F(yaml_sequence, first_non_empty_stops_at_a_bad_element)
{
	// Reading stops at the mapping: "ok" is kept, "later" is lost, and file 1 is not used instead
	// because the result is already non-empty. This error text names no key.
	auto config = load({"a: [ok, {m: 1}, later]\n", "a: [other]\n"});
	EXPECT_EQ(config.get_first_deep_sequence<strings>("a"), (strings{"ok"}));
	EXPECT_EQ(config.errors(), (strings{"Config file error."}));
}

TEST_F(yaml_sequence, first_non_empty_three_keys_and_sets)
{
	// In file 0 a.b is a scalar, so there is nothing below it to look up and the search moves on
	// to file 1. The container type decides about duplicates: the vector keeps both x, the set
	// one.
	auto config = load({"a:\n  b: scalar\n", "a:\n  b:\n    c: [x, y, x]\n"});
	EXPECT_EQ(config.get_first_deep_sequence<strings>("a", "b", "c"), (strings{"x", "y", "x"}));
	auto set = config.get_first_deep_sequence<std::set<std::string>>("a", "b", "c");
	EXPECT_EQ(set, (std::set<std::string>{"x", "y"}));

	// The three spellings of "open" are equal under ci_compare, and a set keeps the element
	// inserted first, hence "Open". The order ignores case too: by plain bytes "Open" would come
	// before "close".
	auto names = load({"n: [Open, open, OPEN, close]\n"});
	auto ci = names.get_first_deep_sequence<std::set<std::string, ci_compare>>("n");
	EXPECT_EQ(strings(ci.begin(), ci.end()), (strings{"close", "Open"}));
}

TEST_F(yaml_sequence, deep_merged_keeps_every_file_and_duplicates)
{
	// File 1 has a scalar where the mapping m is expected and file 3 has no m; both are passed
	// over without an error. The scalar "one" counts as a list of one, and b appears twice because
	// nothing removes duplicates.
	auto config = load({"m:\n  f: [a, b]\n", "m: scalar\n", "m:\n  f: one\n", "other: 1\n",
	                    "m:\n  f: [b, c]\n"});
	EXPECT_EQ(config.get_deep_merged_sequence<strings>("m", "f"),
	          (strings{"a", "b", "one", "b", "c"}));
	EXPECT_TRUE(config.errors().empty());
}

TEST_F(yaml_sequence, merged_drops_bad_elements_and_mappings)
{
	// Only the lists of files 0 and 4 contribute. The null element, the mapping and the scalar add
	// nothing and leave two errors between them. Unlike the deep merged getter, this one does not
	// take a scalar as a list of one.
	auto config =
	    load({"k: [a, b, ~]\n", "k: {x: 1}\n", "k: scalar\n", "x: 0\n", "k: [b, c]\n"});
	EXPECT_EQ(config.get_merged_sequence<std::string>("k"), (strings{"a", "b", "b", "c"}));
	EXPECT_EQ(config.errors(),
	          (strings{"Config file error at key k", "Config file error at key k"}));
}

TEST_F(yaml_sequence, merged_with_default)
{
	// "empty:" defines the key with a null value, which is enough to suppress the fallback. The
	// fallback is returned only for a key that no file defines.
	auto config = load({"empty:\n", "other: 1\n"});
	const strings fallback{"DCOS_PACKAGE_METADATA", "DCOS_PACKAGE_COMMAND"};
	EXPECT_EQ(config.get_merged_sequence<std::string>("absent", fallback), fallback);
	EXPECT_TRUE(config.get_merged_sequence<std::string>("empty", fallback).empty());
}

TEST_F(yaml_sequence, merged_name_patterns)
{
	// Of the six entries in file 0 three convert: a*, b and the one with both keys, where include
	// wins over exclude. The plain scalar, the entry with neither key and the include that holds a
	// list give the three errors. File 1 adds the fourth filter.
	auto config = load({"f:\n  - plain\n  - include: a*\n  - exclude: b\n  - {include: i, "
	                    "exclude: e}\n  - {neither: x}\n"
	                    "  - {include: [no]}\n",
	                    "f:\n  - exclude: last\n"});
	auto filters = config.get_merged_sequence<user_configured_filter>("f");
	ASSERT_EQ(filters.size(), 4u);
	EXPECT_EQ(filters[0].pattern, "a*");
	EXPECT_TRUE(filters[0].included);
	EXPECT_EQ(filters[1].pattern, "b");
	EXPECT_FALSE(filters[1].included);
	EXPECT_EQ(filters[2].pattern, "i");
	EXPECT_TRUE(filters[2].included);
	EXPECT_EQ(filters[3].pattern, "last");
	EXPECT_FALSE(filters[3].included);
	EXPECT_EQ(config.errors().size(), 3u);
}

TEST_F(yaml_sequence, merged_ports)
{
	// 70000 is above 65535, the largest unsigned short, so it is dropped with an error instead of
	// being wrapped. The 8080 after it is still read.
	auto config = load({"p: [80, 443]\n", "p: [70000, 8080]\n"});
	EXPECT_EQ(config.get_merged_sequence<unsigned short>("p"),
	          (std::vector<unsigned short>{80, 443, 8080}));
	EXPECT_EQ(config.errors().size(), 1u);
}

TEST_F(yaml_sequence, get_map_assigns_entries_of_each_file)
{
	auto config = load({"e:\n  A: one\n  B:\n  C: [x]\n  D: two\n", "e:\n  A: override\n",
	                    "e: [1]\n", "e: s\n"});
	std::unordered_map<std::string, std::string> out;
	// Each call assigns into the same map, so a later file overwrites an earlier one: A ends as
	// "override". This is the reverse of the getters that search for the first file.
	for(const YAML::Node &root : config.get_roots())
	{
		config.get_map(out, root, "e");
	}
	EXPECT_EQ(out,
	          (std::unordered_map<std::string, std::string>{{"A", "override"}, {"D", "two"}}));
	EXPECT_EQ(config.errors(),
	          (strings{"Config file error at key e", "Config file error at key e",
	                   "Config file error at key e"}));
}

TEST_F(yaml_sequence, first_defined_maps_lists_durations_and_format)
{
	// File 0 holds a mix of values that convert and values that do not; file 1 holds a usable
	// value for each key that fails in file 0.
	auto config = load({"w:\n  mem: {a: 1}\n  bad: [1]\nl: single\nd:\n  s: 30s\n  neg: -5\n  "
	                    "big: 0x1e\nfmt:\n  x: Generic\n  y: other\n",
	                    "w:\n  mem: {a: 2, b: 3}\n  bad: {z: 9}\nl: [p, q]\nd:\n  s: 30\n  "
	                    "neg: 7\nfmt:\n  y: Dedicated\n"});
	// The value found replaces the defaults as a whole: the result is {a: 1}, with neither c from
	// the defaults nor b from file 1.
	std::map<std::string, unsigned long> defaults{{"a", 5}, {"c", 6}};
	EXPECT_EQ(config.get_scalar("w", "mem", defaults),
	          (std::map<std::string, unsigned long>{{"a", 1}}));
	EXPECT_EQ(config.get_scalar("w", "none", defaults), defaults);
	std::map<std::string, unsigned long> bad;
	EXPECT_EQ(config.get_scalar_depth("w", "bad", bad), 1);
	EXPECT_EQ(bad, (std::map<std::string, unsigned long>{{"z", 9}}));

	// This getter wants a real list: the scalar in file 0 is an error, where
	// get_first_deep_sequence() would accept it.
	strings list;
	EXPECT_EQ(config.get_scalar_depth("l", list), 1);
	EXPECT_EQ(list, (strings{"p", "q"}));

	// "30s" does not convert, so file 1 gives 30. The hexadecimal 0x1e is 30 and is taken from
	// file 0. A negative duration is refused, and a bare number counts in the unit of the
	// variable, here 7 nanoseconds.
	std::chrono::seconds seconds(0);
	EXPECT_EQ(config.get_scalar_depth("d", "s", seconds), 1);
	EXPECT_EQ(seconds.count(), 30);
	EXPECT_EQ(config.get_scalar_depth("d", "big", seconds), 0);
	EXPECT_EQ(seconds.count(), 30);
	std::chrono::nanoseconds nanos(0);
	EXPECT_EQ(config.get_scalar_depth("d", "neg", nanos), 1);
	EXPECT_EQ(nanos.count(), 7);

	// Starts as dedicated so that the change to generic proves the value was written.
	k8s_export_format format = k8s_export_format::dedicated;
	EXPECT_EQ(config.get_scalar_depth("fmt", "x", format), 0);
	EXPECT_EQ(format, k8s_export_format::generic);
	EXPECT_EQ(config.get_scalar_depth("fmt", "y", format), 1);
	EXPECT_EQ(format, k8s_export_format::dedicated);

	// One error for each value of file 0 that was passed over, in the order of the reads above.
	EXPECT_EQ(config.errors(),
	          (strings{"Config file error at key: w.bad", "Config file error at key: l",
	                   "Config file error at key: d.s", "Config file error at key: d.neg",
	                   "Config file error at key: fmt.y"}));
}

// One five-file fixture read under the three search policies: the policy of a
// key decides which files contribute.
TEST_F(yaml_sequence, one_fixture_under_every_policy)
{
	auto config = load({
	    "k: []\nn:\n  l: [a]\nmap:\n  e: {A: zero}\ns: ~\n",
	    "k: [a, b]\nn: scalar\nmap:\n  e: {A: one, B: one}\ns: [x]\n",
	    "other: 1\n",
	    "k: [c]\nn:\n  l: [b, c]\ns: [y, z]\n",
	    "k: [b, d]\nn:\n  l: single\nmap:\n  e: {C: four}\n",
	});
	struct case_t
	{
		const char *name;
		// Deferred so that each read runs inside the loop, under the trace that carries its case
		// name.
		std::function<strings()> read;
		strings expected;
	};
	const case_t cases[] = {
	    {"first non-empty skips the empty list",
	     [&config]() { return config.get_first_deep_sequence<strings>("k"); },
	     {"a", "b"}},
	    {"first non-empty under two keys",
	     [&config]() { return config.get_first_deep_sequence<strings>("n", "l"); },
	     {"a"}},
	    {"merged concatenates in priority order",
	     [&config]() { return config.get_merged_sequence<std::string>("k"); },
	     {"a", "b", "c", "b", "d"}},
	    {"deep merged takes a scalar as a list of one",
	     [&config]() { return config.get_deep_merged_sequence<strings>("n", "l"); },
	     {"a", "b", "c", "single"}},
	    {"first defined takes the empty list of file 0",
	     [&config]()
	     {
		     // The initial element shows that the empty list is really assigned, and not that out
		     // was left alone.
		     strings out{"untouched"};
		     EXPECT_EQ(config.get_scalar_depth("k", out), 0);
		     return out;
	     },
	     {}},
	    {"first defined passes over a null that does not convert",
	     [&config]()
	     {
		     // The null in file 0 is recorded as an error and the search continues with file 1.
		     strings out;
		     EXPECT_EQ(config.get_scalar_depth("s", out), 1);
		     return out;
	     },
	     {"x"}},
	    {"merged with a default, key defined",
	     [&config]() { return config.get_merged_sequence<std::string>("s", {"dflt"}); },
	     {"x", "y", "z"}},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.name);
		EXPECT_EQ(c.read(), c.expected);
	}
	// Only the first-defined read of s reports an error. The merged read passes over the same null
	// silently, as the deep reads do with the scalar n of file 1.
	EXPECT_EQ(config.errors(), strings{"Config file error at key: s"});

	// Maps gathered file by file: the file read last wins a name.
	std::unordered_map<std::string, std::string> entries;
	for(const YAML::Node &root : config.get_roots())
	{
		// Files 2 and 3 have no "map", so the call gets an undefined node, which adds neither an
		// entry nor an error.
		config.get_map(entries, root["map"], "e");
	}
	EXPECT_EQ(entries, (std::unordered_map<std::string, std::string>{
	                       {"A", "one"}, {"B", "one"}, {"C", "four"}}));
	EXPECT_EQ(config.errors().size(), 1u);
}
