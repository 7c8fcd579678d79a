/*
 * Turns a protobuf message into plain or gzip bytes in a caller's string stream. The factory maps
 * a method to a new compressor, and its default path takes the method from the compression
 * setting. Both compressors report failure through the log and a false result, after which the
 * output may hold a partial message and has to be discarded.
 */
#include "protocol/protobuf_compression.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <google/protobuf/io/gzip_stream.h>

namespace
{
log_sink s_log(__FILE__, "");

constexpr int GZIP_DEFAULT_LEVEL = -1;
constexpr int GZIP_MAX_LEVEL = 9;

// Brings a level into -1..9 before it is stored: 12 becomes 9, -5 becomes -1, and 0 passes
// unchanged.
int checked_level(int level)
{
	if(level > GZIP_MAX_LEVEL || level < GZIP_DEFAULT_LEVEL)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Invalid gzip compression level: %d", level);
		return level > GZIP_MAX_LEVEL ? GZIP_MAX_LEVEL : GZIP_DEFAULT_LEVEL;
	}
	return level;
}
} // namespace

// On by default; get_default reads it at each call, so a change affects compressors obtained later
// and not those already handed out.
type_config<bool> c_compression_enabled(true,
                                        "set to true to compress protobufs sent to the collector",
                                        "compression", "enabled", "");

bool null_protobuf_compressor::compress(const google::protobuf::MessageLite &msg,
                                        google::protobuf::io::StringOutputStream &out)
{
	// Required fields are the producer's business: an incomplete sample still goes out.
	const bool ok = msg.SerializePartialToZeroCopyStream(&out);
	if(!ok)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error serializing uncompressed protobuf");
	}
	return ok;
}

gzip_protobuf_compressor::gzip_protobuf_compressor(int level)
    : protobuf_compressor(PROTOCOL_COMPRESSION_GZIP), m_level(checked_level(level))
{
}

bool gzip_protobuf_compressor::compress(const google::protobuf::MessageLite &msg,
                                        google::protobuf::io::StringOutputStream &out)
{
	google::protobuf::io::GzipOutputStream::Options options;
	options.compression_level = m_level;
	// Created per call on the stack, so no compression state carries over from one message to the
	// next.
	google::protobuf::io::GzipOutputStream gzip(&out, options);
	if(!msg.SerializePartialToZeroCopyStream(&gzip))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error gzip serializing protobuf");
		return false;
	}
	// Close writes the remaining compressed data and the gzip trailer. The destructor would close
	// the stream too, but its result would be lost and a truncated stream would count as success.
	if(!gzip.Close())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error closing GzipOutputStream");
		return false;
	}
	return true;
}

std::shared_ptr<protobuf_compressor>
protobuf_compressor_factory::get(protocol_compression_method method)
{
	switch(method)
	{
	case PROTOCOL_COMPRESSION_NONE:
		return std::make_shared<null_protobuf_compressor>();
	case PROTOCOL_COMPRESSION_GZIP:
		return std::make_shared<gzip_protobuf_compressor>(GZIP_DEFAULT_LEVEL);
	}
	// Reached for a value outside the enum, such as one cast from a number; message_to_buffer
	// rejects the empty pointer.
	return nullptr;
}

protocol_compression_method protobuf_compressor_factory::get_default()
{
	return c_compression_enabled.get_value() ? PROTOCOL_COMPRESSION_GZIP
	                                         : PROTOCOL_COMPRESSION_NONE;
}

std::shared_ptr<protobuf_compressor> protobuf_compressor_factory::get_default_compressor()
{
	return get(get_default());
}
