/*
 * Matches four bytes against the starts of known SQL words, ignoring letter case.
 */
#include "protocols/protocol_words.h"

namespace protocol_words
{
bool is_sql_statement_word(const uint8_t *p)
{
	// Only four characters of each word count, so the space in "set " keeps "setup" out.
	static const char *const words[] = {"select", "insert",  "set ",   "create", "delete",
	                                    "drop",   "replace", "update", "use ",   "show",
	                                    "lock",   "unlock",  "alter"};
	const uint32_t word = folded_word(p);
	for(const char *w : words)
	{
		uint32_t expected;
		// Both sides are loaded in the same way, so the machine's byte order does not matter.
		memcpy(&expected, w, sizeof(expected));
		if(word == expected)
		{
			return true;
		}
	}
	return false;
}
} // namespace protocol_words
