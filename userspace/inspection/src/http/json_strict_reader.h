// One read of a JSON text into a JsonCpp value, the whole tree the jq path
// would build from the same text: strings and member names as libjq decodes
// them, numbers as json_query::number_value gives them, a repeated member's
// last value. It reads strict JSON only (RFC 8259, valid UTF-8, paired
// surrogates, no deeper than c_max_depth); for any other text, which libjq
// may read otherwise or refuse, it gives false, and the caller leaves the
// text to libjq.
#pragma once

#include <cstddef>
#include <string>

namespace Json
{
class Value;
}

class json_strict_reader
{
public:
	/** Deeper texts go to libjq, whose own limits then hold. */
	static constexpr int c_max_depth = 200;

	/** The value of text into value (replacing what it held); false, value null, otherwise. */
	static bool read(const std::string &text, Json::Value &value);
};
