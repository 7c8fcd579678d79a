/*
 * Converts collector messages to buffers and reads and writes their binary headers. On the way
 * out, message_to_buffer produces the payload, build_header describes it, and once the caller has
 * put the header in front of the payload, populate_ids can rewrite the two identifiers in place.
 * On the way in, the parse_header overloads copy the header out and convert it to host order.
 * Multi-byte header fields are big-endian in every framed buffer.
 */
#include "protocol/protocol.h"

#include "logging/common_logger.h"
#include "logging/log_sink.h"

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <arpa/inet.h>
#include <endian.h>

#include <cstring>

namespace
{
log_sink s_log(__FILE__, "");

// Offsets of the version 5 fields in a framed buffer.
constexpr size_t VERSION_OFFSET = 4;
// Follows from the packed layout: 4 bytes of length plus one each for version and type give 6, and
// 8 bytes of generation lead to 14 for the sequence.
constexpr size_t GENERATION_OFFSET = 6;
constexpr size_t SEQUENCE_OFFSET = 14;

void write_be64(std::string &out, size_t offset, uint64_t value)
{
	const uint64_t be = htobe64(value);
	// Copied bytewise because offsets 6 and 14 are not aligned for a 64-bit access. The caller has
	// already checked that the buffer is long enough.
	std::memcpy(&out[offset], &be, sizeof(be));
}

uint64_t read_be64(const std::string &in, size_t offset)
{
	uint64_t be = 0;
	std::memcpy(&be, in.data() + offset, sizeof(be));
	return be64toh(be);
}
} // namespace

namespace tvagent_protocol
{

bool version_is_valid(uint8_t version)
{
	return version == PROTOCOL_VERSION_4 || version == PROTOCOL_VERSION_5;
}

// Zero stands for an unknown version, so a caller can tell it from a real size of 6 or 22.
uint32_t header_len(uint8_t version)
{
	switch(version)
	{
	case PROTOCOL_VERSION_4:
		return sizeof(tvagent_protocol_header_v4);
	case PROTOCOL_VERSION_5:
		return sizeof(tvagent_protocol_header_v5);
	default:
		return 0;
	}
}

uint32_t header_len(const tvagent_protocol_header_v4 &hdr)
{
	return header_len(hdr.version);
}

bool parse_header(const uint8_t *buf, uint32_t len, tvagent_protocol_header_v4 *hdr)
{
	if(buf == nullptr || hdr == nullptr || len < sizeof(tvagent_protocol_header_v4))
	{
		return false;
	}
	// A copy avoids alignment demands on buf. Only the length needs converting, as the other
	// fields are single bytes; the version is not checked here.
	std::memcpy(hdr, buf, sizeof(*hdr));
	hdr->len = ntohl(hdr->len);
	return true;
}

bool parse_header(const uint8_t *buf, uint32_t len, tvagent_protocol_header_v5 *hdr)
{
	if(buf == nullptr || hdr == nullptr || len < sizeof(tvagent_protocol_header_v5))
	{
		return false;
	}
	std::memcpy(hdr, buf, sizeof(*hdr));
	hdr->hdr.len = ntohl(hdr->hdr.len);
	hdr->generation = be64toh(hdr->generation);
	hdr->sequence = be64toh(hdr->sequence);
	return true;
}

bool build_header(std::shared_ptr<serialized_buffer> &buf, uint8_t version,
                  tvagent_protocol_header_v5 &hdr, uint64_t generation, uint64_t sequence)
{
	if(!buf)
	{
		return false;
	}
	hdr.hdr.version = version;
	hdr.hdr.messagetype = buf->message_type;
	// Counts the buffer as payload only, so this must run before a header is placed in it: 100
	// bytes give 106 for version 4 and 122 for version 5.
	hdr.hdr.len = htonl(static_cast<uint32_t>(buf->buffer.size() + header_len(version)));
	// For version 4 the two identifiers in hdr keep whatever they held.
	if(version >= PROTOCOL_VERSION_5)
	{
		hdr.generation = htobe64(generation);
		hdr.sequence = htobe64(sequence);
	}
	return true;
}

std::shared_ptr<serialized_buffer>
message_to_buffer(uint64_t ts_ns, uint8_t message_type, const google::protobuf::MessageLite &msg,
                  std::shared_ptr<protobuf_compressor> &compressor)
{
	if(!compressor)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot compress buffer due to null compressor");
		return nullptr;
	}
	// Measures the uncompressed message, before any work is spent on it: 95,999,999 bytes pass and
	// 96,000,000 are dropped, however well they would compress.
	if(msg.ByteSizeLong() > MAX_MESSAGE_SIZE)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Message too big. Dropping it.");
		return nullptr;
	}
	auto buf = std::make_shared<serialized_buffer>();
	buf->ts_ns = ts_ns;
	buf->message_type = message_type;
	google::protobuf::io::StringOutputStream out(&buf->buffer);
	if(!compressor->compress(msg, out))
	{
		// The partly filled buffer is released here, so callers get a complete payload or nothing.
		return nullptr;
	}
	return buf;
}

void populate_ids(std::shared_ptr<serialized_buffer> &buf, uint64_t generation, uint64_t sequence)
{
	// The size test must come first, since it makes reading the version byte valid. The cast keeps
	// bytes above 127 from comparing as negative where char is signed. The header must already be
	// at the front, because these bytes are taken as its fields.
	if(!buf || buf->buffer.size() < sizeof(tvagent_protocol_header_v5) ||
	   static_cast<uint8_t>(buf->buffer[VERSION_OFFSET]) < PROTOCOL_VERSION_5)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error sending message: Attempting to populate IDs for down-rev message");
		return;
	}
	write_be64(buf->buffer, GENERATION_OFFSET, generation);
	write_be64(buf->buffer, SEQUENCE_OFFSET, sequence);
}

bool get_ids(std::shared_ptr<serialized_buffer> &buf, uint64_t &generation, uint64_t &sequence)
{
	if(!buf || buf->buffer.size() < sizeof(tvagent_protocol_header_v5) ||
	   static_cast<uint8_t>(buf->buffer[VERSION_OFFSET]) < PROTOCOL_VERSION_5)
	{
		// Both output arguments are left unchanged.
		return false;
	}
	generation = read_be64(buf->buffer, GENERATION_OFFSET);
	sequence = read_be64(buf->buffer, SEQUENCE_OFFSET);
	return true;
}

// Missing fields a and b of type T under gzip give "Error parsing incoming gzip stream for T
// protobuf:*> a <*, *> b <*". With no missing fields the text ends at the colon.
std::string protobuf_error_text(const std::vector<std::string> &missing_fields,
                                const std::string &type_name,
                                protocol_compression_method compression)
{
	std::string text = "Error parsing incoming";
	if(compression == PROTOCOL_COMPRESSION_GZIP)
	{
		text += " gzip";
	}
	text += " stream for " + type_name + " protobuf:";
	for(size_t i = 0; i < missing_fields.size(); ++i)
	{
		if(i > 0)
		{
			text += ", ";
		}
		text += "*> " + missing_fields[i] + " <*";
	}
	return text;
}

void log_protobuf_error(const std::string &text)
{
	// Without a logger the text is dropped, and buffer_to_protobuf_error still goes on to throw.
	if(g_log)
	{
		g_log->error(text);
	}
}

} // namespace tvagent_protocol
