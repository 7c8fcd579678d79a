#include "threads/trovi_thread_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace
{
using ref_t = const std::shared_ptr<trovi_threadinfo> *;

struct shape
{
	int64_t base;
	int64_t stride;
	int64_t keys;
};

// Every key of the model is found with its reference, and the tids of the
// shape (and their neighbours) that the model lacks are not.
void expect_same(const trovi_thread_index &index, const std::map<int64_t, ref_t> &model,
                 const shape &s)
{
	ASSERT_EQ(index.size(), model.size());
	for(int64_t k = -1; k <= s.keys; ++k)
	{
		for(const int64_t tid : {s.base + k * s.stride, s.base + k * s.stride + 1})
		{
			const trovi_thread_index::entry *found = index.find(tid);
			auto it = model.find(tid);
			if(it == model.end())
			{
				ASSERT_EQ(found, nullptr) << "tid " << tid;
				continue;
			}
			ASSERT_NE(found, nullptr) << "tid " << tid;
			EXPECT_EQ(found->tid, tid);
			EXPECT_EQ(found->ref, it->second);
			EXPECT_EQ(found->record, it->second->get());
		}
	}
}
} // namespace

// Random stores, replacements and erases against a std::map, over key sets
// that make long probe runs (a dense range, multiples of a power of two,
// negative tids) and through growth and clear.
TEST(trovi_thread_index, random_steps_agree_with_a_map)
{
	// Distinct record addresses that own nothing: the index never reads them.
	std::vector<std::shared_ptr<trovi_threadinfo>> refs;
	for(uintptr_t j = 1; j <= 64; ++j)
	{
		refs.emplace_back(std::shared_ptr<void>(), reinterpret_cast<trovi_threadinfo *>(
		                                               j * alignof(std::max_align_t)));
	}
	const shape shapes[] = {{1, 1, 3000}, {0, 4096, 500}, {-1500, 1, 3000}, {1 << 22, 7, 40}};
	std::mt19937_64 rng(76);
	for(const shape &s : shapes)
	{
		trovi_thread_index index;
		std::map<int64_t, ref_t> model;
		std::uniform_int_distribution<int64_t> key(0, s.keys - 1);
		std::uniform_int_distribution<size_t> which(0, refs.size() - 1);
		std::uniform_int_distribution<int> op(0, 9999);
		for(int step = 0; step < 15000; ++step)
		{
			const int64_t tid = s.base + key(rng) * s.stride;
			const int kind = op(rng);
			if(kind < 5500)
			{
				ref_t ref = &refs[which(rng)];
				index.store(tid, ref);
				model[tid] = ref;
			}
			else if(kind < 9999)
			{
				index.erase(tid);
				model.erase(tid);
			}
			else
			{
				index.clear();
				model.clear();
			}
			const trovi_thread_index::entry *found = index.find(tid);
			ASSERT_EQ(found != nullptr, model.count(tid) != 0) << "step " << step;
			if(step % 1000 == 0)
			{
				expect_same(index, model, s);
			}
		}
		expect_same(index, model, s);
		for(const auto &entry : std::map<int64_t, ref_t>(model))
		{
			index.erase(entry.first);
			model.erase(entry.first);
		}
		expect_same(index, model, s);
	}
}

TEST(trovi_thread_index, an_empty_index_finds_and_erases_nothing)
{
	trovi_thread_index index;
	EXPECT_EQ(index.find(0), nullptr);
	index.erase(0);
	EXPECT_EQ(index.size(), 0u);
}
