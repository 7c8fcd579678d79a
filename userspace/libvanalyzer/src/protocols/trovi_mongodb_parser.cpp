#include "protocols/trovi_mongodb_parser.h"

#include "protocols/protocol_words.h"
#include "tavrix.pb.h"

#include <cstring>
#include <new>

const char *const trovi_mongodb_parser::commands[] = {
    "insert",    "update",  "aggregate", "delete", "count",        "distinct",
    "mapreduce", "geonear", "geosearch", "find",   "findandmodify"};
const uint32_t trovi_mongodb_parser::commands_sizes_map[] = {7, 7, 10, 7, 6, 9, 10, 8, 10, 5, 14};
const uint32_t trovi_mongodb_parser::commands_to_opcode[] = {
    tavrixproto::MONGODB_OP_INSERT,         tavrixproto::MONGODB_OP_UPDATE,
    tavrixproto::MONGODB_OP_AGGREGATE,      tavrixproto::MONGODB_OP_DELETE,
    tavrixproto::MONGODB_OP_COUNT,          tavrixproto::MONGODB_OP_DISTINCT,
    tavrixproto::MONGODB_OP_MAP_REDUCE,     tavrixproto::MONGODB_OP_GEO_NEAR,
    tavrixproto::MONGODB_OP_GEO_SEARCH,     tavrixproto::MONGODB_OP_FIND,
    tavrixproto::MONGODB_OP_FIND_AND_MODIFY};

namespace
{
constexpr uint32_t HEADER_BYTES = 16;
constexpr uint32_t OPCODE_OFFSET = 12;
constexpr int32_t OP_REPLY = 1;
constexpr int32_t OP_QUERY = 2004;
constexpr int32_t OP_GET_MORE = 2005;
constexpr uint32_t COLLECTION_OFFSET = 20;
constexpr uint32_t MIN_QUERY_BYTES = 50;
// From the collection name behind "$cmd" to the command name: its terminator,
// the skip and return counts, the document length and the element type.
constexpr uint32_t COMMAND_NAME_OFFSET = 18;
constexpr uint8_t QUERY_FAILURE = 2;
constexpr uint32_t MIN_WRITE_REPLY = 56;
constexpr uint32_t MIN_UPDATE_REPLY = 63;
constexpr uint32_t FIND_INDEX = 9;
constexpr uint32_t FIND_AND_MODIFY_INDEX = 10;

// The collection name behind the first "." of the full name at p, or end.
const uint8_t *name_part(const uint8_t *p, const uint8_t *end)
{
	const void *dot = memchr(p, '.', end - p);
	return dot != nullptr ? static_cast<const uint8_t *>(dot) + 1 : end;
}

uint32_t word(const char *text)
{
	uint32_t w;
	memcpy(&w, text, sizeof(w));
	return w;
}
} // namespace

trovi_mongodb_parser::trovi_mongodb_parser()
    : m_storage(nullptr, 0, trovi_partial_transaction::REASSEMBLY_BUFFER_SLACK)
{
}

trovi_protocol_parser::msg_type
trovi_mongodb_parser::should_parse(trovi_fdinfo_t *fdinfo, trovi_partial_transaction::direction dir,
                                   bool switched, const char *, uint32_t)
{
	const msg_type kind = role_message_kind(fdinfo, dir);
	if(kind == MSG_NONE)
	{
		return MSG_NONE;
	}
	if(switched)
	{
		m_complete = false;
		m_reassembly.clear();
		if(kind == MSG_REQUEST)
		{
			m_is_valid = false;
			m_is_req_valid = false;
			m_storage.reset();
			m_error_code = 0;
			m_collection = nullptr;
			m_opcode = tavrixproto::MONGODB_OP_NONE;
			m_wire_opcode = 0;
		}
		return kind;
	}
	return m_complete ? MSG_NONE : kind;
}

const char *trovi_mongodb_parser::store_collection(const uint8_t *text, const uint8_t *end)
{
	const void *nul = memchr(text, '\0', end - text);
	const uint8_t *stop = nul != nullptr ? static_cast<const uint8_t *>(nul) : end;
	try
	{
		return m_storage.store(
		    {{reinterpret_cast<const char *>(text), static_cast<uint32_t>(stop - text)}});
	}
	catch(const std::bad_alloc &)
	{
		throw copyexcept("memory allocation error in "
		                 "trovi_partial_transaction::copy_to_reassebly_storage");
	}
}

