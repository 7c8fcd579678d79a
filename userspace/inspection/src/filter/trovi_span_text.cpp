#include "filter/trovi_span_text.h"

#include <algorithm>

namespace
{
uint32_t usable(const std::vector<char *> &items, const std::vector<uint32_t> &lens, uint32_t n)
{
	return static_cast<uint32_t>(std::min<size_t>(n, std::min(items.size(), lens.size())));
}
} // namespace

namespace trovi_span_text
{
bool pick(const std::vector<char *> &items, const std::vector<uint32_t> &lens, uint32_t n,
          int64_t index, std::string *out)
{
	const int64_t count = usable(items, lens, n);
	if(index < 0)
	{
		index += count;
	}
	if(index < 0 || index >= count)
	{
		return false;
	}
	out->assign(items[index], lens[index]);
	return true;
}

void join(const std::vector<char *> &items, const std::vector<uint32_t> &lens, uint32_t n, char sep,
          std::string *out)
{
	out->clear();
	const uint32_t count = usable(items, lens, n);
	for(uint32_t i = 0; i < count; ++i)
	{
		if(i != 0)
		{
			out->push_back(sep);
		}
		out->append(items[i], lens[i]);
	}
}

void join_pairs(const std::vector<char *> &names, const std::vector<uint32_t> &namelens,
                const std::vector<char *> &vals, const std::vector<uint32_t> &vallens, uint32_t n,
                char kv, std::string *out)
{
	out->clear();
	const uint32_t count = std::min(usable(names, namelens, n), usable(vals, vallens, n));
	for(uint32_t i = 0; i < count; ++i)
	{
		if(i != 0)
		{
			out->push_back(',');
		}
		out->append(names[i], namelens[i]).push_back(kv);
		out->append(vals[i], vallens[i]);
	}
}

bool argument(const std::vector<char *> &names, const std::vector<uint32_t> &namelens,
              const std::vector<char *> &vals, const std::vector<uint32_t> &vallens, uint32_t n,
              int64_t index, const std::string &name, std::string *out)
{
	if(index != ARG_BY_NAME)
	{
		return pick(vals, vallens, n, index, out);
	}
	const uint32_t count = std::min(usable(names, namelens, n), usable(vals, vallens, n));
	for(uint32_t i = 0; i < count; ++i)
	{
		if(name.compare(0, std::string::npos, names[i], namelens[i]) == 0)
		{
			out->assign(vals[i], vallens[i]);
			return true;
		}
	}
	return false;
}
} // namespace trovi_span_text
