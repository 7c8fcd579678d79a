// A Docker Engine API answer read as a document, and what of it may reach a
// request path: a name taken from one document must not reshape the path of
// the next request. What may reach a log line: utils/runtime_document_text.h.
#pragma once

#include "utils/runtime_document_text.h"

#include <string>

namespace Json
{
class Value;
}

namespace libtrovi
{
namespace container_engine
{
// Parses a runtime's JSON answer; false with the parser's message in error.
bool parse_document(const std::string &body, Json::Value &root, std::string &error);

// True for a non-empty id or name of letters, digits, '_', '.' and '-' (not
// starting with '.'), which goes into a request path unchanged.
bool is_plain_api_name(const std::string &name);
} // namespace container_engine
} // namespace libtrovi