bool trovi_mongodb_parser::parse_command(const uint8_t *cmd, const uint8_t *end)
{
	if(end - cmd < 4)
	{
		return false;
	}
	const uint32_t name = protocol_words::folded_word(cmd);
	for(uint32_t j = 0; j < commands_size; j++)
	{
		if(name != word(commands[j]))
		{
			continue;
		}
		uint32_t index = j;
		if(j == FIND_INDEX)
		{
			if(end - cmd < 8)
			{
				return false;
			}
			if(protocol_words::folded_word(cmd + 4) == word("andm"))
			{
				index = FIND_AND_MODIFY_INDEX;
			}
		}
		// The element's value: a 4-byte string length, then the string.
		const uint8_t *value = cmd + commands_sizes_map[index];
		if(end - value < 4)
		{
			return false;
		}
		m_opcode = commands_to_opcode[index];
		m_collection = store_collection(value + 4, end);
		return true;
	}
	return false;
}

void trovi_mongodb_parser::parse_query(const uint8_t *data, uint32_t len)
{
	const uint8_t *end = data + len;
	const uint8_t *name = name_part(data + COLLECTION_OFFSET, end);
	if(end - name >= 4 && memcmp(name, "$cmd", 4) == 0)
	{
		const uint8_t *cmd = name + COMMAND_NAME_OFFSET;
		if(cmd > end || !parse_command(cmd, end))
		{
			return;
		}
	}
	else
	{
		m_opcode = tavrixproto::MONGODB_OP_FIND;
		m_collection = store_collection(name, end);
	}
	m_complete = true;
	m_is_req_valid = true;
}

bool trovi_mongodb_parser::parse_request(const char *buf, uint32_t len)
{
	parser_reassembly::judged msg;
	if(!m_reassembly.collect(buf, len, HEADER_BYTES, &msg))
	{
		return true;
	}
	m_wire_opcode = static_cast<int32_t>(protocol_words::read_le32(msg.data + OPCODE_OFFSET));
	if(m_wire_opcode == OP_QUERY)
	{
		if(msg.len < MIN_QUERY_BYTES)
		{
			if(msg.in_place)
			{
				m_reassembly.append(msg.data, msg.len);
			}
			return true;
		}
		parse_query(msg.data, msg.len);
	}
	else if(m_wire_opcode == OP_GET_MORE)
	{
		m_opcode = tavrixproto::MONGODB_OP_GET_MORE;
		if(msg.len > COLLECTION_OFFSET)
		{
			const uint8_t *end = msg.data + msg.len;
			m_collection =
			    store_collection(name_part(msg.data + COLLECTION_OFFSET, end), end);
		}
		m_complete = true;
		m_is_req_valid = true;
	}
	m_reassembly.clear();
	return true;
}

bool trovi_mongodb_parser::parse_response(const char *buf, uint32_t len)
{
	if(uint64_t(m_reassembly.fill()) + len < HEADER_BYTES)
	{
		return true;
	}
	parser_reassembly::judged msg;
	m_reassembly.collect(buf, len, 0, &msg);
	if(static_cast<int32_t>(protocol_words::read_le32(msg.data + OPCODE_OFFSET)) != OP_REPLY)
	{
		m_reassembly.clear();
		return true;
	}
	// Keeps a reply too short to judge for the next read.
	auto keep_open = [&]()
	{
		if(msg.in_place)
		{
			m_reassembly.append(msg.data, msg.len);
		}
		return true;
	};
	if(msg.len == HEADER_BYTES)
	{
		return keep_open();
	}
	if(msg.data[16] & QUERY_FAILURE)
	{
		m_error_code = 1;
	}
	const bool insert_or_delete = m_opcode == tavrixproto::MONGODB_OP_INSERT ||
	                              m_opcode == tavrixproto::MONGODB_OP_DELETE;
	const bool update = m_opcode == tavrixproto::MONGODB_OP_UPDATE;
	if(insert_or_delete || update)
	{
		// The second count lies at 59 for an update, so its reply needs 63 bytes.
		if(msg.len < (update ? MIN_UPDATE_REPLY : MIN_WRITE_REPLY))
		{
			return keep_open();
		}
		const uint32_t second = update ? 59 : 51;
		const bool failed = protocol_words::read_le32(msg.data + 44) == 0 ||
		                    protocol_words::read_le32(msg.data + second) == 0;
		m_error_code = failed ? 1 : 0;
	}
	m_complete = true;
	m_is_valid = true;
	m_reassembly.clear();
	return true;
}
