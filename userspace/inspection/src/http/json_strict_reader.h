// One read of a JSON text into a JsonCpp value, the whole tree the jq path
// would build from the same text: strings and member names as libjq decodes
// them, numbers as json_query::number_value gives them, a repeated member's
// last value. It reads strict JSON only (RFC 8259, valid UTF-8, paired
// surrogates, no deeper than c_max_depth); for any other text, which libjq
// may read otherwise or refuse, it gives false, and the caller leaves the
// text to libjq. A reader that needs only some members builds only those
// (json_wanted) and checks the rest without building it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

/**
 * The part of a document that is built: the members an object's wants name,
 * and an array's elements when they are wanted, each as its own wants say;
 * all of a value wanted whole. What is not wanted is not built (a member is
 * absent); a wanted object or array that holds nothing wanted is built
 * empty, so that its kind is still seen. Values that are not objects or
 * arrays are built wherever they are wanted.
 */
struct json_wanted
{
	bool whole = false;
	// Found by the names' bytes, without a text of their own.
	std::map<std::string, json_wanted, std::less<>> members;
	std::shared_ptr<json_wanted> elements;

	/** Nothing is wanted. */
	bool empty() const { return !whole && members.empty() && !elements; }
	/** The wants at a path of member names below this one, made when missing. */
	json_wanted &at(const std::vector<std::string> &names);
	/** The wants of every element, made when missing. */
	json_wanted &each();
	void merge(const json_wanted &other);
	/** Whether what these wants build holds all that other's would. */
	bool covers(const json_wanted &other) const;
};

class json_strict_reader
{
public:
	/** Deeper texts go to libjq, whose own limits then hold. */
	static constexpr int c_max_depth = 200;

	/**
	 * The value of text into value (replacing what it held), of it only what
	 * wanted asks for when it is given; false, value null, when text is not
	 * strict JSON, wherever the fault is.
	 */
	static bool read(const std::string &text, Json::Value &value,
	                 const json_wanted *wanted = nullptr);
};
