// What of a container runtime's documents (a Docker or podman inspect answer,
// a CRI runtime's container description, a Docker event) may reach a log
// line: environment values are secrets as often as not, and a label may hold
// a whole manifest with its secrets.
#pragma once

#include <cstddef>

#include <string>

namespace Json
{
class Value;
}

namespace libtrovi
{
// What of a document a log line shows at most.
constexpr size_t c_shown_document_bytes = 4096;

// The document as one line of compact JSON in which, at any depth:
// - every entry of an "Env", "env" or "envs" array keeps only its name:
//   "NAME=value" becomes "NAME=***", the "value" of a {"key","value"} entry
//   becomes "***", and any other entry "***";
// - every value of a "Labels", "labels", "Annotations", "annotations" or
//   "Attributes" object that can hold a manifest (its name ends in
//   "last-applied-configuration", or it is JSON text or not a string at all)
//   becomes "***".
// Whatever bytes a value holds, it is masked whole. Written straight from the
// document, in one pass, up to about max_bytes: a longer text ends in "...".
// Control bytes are escaped, so the text cannot break or forge a log line.
std::string masked_document_text(const Json::Value &document,
                                 size_t max_bytes = c_shown_document_bytes);
} // namespace libtrovi
