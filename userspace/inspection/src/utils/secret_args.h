// Command-line arguments as a log line may show them: a program's arguments
// carry passwords and tokens as often as its environment does.
#pragma once

#include <string>
#include <vector>

namespace libtrovi
{
// Whether an argument or option name names a secret: it holds, in any case,
// password, passwd, secret, token, key, credential or auth.
bool is_secret_name(const std::string &name);

// The arguments with every value that follows a secret-like name masked as
// "***", in both forms: "name=value" keeps "name=", and the argument after an
// option "-name" or "--name" is replaced whole. Nothing else changes; the
// list keeps its length.
std::vector<std::string> masked_args(const std::vector<std::string> &args);
} // namespace libtrovi
