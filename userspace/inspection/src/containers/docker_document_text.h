// What of a container runtime's documents may reach a log line or a request
// path: environment values are secrets as often as not, and a name taken
// from one document must not reshape the path of the next request.
#pragma once

#include <cstddef>
#include <string>

namespace Json
{
class Value;
}

namespace libtrovi
{
namespace container_engine
{
// What of a document a log line shows at most.
constexpr size_t c_shown_document_bytes = 4096;

// The document as one line, with the value of every "NAME=value" entry of a
// "Config" or "ContainerConfig" "Env" array, and the pod manifest label of
// "Config", replaced by "***". Written straight from the document, without
// a copy, and only up to about max_bytes: a longer text ends in "...".
std::string masked_document_text(const Json::Value &document,
                                 size_t max_bytes = c_shown_document_bytes);

// Parses a runtime's JSON answer; false with the parser's message in error.
bool parse_document(const std::string &body, Json::Value &root, std::string &error);

// True for a non-empty id or name of letters, digits, '_', '.' and '-' (not
// starting with '.'), which goes into a request path unchanged.
bool is_plain_api_name(const std::string &name);
} // namespace container_engine
} // namespace libtrovi
