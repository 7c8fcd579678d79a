// The native form of a jq program: the same shaping done on a value that was
// read once (json_strict_reader), without libjq, and built only as far as the
// forms that read it want. A form is filed under its
// program's text, which stays its definition; the socket handler's filter
// chain uses the form filed under a program's text in place of libjq, and
// libjq for every other program and for what a form leaves to it. Forms are
// filed once, before the handlers that use them run; reading is thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Json
{
class Value;
}
struct json_wanted;

class json_native_filter
{
public:
	enum class outcome
	{
		// shaped holds the program's first output; document may have been consumed.
		shaped,
		// The program yields nothing or fails on document: the chain's next program runs.
		none,
		// The form cannot tell what the program gives here: libjq runs it on the text.
		defer
	};

	virtual ~json_native_filter() = default;
	/**
	 * Shapes document into shaped; document is left as it was unless shaped.
	 * The document holds at least what the form's guard wants and, when
	 * body_read, what its body wants (wants); without it a form whose guard
	 * passes defers.
	 */
	virtual outcome apply(Json::Value &document, Json::Value &shaped,
	                      bool body_read = true) const = 0;
	/**
	 * What of a document the form reads to tell whether the program yields
	 * anything (guard; nothing for a program that always does) and to shape it (body).
	 */
	virtual void wants(json_wanted &guard, json_wanted &body) const = 0;

	/**
	 * What a chain of forms (null: a program without one) reads of a document
	 * it shares: as far as every guard and every unguarded form needs. A
	 * guarded form whose body needs more (the error forms take whole
	 * objects) gets false in body_read, and leaves a document its guard
	 * passes to libjq; that is rare (a bookmark, an error), the others read
	 * none of it.
	 */
	static json_wanted chain_reads(const std::vector<const json_native_filter *> &chain,
	                               std::vector<bool> &body_read);
	/** Files form under text; a text keeps the first form filed under it. */
	static void file(const std::string &text, std::shared_ptr<const json_native_filter> form);
	/** The form filed under text, or null. */
	static const json_native_filter *find(const std::string &text);
};
