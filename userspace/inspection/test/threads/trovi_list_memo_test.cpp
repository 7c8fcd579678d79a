#include "threads/trovi_list_memo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// One pair of slots: every text falls into it.
using one_pair_memo = trovi_list_memo<std::string, 2>;

// The memo's slot of text filled with a list of it, as a parse would.
void remember(one_pair_memo &memo, const std::string &text)
{
	one_pair_memo::slot &slot = memo.slot_for(text.data(), text.size());
	if(!slot.holds(text.data(), text.size()))
	{
		trovi_shared_list<std::string> list;
		list.refill() = {text};
		slot.remember(text.data(), text.size(), list);
	}
}

bool holds(one_pair_memo &memo, const std::string &text)
{
	const one_pair_memo::slot &slot = memo.slot_for(text.data(), text.size());
	return slot.holds(text.data(), text.size()) && slot.m_list.size() == 1 &&
	       slot.m_list[0] == text;
}
} // namespace

// Two texts of one hash both stay, whichever they are; a third takes the
// slot of the one asked for less recently.
TEST(trovi_list_memo, two_texts_of_one_hash_both_stay)
{
	const std::vector<std::string> texts = {
	    "a", "bb", "/usr/bin/bash", "cpu=/", "x0", "x1", "x2", "x3", "--run", "HOME=/root"};
	for(const std::string &first : texts)
	{
		for(const std::string &second : texts)
		{
			if(first == second)
			{
				continue;
			}
			SCOPED_TRACE(first + " then " + second);
			one_pair_memo memo;
			remember(memo, first);
			remember(memo, second);
			EXPECT_TRUE(holds(memo, first));
			EXPECT_TRUE(holds(memo, second));
			remember(memo, "third");
			EXPECT_TRUE(holds(memo, "third"));
			EXPECT_TRUE(holds(memo, second));
			EXPECT_FALSE(holds(memo, first));
		}
	}
}
