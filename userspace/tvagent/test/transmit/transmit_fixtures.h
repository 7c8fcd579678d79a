#pragma once
// Helpers of the transmit tests: the customer key of their samples, setting
// overrides undone at scope exit, a scratch directory, and the payload of a
// queued buffer read back.

#include "collector_frames.h"

#include "config/type_config.h"
#include "protocol/protocol.h"

#include "test_files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace transmit_test
{
// The customer key the tests' samples carry.
constexpr const char *CUSTOMER_KEY = "customer-key-0123456789";

// Sets a setting for one scope and puts the previous value back.
template <typename T> class setting_override
{
public:
	setting_override(type_config<T> &unit, const T &value)
	    : m_unit(unit), m_saved(unit.get_value())
	{
		m_unit.set(value);
	}
	~setting_override() { m_unit.set(m_saved); }

	setting_override(const setting_override &) = delete;
	setting_override &operator=(const setting_override &) = delete;

private:
	type_config<T> &m_unit;
	T m_saved;
};

// A fresh directory under the system's temporary directory, removed with its content.
class scratch_dir
{
public:
	scratch_dir() : m_path(tvx_test::make_temp_dir("transmit_test")) {}
	~scratch_dir() { tvx_test::remove_tree(m_path); }

	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;

	const std::string &path() const { return m_path; }
	std::string operator/(const std::string &name) const { return m_path + "/" + name; }

	// Names of the entries, sorted.
	std::vector<std::string> entries() const
	{
		std::vector<std::string> names;
		for(const auto &entry : std::filesystem::directory_iterator(m_path))
		{
			names.push_back(entry.path().filename().string());
		}
		std::sort(names.begin(), names.end());
		return names;
	}

private:
	std::string m_path;
};

inline std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if(!in)
	{
		throw std::runtime_error("cannot read " + path);
	}
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool is_gzip(const std::string &payload)
{
	return payload.size() >= 2 && static_cast<uint8_t>(payload[0]) == 0x1f &&
	       static_cast<uint8_t>(payload[1]) == 0x8b;
}

// The serialised message inside a buffer, gzip or plain.
inline std::string encoding_of(const serialized_buffer &buffer)
{
	return is_gzip(buffer.buffer) ? tvx_test::inflate_bytes(buffer.buffer) : buffer.buffer;
}
} // namespace transmit_test
