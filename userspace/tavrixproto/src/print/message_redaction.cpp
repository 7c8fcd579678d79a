/*
 * Prints protobuf messages as text or JSON with their secret fields masked. Both printers pass
 * their print step to print_masked, which first asks whether the message type may hold a secret:
 * if not, the message is printed as it is, otherwise a copy is redacted and printed, so the
 * caller's message stays unchanged. The type search and the redaction share one fixed set of full
 * field names, and search results are kept for the life of the process.
 */
#include "print/message_redaction.h"

#include <google/protobuf/reflection.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tavrixproto
{

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

const char* const c_redacted_value = "[redacted]";

namespace
{

// Names are matched in full, with package and message type. A field that is renamed in the schema
// but not here is printed in the clear.
const std::set<std::string>& secret_field_names()
{
	static const std::set<std::string> s_names = {
		"tavrixproto.ssh_open_channel.password",
		"tavrixproto.ssh_open_channel.key",
		"tavrixproto.ssh_open_channel.passphrase",
	};
	return s_names;
}

// Depth-first search with the types on the current path marked, so that
// recursive types (a JMX attribute holding attributes) terminate.
bool search(const Descriptor& type, std::map<const Descriptor*, bool>& known, std::set<const Descriptor*>& path)
{
	auto found = known.find(&type);
	if (found != known.end())
	{
		return found->second;
	}
	if (!path.insert(&type).second)
	{
		return false;
	}
	bool result = false;
	for (int i = 0; i < type.field_count() && !result; ++i)
	{
		const FieldDescriptor& field = *type.field(i);
		result = is_secret_field(field) || (field.message_type() && search(*field.message_type(), known, path));
	}
	path.erase(&type);
	known[&type] = result;
	return result;
}

} // namespace

bool is_secret_field(const FieldDescriptor& field)
{
	return secret_field_names().count(field.full_name()) != 0;
}

bool may_hold_secrets(const Descriptor& type)
{
	static std::mutex s_lock;
	static std::map<const Descriptor*, bool> s_known;
	// Held for the whole recursive search, which reads and fills the shared map. The mutex is not
	// recursive, so search must never call back into may_hold_secrets.
	std::lock_guard<std::mutex> guard(s_lock);
	std::set<const Descriptor*> path;
	return search(type, s_known, path);
}

void redact_secrets(Message& message)
{
	if (!may_hold_secrets(*message.GetDescriptor()))
	{
		return;
	}
	const Reflection& reflection = *message.GetReflection();
	std::vector<const FieldDescriptor*> fields;
	// Lists only the fields that are present, so an unset secret stays unset and MutableMessage
	// below does not create submessages that were absent.
	reflection.ListFields(message, &fields);
	for (const FieldDescriptor* field : fields)
	{
		if (is_secret_field(*field) && field->cpp_type() == FieldDescriptor::CPPTYPE_STRING)
		{
			if (field->is_repeated())
			{
				for (int i = 0; i < reflection.FieldSize(message, field); ++i)
				{
					reflection.SetRepeatedString(&message, field, i, c_redacted_value);
				}
			}
			else
			{
				reflection.SetString(&message, field, c_redacted_value);
			}
			continue;
		}
		if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
		{
			continue;
		}
		if (field->is_repeated())
		{
			for (int i = 0; i < reflection.FieldSize(message, field); ++i)
			{
				redact_secrets(*reflection.MutableRepeatedMessage(&message, field, i));
			}
		}
		else
		{
			redact_secrets(*reflection.MutableMessage(&message, field));
		}
	}
}

namespace
{

// Prints either the message itself or, when it may hold secrets, a masked copy.
template<typename Print>
std::string print_masked(const Message& message, Print print)
{
	if (!may_hold_secrets(*message.GetDescriptor()))
	{
		return print(message);
	}
	// New() makes an empty message of the same concrete type, which CopyFrom requires.
	std::unique_ptr<Message> copy(message.New());
	copy->CopyFrom(message);
	redact_secrets(*copy);
	return print(*copy);
}

} // namespace

std::string redacted_text(const Message& message)
{
	return print_masked(message, [](const Message& m) {
		std::string out;
		google::protobuf::TextFormat::PrintToString(m, &out);
		return out;
	});
}

std::string redacted_json(const Message& message)
{
	return print_masked(message, [](const Message& m) {
		std::string out;
		if (!google::protobuf::util::MessageToJsonString(m, &out).ok())
		{
			out.clear();
		}
		return out;
	});
}

} // namespace tavrixproto
