// Field names that carry a label key after a dot ("<family>.label.<key>"):
// finding which label field a name asks for and reading its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct trovi_label_field
{
	const char *name;
	int32_t id;
};

// The field among fields that name begins with, leaving out its plural
// ("<field>s", the all-labels field); nullptr when none.
const trovi_label_field *find_label_field(const std::string &name, const trovi_label_field *fields,
                                          size_t nfields);

// Reads the label key after field_name in name into *key; the index just
// past it. Throws when no '.' follows the field name.
int32_t read_label_key(const std::string &field_name, const std::string &name, std::string *key);
