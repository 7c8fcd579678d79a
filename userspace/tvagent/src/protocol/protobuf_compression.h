#pragma once
// Compressors that write one protobuf message into an output string, plain or
// as a gzip stream, and the factory that picks one for a compression method or
// for the agent's compression setting. Compressors keep no mutable state, so
// one may compress on several threads at once.

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>

template <typename T> class type_config;

// "compression.enabled": whether payloads to the collector are gzip-compressed.
// Declared here until the protocol handler that owns it joins this library.
extern type_config<bool> c_compression_enabled;

// Compression of a collector payload (not the handshake's numbering).
enum protocol_compression_method : uint32_t
{
	PROTOCOL_COMPRESSION_NONE = 0,
	PROTOCOL_COMPRESSION_GZIP = 1,
};

class protobuf_compressor
{
public:
	explicit protobuf_compressor(protocol_compression_method method) : m_method(method) {}
	virtual ~protobuf_compressor() = default;

	// Writes the whole message into the stream; false when it could not.
	virtual bool compress(const google::protobuf::MessageLite &msg,
	                      google::protobuf::io::StringOutputStream &out) = 0;

	protocol_compression_method get_method() const { return m_method; }

private:
	protocol_compression_method m_method;
};

class null_protobuf_compressor : public protobuf_compressor
{
public:
	null_protobuf_compressor() : protobuf_compressor(PROTOCOL_COMPRESSION_NONE) {}
	bool compress(const google::protobuf::MessageLite &msg,
	              google::protobuf::io::StringOutputStream &out) override;
};

class gzip_protobuf_compressor : public protobuf_compressor
{
public:
	// Levels outside -1..9 are clamped with a warning; -1 is zlib's default.
	explicit gzip_protobuf_compressor(int level);
	bool compress(const google::protobuf::MessageLite &msg,
	              google::protobuf::io::StringOutputStream &out) override;
	int get_level() const { return m_level; }

private:
	int m_level;
};

class protobuf_compressor_factory
{
public:
	// A new compressor for the method, or an empty pointer for an unknown one.
	static std::shared_ptr<protobuf_compressor> get(protocol_compression_method method);
	// Gzip when the compression setting is on, none otherwise.
	static protocol_compression_method get_default();
	static std::shared_ptr<protobuf_compressor> get_default_compressor();
};
