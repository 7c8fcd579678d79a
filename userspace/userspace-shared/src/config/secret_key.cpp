#include "config/secret_key.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace
{
// Found anywhere in the key with its separators left out.
const char *const c_stems[] = {
    "password",   "passwd",    "passphrase", "pwd",        "secret",     "token",
    "credential", "creds",     "apikey",     "accesskey",  "privatekey", "sslkey",
    "tlskey",     "clientkey", "signingkey", "customerid", "bearer",     "username",
};

// A key ending in one of these names where a secret is or what kind it is,
// not the secret itself ("token_url", "ssl_key_file").
const char *const c_about_words[] = {"url",  "uri", "urls", "uris",   "path",
                                     "file", "dir", "type", "enabled"};

// Words compared with each word of the key, allowing a slip or two.
const char *const c_words[] = {"password",   "passwd",      "secret",    "token",
                               "credential", "credentials", "customerid"};

/** Edits (insertion, deletion, change, swap of neighbours) from a to b, capped at cap + 1. */
size_t distance(const std::string &a, const std::string &b, size_t cap)
{
	const size_t n = a.size();
	const size_t m = b.size();
	if((n > m ? n - m : m - n) > cap)
	{
		return cap + 1;
	}
	std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
	for(size_t i = 0; i <= n; i++)
	{
		d[i][0] = i;
	}
	for(size_t j = 0; j <= m; j++)
	{
		d[0][j] = j;
	}
	for(size_t i = 1; i <= n; i++)
	{
		for(size_t j = 1; j <= m; j++)
		{
			const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
			d[i][j] =
			    std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
			if(i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
			{
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
			}
		}
	}
	return std::min(d[n][m], cap + 1);
}

/** Lower-case words: split at every character that is not a letter or digit, and before an
 * upper-case letter that follows a lower-case one. */
std::vector<std::string> words_of(const std::string &key)
{
	std::vector<std::string> words(1);
	char previous = 0;
	for(const char c : key)
	{
		const unsigned char u = static_cast<unsigned char>(c);
		if(!std::isalnum(u))
		{
			if(!words.back().empty())
			{
				words.emplace_back();
			}
		}
		else
		{
			if(std::isupper(u) && std::islower(static_cast<unsigned char>(previous)) &&
			   !words.back().empty())
			{
				words.emplace_back();
			}
			words.back() += static_cast<char>(std::tolower(u));
		}
		previous = c;
	}
	if(words.back().empty())
	{
		words.pop_back();
	}
	return words;
}
} // namespace

bool secret_key::names_secret(const std::string &key)
{
	// Keys are short; a long one is not worth the comparisons of its words.
	const std::vector<std::string> words = words_of(key.substr(0, 256));
	std::string joined;
	for(const std::string &word : words)
	{
		joined += word;
	}
	if(words.size() > 1)
	{
		for(const char *about : c_about_words)
		{
			if(words.back() == about)
			{
				return false;
			}
		}
	}
	for(const char *stem : c_stems)
	{
		if(joined.find(stem) != std::string::npos)
		{
			return true;
		}
	}
	for(const std::string &word : words)
	{
		if(word.compare(0, 4, "pass") == 0)
		{
			return true;
		}
		for(const std::string known : c_words)
		{
			const size_t allowed = known.size() > 6 ? 2 : 1;
			if(word.size() >= 4 && distance(word, known, allowed) <= allowed)
			{
				return true;
			}
		}
	}
	return false;
}
