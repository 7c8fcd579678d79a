// The program representatives of one flush: one thread per program hash,
// and per container id the representatives of that container's programs.
#pragma once

#include "threads/trovi_threadinfo.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class thread_analyzer_info;

using progtable_t = std::unordered_set<thread_analyzer_info *, trovi_threadinfo::hasher,
                                       trovi_threadinfo::comparer>;
using progtable_by_container_t =
    std::unordered_map<std::string, std::vector<thread_analyzer_info *>>;
