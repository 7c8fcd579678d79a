#pragma once
// Whether a configuration key names a secret, for every printout that shows
// values by key. Judged by the words of the key rather than a list of known
// keys, so that a key the agent does not read (a misspelt password key, a
// token of a plug-in's section) is hidden as well: a value wrongly hidden
// costs a reader little, a secret shown cannot be taken back.

#include <string>

namespace secret_key
{
/**
 * True for keys naming a password, token, credential, secret, key material or
 * the customer key, in any case, with "_", "-", "." or camel case between
 * words, and for near misses of those words ("pasword", "passwrod", "tokne").
 */
bool names_secret(const std::string &key);
} // namespace secret_key
