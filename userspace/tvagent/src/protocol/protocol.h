#pragma once
// Frames of the collector protocol: the two header versions, the buffer in
// which an outgoing message waits for framing, and the conversion of a
// protobuf message into such a buffer. Free functions without state.

#include "protocol/protobuf_compression.h"

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#pragma pack(push, 1)
// Version 4 header, as it travels: total length (header + payload), version,
// message type. Multi-byte fields are in network order once built.
struct tvagent_protocol_header_v4
{
	uint32_t len;
	uint8_t version;
	uint8_t messagetype;
};

// Version 5 begins with the version 4 fields, so either can be read through
// the version 4 view.
struct tvagent_protocol_header_v5
{
	tvagent_protocol_header_v4 hdr;
	uint64_t generation;
	uint64_t sequence;
};
#pragma pack(pop)

static_assert(sizeof(tvagent_protocol_header_v4) == 6, "version 4 header is 6 bytes");
static_assert(sizeof(tvagent_protocol_header_v5) == 22, "version 5 header is 22 bytes");

// One serialised (and possibly compressed) outgoing message, without header.
struct serialized_buffer
{
	std::string buffer;
	uint64_t ts_ns = 0;
	uint8_t message_type = 0;
	uint32_t sample_value = 0;
};

namespace tvagent_protocol
{

constexpr uint8_t PROTOCOL_VERSION_4 = 4;
constexpr uint8_t PROTOCOL_VERSION_5 = 5;

// Messages of 96,000,000 bytes or more are never sent.
constexpr uint64_t MAX_MESSAGE_SIZE = 95999999;

// Raised when an incoming payload cannot be decoded.
class protocol_error : public std::runtime_error
{
public:
	explicit protocol_error(const std::string &type_name)
	    : std::runtime_error("Failed to parse message to type: " + type_name)
	{
	}
};

bool version_is_valid(uint8_t version);
uint32_t header_len(uint8_t version);
uint32_t header_len(const tvagent_protocol_header_v4 &hdr);

// Copy a received header and convert its multi-byte fields to host order;
// false for null input or fewer bytes than the header needs.
bool parse_header(const uint8_t *buf, uint32_t len, tvagent_protocol_header_v4 *hdr);
bool parse_header(const uint8_t *buf, uint32_t len, tvagent_protocol_header_v5 *hdr);

// Fill a header (network order) for sending the buffer at that version.
bool build_header(std::shared_ptr<serialized_buffer> &buf, uint8_t version,
                  tvagent_protocol_header_v5 &hdr, uint64_t generation, uint64_t sequence);

// Serialise a message through the compressor; empty on failure.
std::shared_ptr<serialized_buffer>
message_to_buffer(uint64_t ts_ns, uint8_t message_type, const google::protobuf::MessageLite &msg,
                  std::shared_ptr<protobuf_compressor> &compressor);

// Generation and sequence numbers of a buffer framed in place with a
// version 5 header at its front.
void populate_ids(std::shared_ptr<serialized_buffer> &buf, uint64_t generation, uint64_t sequence);
bool get_ids(std::shared_ptr<serialized_buffer> &buf, uint64_t &generation, uint64_t &sequence);

// The log line of a failed decode: the missing required fields of the message.
std::string protobuf_error_text(const std::vector<std::string> &missing_fields,
                                const std::string &type_name,
                                protocol_compression_method compression);
void log_protobuf_error(const std::string &text);

// Logs why a message failed to decode and always throws protocol_error.
template <typename T>
[[noreturn]] void buffer_to_protobuf_error(const T *msg, protocol_compression_method compression)
{
	std::vector<std::string> missing;
	msg->FindInitializationErrors(&missing);
	log_protobuf_error(protobuf_error_text(missing, msg->GetTypeName(), compression));
	throw protocol_error(msg->GetTypeName());
}

} // namespace tvagent_protocol
