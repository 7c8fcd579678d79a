// Helpers of the security schema tests: hex forms of encodings, deterministic
// serialisation and capture of the protobuf runtime's log lines.
#pragma once

#include "proto_wire_hex.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <string>
#include <vector>

namespace security_wire
{

// Hex forms of encodings, shared with the other schema tests.
inline std::string hex(const std::string &bytes)
{
	return tvx_test::to_hex(bytes);
}
inline std::string bytes(const std::string &hex_text)
{
	return tvx_test::from_hex(hex_text);
}

inline std::string serialized(const google::protobuf::Message &msg)
{
	std::string out;
	msg.SerializeToString(&out);
	return out;
}

inline std::string serialized_deterministic(const google::protobuf::Message &msg)
{
	std::string out;
	{
		google::protobuf::io::StringOutputStream stream(&out);
		google::protobuf::io::CodedOutputStream coded(&stream);
		coded.SetSerializationDeterministic(true);
		msg.SerializeToCodedStream(&coded);
	}
	return out;
}

// Collects the runtime's log lines while it lives; the previous handler is
// restored afterwards. Tests run one at a time per process, so the global
// handler is not shared.
class log_capture
{
public:
	log_capture()
	{
		m_previous = google::protobuf::SetLogHandler(&log_capture::handle);
		s_lines.clear();
	}
	~log_capture() { google::protobuf::SetLogHandler(m_previous); }
	log_capture(const log_capture &) = delete;
	log_capture &operator=(const log_capture &) = delete;

	const std::vector<std::string> &lines() const { return s_lines; }

	bool contains(const std::string &a, const std::string &b = "") const
	{
		for(const auto &line : s_lines)
		{
			if(line.find(a) != std::string::npos && line.find(b) != std::string::npos)
			{
				return true;
			}
		}
		return false;
	}

private:
	static void handle(google::protobuf::LogLevel level, const char *, int,
	                   const std::string &msg)
	{
		if(level >= google::protobuf::LOGLEVEL_ERROR)
		{
			s_lines.push_back(msg);
		}
	}

	google::protobuf::LogHandler *m_previous;
	static inline std::vector<std::string> s_lines;
};

} // namespace security_wire
