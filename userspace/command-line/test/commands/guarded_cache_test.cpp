#include "thread_safe_container/guarded_cache.h"

#include "thread_blocking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using string_cache = thread_safe_container::guarded_cache<std::string, std::string>;

TEST(guarded_cache, insert_keeps_the_first_value)
{
	string_cache cache;
	EXPECT_TRUE(cache.insert("a.b", "a.b:1|g"));
	EXPECT_FALSE(cache.insert("a.b", "a.b:2|g"));
	auto handle = cache.read_handle("a.b");
	ASSERT_TRUE(handle);
	EXPECT_EQ("a.b:1|g", *handle);
}

TEST(guarded_cache, emplace_moves_in_and_keeps_existing)
{
	string_cache cache;
	EXPECT_TRUE(cache.emplace("k", std::string("first")));
	EXPECT_FALSE(cache.emplace("k", std::string("second")));
	EXPECT_EQ("first", *cache.read_handle("k"));
}

TEST(guarded_cache, erase_and_clear)
{
	string_cache cache;
	EXPECT_FALSE(cache.erase("absent"));
	cache.clear();
	cache.insert("a", "1");
	cache.insert("b", "2");
	EXPECT_TRUE(cache.erase("a"));
	EXPECT_FALSE(cache.read_handle("a"));
	cache.clear();
	EXPECT_FALSE(cache.read_handle("b"));
}

TEST(guarded_cache, absent_key_gives_empty_unlocked_handle)
{
	string_cache cache;
	auto handle = cache.read_handle("nope");
	EXPECT_FALSE(handle);
	EXPECT_FALSE(handle.owns_lock());
	EXPECT_EQ(nullptr, handle.get());
	// The cache is usable while the empty handle lives.
	EXPECT_TRUE(cache.insert("nope", "now"));
}

TEST(guarded_cache, write_handle_changes_the_value)
{
	string_cache cache;
	cache.insert("k", "old");
	{
		auto handle = cache.read_write_handle("k");
		ASSERT_TRUE(handle);
		*handle = "new";
	}
	EXPECT_EQ("new", *cache.read_handle("k"));
}

TEST(guarded_cache, live_handle_blocks_other_operations)
{
	string_cache cache;
	cache.insert("k", "v");
	std::atomic<bool> inserted{false};
	tvx_test::blocking_probe probe;
	std::thread other;
	{
		auto handle = cache.read_handle("k");
		ASSERT_TRUE(handle.owns_lock());
		other = std::thread(
		    [&]
		    {
			    probe.arrive();
			    cache.insert("x", "y");
			    inserted = true;
		    });
		// The other thread cannot get past the lock while the handle lives.
		probe.wait_until_blocked();
		EXPECT_FALSE(inserted.load());
	}
	other.join();
	EXPECT_TRUE(inserted.load());
}

TEST(guarded_cache, visit_walks_every_entry_and_may_change_values)
{
	string_cache cache;
	cache.insert("a", "1");
	cache.insert("b", "2");
	cache.visit([](std::pair<const std::string, std::string> &entry) { entry.second += "!"; });
	std::string seen;
	const string_cache &constant = cache;
	constant.visit([&seen](const std::pair<const std::string, std::string> &entry)
	               { seen += entry.first + "=" + entry.second + ";"; });
	EXPECT_TRUE(seen == "a=1!;b=2!;" || seen == "b=2!;a=1!;") << seen;
}

TEST(guarded_cache, empty_visitor_raises_bad_function_call_and_releases_the_lock)
{
	string_cache cache;
	string_cache::const_visitor empty;
	const string_cache &constant = cache;
	EXPECT_NO_THROW(constant.visit(empty));
	cache.insert("a", "1");
	EXPECT_THROW(constant.visit(empty), std::bad_function_call);
	EXPECT_TRUE(cache.insert("b", "2"));
}
