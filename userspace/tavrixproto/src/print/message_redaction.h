// Printing collector messages without the secrets some of them carry.
//
// The remote-shell open request holds a login password, a private key and
// its passphrase. Anything that prints a collector message (debug logs of the
// protocol side, the metrics-file writer) goes through these functions, which
// mask every secret field that is set, at any depth, and leave every other
// field as the standard text or JSON printer shows it.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>

namespace tavrixproto
{

// What a masked secret reads in printed output.
extern const char* const c_redacted_value;

// True for the fields whose content must never be printed in the clear.
bool is_secret_field(const google::protobuf::FieldDescriptor& field);

// True when a message of this type can hold a secret field at some depth.
// Cached per type; safe to call from several threads.
bool may_hold_secrets(const google::protobuf::Descriptor& type);

// Replaces the value of every present secret field below message, keeping
// its presence, so the masked copy still shows that a secret was given.
void redact_secrets(google::protobuf::Message& message);

// The text form of message with its secrets masked. Messages that cannot
// hold a secret are printed directly, without a copy.
std::string redacted_text(const google::protobuf::Message& message);

// The JSON form, with the same masking; empty when printing fails.
std::string redacted_json(const google::protobuf::Message& message);

} // namespace tavrixproto
