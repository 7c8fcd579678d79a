#pragma once

#include <google/protobuf/message.h>

#include <string>

/**
 * The text and JSON forms in which the protocol side shows collector
 * messages, with what must not leave the agent in the clear masked as
 * "<redacted>" at any depth. The message itself is never changed: a masked
 * copy is printed, and only when something needs masking.
 */
namespace message_printing
{
/** How much a printed form masks. */
enum class audience
{
	/** Metrics files: the customer key and the schema's secret fields. */
	file,
	/** Log lines: the customer key and the environments of processes as well. */
	log
};

/** What a masked value reads. */
extern const char *const c_redacted;

/** The protobuf text form (one field per line, nested messages indented). */
std::string text(const google::protobuf::Message &msg, audience who);

/**
 * The compact JSON form (lowerCamelCase names, enums by name, unset fields
 * left out); false when the printer fails, with out emptied.
 */
bool json(const google::protobuf::Message &msg, audience who, std::string &out);
} // namespace message_printing
