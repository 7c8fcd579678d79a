#include "filter/trovi_label_field_name.h"

#include "trovi_exception.h"

#include <cctype>

namespace
{
bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_key_char(char c)
{
	return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
	       c == '/';
}
} // namespace

const trovi_label_field *find_label_field(const std::string &name, const trovi_label_field *fields,
                                          size_t nfields)
{
	for(size_t i = 0; i < nfields; ++i)
	{
		const std::string field(fields[i].name);
		if(starts_with(name, field) && !starts_with(name, field + "s"))
		{
			return &fields[i];
		}
	}
	return nullptr;
}

int32_t read_label_key(const std::string &field_name, const std::string &name, std::string *key)
{
	size_t pos = field_name.size();
	if(pos >= name.size() || name[pos] != '.')
	{
		throw trovi_exception("filter syntax error: " + name);
	}
	++pos;
	const size_t start = pos;
	while(pos < name.size() && is_key_char(name[pos]))
	{
		++pos;
	}
	*key = name.substr(start, pos - start);
	return static_cast<int32_t>(pos);
}
