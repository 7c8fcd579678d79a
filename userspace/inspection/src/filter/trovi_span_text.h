// Text views of span records shared by the span field families: tags and
// arguments are kept as parallel lists of pointers and lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trovi_span_text
{
// Marks an argument looked up by name instead of by index.
constexpr int32_t ARG_BY_NAME = -1000000;

// Item index of the first n items (a negative index counts from the end, -1
// the last); false when out of range.
bool pick(const std::vector<char *> &items, const std::vector<uint32_t> &lens, uint32_t n,
          int64_t index, std::string *out);
// The first n items separated by sep; empty text for none.
void join(const std::vector<char *> &items, const std::vector<uint32_t> &lens, uint32_t n, char sep,
          std::string *out);
// The first n name/value pairs as name, kv, value, separated by ','.
void join_pairs(const std::vector<char *> &names, const std::vector<uint32_t> &namelens,
                const std::vector<char *> &vals, const std::vector<uint32_t> &vallens, uint32_t n,
                char kv, std::string *out);
// One argument value: the first named name when index is ARG_BY_NAME,
// otherwise by index as pick does.
bool argument(const std::vector<char *> &names, const std::vector<uint32_t> &namelens,
              const std::vector<char *> &vals, const std::vector<uint32_t> &vallens, uint32_t n,
              int64_t index, const std::string &name, std::string *out);
} // namespace trovi_span_text
