/*
 * Checks which arguments of a command line masked_args replaces with "***": the value behind "="
 * or in the next argument when the name looks secret, in any letter case.
 */
#include "utils/secret_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using libtrovi::masked_args;

TEST(secret_args, values_after_secret_like_names_are_masked_in_both_forms)
{
	using args = std::vector<std::string>;
	const struct
	{
		args given;
		args shown;
	} cases[] = {
	    {{"--password", "x", "--port", "80"}, {"--password", "***", "--port", "80"}},
	    {{"-Dapp.PASSWD=p", "token=t", "apikey=k", "x.credentials=c", "AUTH=a", "SECRET_A=s"},
	     {"-Dapp.PASSWD=***", "token=***", "apikey=***", "x.credentials=***", "AUTH=***",
	      "SECRET_A=***"}},
	    {{"-token", "a", "b"}, {"-token", "***", "b"}},
	    // The next argument is the value, whatever it looks like.
	    {{"--key", "--password", "y"}, {"--key", "***", "y"}},
	    {{"--password"}, {"--password"}},
	    {{"name=web", "-", "password", "plain"}, {"name=web", "-", "password", "plain"}},
	    {{"--user=u", "=x", "a=b=c"}, {"--user=u", "=x", "a=b=c"}},
	};
	// A bare "password" without a dash is no option, so "plain" stays; a final "--password" has
	// nothing to mask.
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.shown, masked_args(c.given)) << c.given.front();
	}
}
