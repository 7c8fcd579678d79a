// Mutated configuration texts: loading and every kind of lookup must record
// problems, never crash or throw.
#include "config/user_configured_filter_yaml.h"
#include "config/yaml_configuration.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// The seed holds the shapes the lookups expect: scalars, nested maps, a list with a map in it,
// include and exclude filters, a null, an escape and an infinity. Small edits therefore often land
// near valid input.
const char *const s_seed = "a: 1\n"
                           "b:\n"
                           "  c: [x, y, {z: 1}]\n"
                           "  d:\n"
                           "    e: -0x1f\n"
                           "f:\n"
                           "  - include: p*\n"
                           "  - exclude: q\n"
                           "g: {h: 2, i: ~}\n"
                           "j: \"quoted\\ttext\"\n"
                           "k: .inf\n";

// Mostly YAML's own indicator characters, with blanks, digits and letters used as keys in the
// seed.
const char s_alphabet[] = "abcdefghijk:-[]{},~!&*#|>'\"\\ \n\t0123456789.x";

std::string mutate(std::mt19937 &random, std::string text)
{
	std::uniform_int_distribution<int> edits(1, 6);
	const int count = edits(random);
	// An erase can empty the text; the loop must then stop, because size() - 1 would wrap around
	// to a huge upper bound.
	for(int i = 0; i < count && !text.empty(); ++i)
	{
		// The range is built anew for each edit, since inserts and erases change the length.
		std::uniform_int_distribution<size_t> position(0, text.size() - 1);
		// The array size counts the closing null character, so the last usable index is the size
		// minus 2.
		std::uniform_int_distribution<size_t> letter(0, sizeof(s_alphabet) - 2);
		switch(random() % 3)
		{
		case 0:
			text[position(random)] = s_alphabet[letter(random)];
			break;
		case 1:
			text.insert(position(random), 1, s_alphabet[letter(random)]);
			break;
		default:
			// Removes one to four characters; erase stops at the end of the text when fewer are
			// left.
			text.erase(position(random), 1 + random() % 4);
			break;
		}
	}
	return text;
}

// Results are dropped on purpose: keys are asked for as types they often do not have, and what
// matters is that the call returns.
void look_up_everything(const yaml_configuration &config)
{
	for(const char *key : {"a", "b", "f", "g", "j", "k"})
	{
		std::string text;
		bool flag = false;
		int number = 0;
		unsigned long count = 0;
		double real = 0;
		std::chrono::seconds seconds(0);
		k8s_export_format format = k8s_export_format::dedicated;
		std::vector<std::string> list;
		std::map<std::string, int> map;
		config.get_scalar_depth(key, text);
		config.get_scalar_depth(key, flag);
		config.get_scalar_depth(key, "c", number);
		config.get_scalar_depth(key, "d", "e", count);
		config.get_scalar_depth(key, real);
		config.get_scalar_depth("b", key, seconds);
		config.get_scalar_depth(key, format);
		config.get_scalar_depth(key, list);
		config.get_scalar_depth(key, map);
		config.get_first_deep_sequence<std::vector<std::string>>(key);
		config.get_first_deep_sequence<std::vector<std::string>>("b", key);
		config.get_first_deep_sequence<std::set<std::string, ci_compare>>("b", "d", key);
		config.get_deep_merged_sequence<std::vector<std::string>>("b", key);
		config.get_merged_sequence<std::string>(key);
		config.get_merged_sequence<user_configured_filter>(key);
		config.get_merged_sequence<unsigned short>(key, {1});
		std::unordered_map<std::string, std::string> entries;
		for(const YAML::Node &root : config.get_roots())
		{
			config.get_map(entries, root, key);
		}
	}
}
} // namespace

TEST(yaml_configuration_fuzz, mutated_texts_never_escape)
{
	// A fixed seed makes the run repeatable with the same standard library.
	std::mt19937 random(20261215);
	for(int i = 0; i < 3000; ++i)
	{
		const std::string text = mutate(random, s_seed);
		// The trace prints the mutated text with a failure, which is enough to replay it.
		SCOPED_TRACE(text);
		try
		{
			// Construction sits inside the try block as well, because loading must not throw
			// either.
			yaml_configuration config(text);
			look_up_everything(config);
		}
		catch(const std::exception &ex)
		{
			FAIL() << "escaped: " << ex.what();
		}
	}
}
