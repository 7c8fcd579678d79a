// The operator's environment blacklist as a list of patterns, declared
// without the regular expression engine: the thread record's readers pass
// the list on and never match a pattern themselves.
#pragma once

#include <list>

class env_pattern;

using env_pattern_list = std::list<env_pattern>;
