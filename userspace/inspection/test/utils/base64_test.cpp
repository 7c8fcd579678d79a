#include "utils/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(base64, encodes_the_rfc_4648_vectors)
{
	const struct
	{
		std::string text;
		std::string encoded;
	} cases[] = {
	    {"", ""},
	    {"f", "Zg=="},
	    {"fo", "Zm8="},
	    {"foo", "Zm9v"},
	    {"foob", "Zm9vYg=="},
	    {"fooba", "Zm9vYmE="},
	    {"foobar", "Zm9vYmFy"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(trovi_utils::base64(c.text), c.encoded);
	}
}

TEST(base64, keeps_binary_bytes_and_writes_no_line_breaks)
{
	// More than the 48 input bytes after which a MIME encoder breaks the line.
	const char raw[] = "\0\xff\x10 user:pass with a long tail of more than 48 bytes to encode";
	const std::string bytes(raw, sizeof(raw) - 1);
	const std::string encoded = trovi_utils::base64(bytes);
	EXPECT_EQ(encoded.find('\n'), std::string::npos);
	EXPECT_EQ(encoded.size(), 4 * ((bytes.size() + 2) / 3));
	EXPECT_EQ(encoded.substr(0, 4), "AP8Q");
}
} // namespace
