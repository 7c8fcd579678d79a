// Passes a JSON text through piece by piece as it arrives, putting null in
// place of every string value longer than a bound, so that one oversized
// value (a label of megabytes) costs only itself and not the whole document.
// Object keys are kept whole; text that is no JSON passes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace libtrovi
{
namespace container_engine
{
class json_value_cutter
{
public:
	explicit json_value_cutter(size_t max_value) : m_max_value(max_value) {}

	// Appends what is kept of the next piece to out, which holds what was
	// kept of the pieces before.
	void append(const char *data, size_t size, std::string &out);
	// The string values put out so far.
	size_t dropped() const { return m_dropped; }

private:
	void outside_string(char c, std::string &out);

	const size_t m_max_value;
	size_t m_dropped = 0;
	// Of each open object or array: true for an object.
	std::vector<bool> m_open;
	bool m_expect_key = false;
	bool m_in_string = false;
	bool m_string_is_key = false;
	bool m_escape = false;
	bool m_dropping = false;
	size_t m_string_start = 0; // where its opening quote is in out
	size_t m_string_size = 0;
};
} // namespace container_engine
} // namespace libtrovi
