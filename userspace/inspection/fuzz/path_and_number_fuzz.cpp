// libFuzzer target of the parsers that read captured data (build and run
// with run_path_and_number_fuzz.sh): path cleaning of file-event names,
// length-bounded digit parsing and percent-decoding of URI texts.
#include "trovi_exception.h"
#include "uri/uri.h"
#include "utils/trovi_numparser.h"
#include "utils/trovi_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
bool printable(const std::string &text)
{
	for(const char c : text)
	{
		if(c < 0x20 || c > 0x7E)
		{
			return false;
		}
	}
	return true;
}

void check_path(const std::string &name)
{
	static const char DIRECTORY[] = "/fuzz/cwd/";
	std::vector<char> target(64);
	trovi_utils::concatenate_paths(target.data(), target.size(), DIRECTORY,
	                               sizeof(DIRECTORY) - 1, name.c_str(), name.size());
	const size_t length = strnlen(target.data(), target.size());
	if(length == target.size())
	{
		abort();
	}
	const std::string clean(target.data(), length);
	if(clean.find("//") != std::string::npos)
	{
		abort();
	}
	// Without replaced bytes no "." or ".." component survives.
	if(printable(name) && clean != "/PATH_TOO_LONG")
	{
		const std::string padded = clean + "/";
		if(padded.find("/./") != std::string::npos ||
		   padded.find("/../") != std::string::npos)
		{
			abort();
		}
	}
}

void check_digits(const std::string &bytes)
{
	uint32_t value = 0;
	if(trovi_numparser::tryparseu32_fast(bytes.data(), bytes.size(), value))
	{
		// Accepted digits are the decimal form of the value, bar leading zeros.
		const std::string again = std::to_string(value);
		const size_t first = bytes.find_first_not_of('0');
		const std::string significant =
		    first == std::string::npos ? "0" : bytes.substr(first);
		if(!bytes.empty() && again != significant)
		{
			abort();
		}
	}
}

void check_decode(const std::string &text)
{
	try
	{
		const std::string decoded = uri::decode(text, true);
		if(decoded.size() > text.size())
		{
			abort();
		}
		// Whatever decodes, its encoding decodes back to it.
		if(uri::decode(uri::encode(decoded, ""), false) != decoded)
		{
			abort();
		}
	}
	catch(const trovi_exception &)
	{
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string input(reinterpret_cast<const char *>(data), size);
	const std::string name = input.substr(0, input.find('\0'));
	check_path(name);
	check_digits(input);
	check_decode(input);
	return 0;
}
