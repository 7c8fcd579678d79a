/*
 * Encodes a text as base64 with OpenSSL's block encoder.
 */
#include "utils/base64.h"

#include <openssl/evp.h>

std::string trovi_utils::base64(const std::string &text)
{
	// The encoder also writes a closing NUL: 5 bytes become 8 characters and need 9.
	std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
	const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
	                              reinterpret_cast<const unsigned char *>(text.data()),
	                              static_cast<int>(text.size()));
	out.resize(static_cast<size_t>(n));
	return out;
}
