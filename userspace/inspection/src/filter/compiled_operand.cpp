/*
 * Classifies a filter check's operator, field type and first value into one comparison shape, so
 * that the header's inline text_passes and number_passes can run without that dispatch. choose
 * must run before them; it stores either the text pointer or the parsed number, and combinations
 * it has no shape for stay generic.
 */
#include "filter/compiled_operand.h"

bool compiled_operand::compares_values_one_by_one(zek_param_type type)
{
	switch(type)
	{
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_SOCKTUPLE:
	case ZEK_PT_FDLIST:
	case ZEK_PT_FSPATH:
	case ZEK_PT_SIGSET:
	case ZEK_PT_IPV4NET:
	case ZEK_PT_IPV6NET:
	case ZEK_PT_IPNET:
	case ZEK_PT_FSRELPATH:
		return true;
	default:
		return false;
	}
}

namespace
{
bool is_text_type(zek_param_type type)
{
	return type == ZEK_PT_CHARBUF || type == ZEK_PT_FSPATH || type == ZEK_PT_FSRELPATH;
}

bool is_ordering(cmpop op)
{
	return op >= CO_EQ && op <= CO_GE;
}
} // namespace

void compiled_operand::choose(cmpop op, zek_param_type type, const uint8_t *first)
{
	// The early returns below leave generic in place, so a second choose can't keep the old shape.
	m_shape = shape::generic;
	m_op = op;
	if(op == CO_EXISTS)
	{
		m_shape = shape::exists;
		return;
	}
	if(op == CO_IN || op == CO_INTERSECTS || op == CO_PMATCH)
	{
		if(!compares_values_one_by_one(type))
		{
			m_shape = op == CO_PMATCH ? shape::path_prefix : shape::value_set;
		}
		return;
	}
	if(first == nullptr)
	{
		return;
	}
	if(is_text_type(type))
	{
		// Only the pointer is kept, so the value bytes must stay alive while a text shape is in
		// use.
		m_text = reinterpret_cast<const char *>(first);
		m_text_len = strlen(m_text);
		switch(op)
		{
		case CO_EQ:
			m_shape = shape::text_eq;
			break;
		case CO_NE:
			m_shape = shape::text_ne;
			break;
		case CO_CONTAINS:
			m_shape = shape::text_contains;
			break;
		case CO_STARTSWITH:
			m_shape = shape::text_startswith;
			break;
		default:
			break;
		}
		return;
	}
	if(!is_ordering(op))
	{
		return;
	}
	if(flt_is_unsigned_type(type))
	{
		m_width = flt_unsigned_width(type);
		m_unsigned = flt_read_unsigned_width(m_width, first);
		m_shape = shape::unsigned_number;
	}
	else if(flt_is_signed_type(type))
	{
		m_width = flt_signed_width(type);
		m_signed = flt_read_signed_width(m_width, first);
		m_shape = shape::signed_number;
	}
}
