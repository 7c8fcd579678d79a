#include "transmit/message_printing.h"

#include "secrets/secret_fields.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/json_util.h>

#include <memory>
#include <vector>

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

namespace message_printing
{
const char *const c_redacted = "<redacted>";

namespace
{
const char *const CUSTOMER_KEY_FIELD = "customer_id";

// Repeated strings that hold the environment of a process.
bool is_environment(const FieldDescriptor &field)
{
	return field.full_name() == "tap.EnvironmentVariables.variables" ||
	       field.full_name() == "tavrixproto.environment.variables";
}

bool is_masked(const FieldDescriptor &field, audience who)
{
	if(field.cpp_type() != FieldDescriptor::CPPTYPE_STRING)
	{
		return false;
	}
	return field.name() == CUSTOMER_KEY_FIELD || tavrixproto::is_secret_field(field) ||
	       (who == audience::log && is_environment(field));
}

// Child messages, read-only or mutable as the walk needs.
const Message &child(const Message &msg, const Reflection &reflection, const FieldDescriptor *field)
{
	return reflection.GetMessage(msg, field);
}

Message &child(Message &msg, const Reflection &reflection, const FieldDescriptor *field)
{
	return *reflection.MutableMessage(&msg, field);
}

const Message &child(const Message &msg, const Reflection &reflection, const FieldDescriptor *field,
                     int i)
{
	return reflection.GetRepeatedMessage(msg, field, i);
}

Message &child(Message &msg, const Reflection &reflection, const FieldDescriptor *field, int i)
{
	return *reflection.MutableRepeatedMessage(&msg, field, i);
}

// Visits every set field at any depth; visit returns true to stop the walk.
// Only the fields that are set are listed, so the walk ends on recursive types.
template <typename M, typename Visit> bool walk(M &msg, Visit &visit)
{
	const Reflection &reflection = *msg.GetReflection();
	std::vector<const FieldDescriptor *> fields;
	reflection.ListFields(msg, &fields);
	for(const FieldDescriptor *field : fields)
	{
		if(visit(msg, *field))
		{
			return true;
		}
		if(field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE)
		{
			continue;
		}
		if(!field->is_repeated())
		{
			if(walk(child(msg, reflection, field), visit))
			{
				return true;
			}
			continue;
		}
		const int n = reflection.FieldSize(msg, field);
		for(int i = 0; i < n; ++i)
		{
			if(walk(child(msg, reflection, field, i), visit))
			{
				return true;
			}
		}
	}
	return false;
}

bool needs_masking(const Message &msg, audience who)
{
	auto found = [who](const Message &, const FieldDescriptor &field)
	{ return is_masked(field, who); };
	return walk(msg, found);
}

void mask(Message &msg, audience who)
{
	auto replace = [who](Message &owner, const FieldDescriptor &field)
	{
		if(!is_masked(field, who))
		{
			return false;
		}
		const Reflection &reflection = *owner.GetReflection();
		if(!field.is_repeated())
		{
			reflection.SetString(&owner, &field, c_redacted);
			return false;
		}
		const int n = reflection.FieldSize(owner, &field);
		for(int i = 0; i < n; ++i)
		{
			reflection.SetRepeatedString(&owner, &field, i, c_redacted);
		}
		return false;
	};
	walk(msg, replace);
}

// Prints msg itself when nothing in it is masked, else a masked copy.
template <typename Print> auto print_masked(const Message &msg, audience who, Print print)
{
	if(!needs_masking(msg, who))
	{
		return print(msg);
	}
	std::unique_ptr<Message> copy(msg.New());
	copy->CopyFrom(msg);
	mask(*copy, who);
	return print(*copy);
}
} // namespace

std::string text(const Message &msg, audience who)
{
	return print_masked(msg, who, [](const Message &m) { return m.DebugString(); });
}

bool json(const Message &msg, audience who, std::string &out)
{
	out.clear();
	const bool ok =
	    print_masked(msg, who,
	                 [&out](const Message &m)
	                 { return google::protobuf::util::MessageToJsonString(m, &out).ok(); });
	if(!ok)
	{
		out.clear();
	}
	return ok;
}
} // namespace message_printing
