// One fuzz input through the filter language: the quoted-string decoder,
// the parser (whole and partial) and the compiler over a family with a
// field of every kind of value. Shared by the libFuzzer target and the
// test that replays the seeds, so both drive the same path. Any failure
// other than a trovi_exception, or a tree that does not parse back the
// same, aborts.
#pragma once

#include "filter/filter_parser.h"
#include "filter/gen_event_filter_factory.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_compiler.h"
#include "trovi_exception.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace filter_fuzz
{
// clang-format off
inline const filtercheck_field_info s_fields[] = {
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.name", "", ""},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.name", "", ""},
    {ZEK_PT_FSPATH, EPF_NONE, ZEK_PF_NA, "fd.directory", "", ""},
    {ZEK_PT_BYTEBUF, EPF_NONE, ZEK_PF_NA, "evt.buffer", "", ""},
    {ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.port", "", ""},
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "evt.num", "", ""},
    {ZEK_PT_INT8, EPF_NONE, ZEK_PF_DEC, "evt.int8", "", ""},
    {ZEK_PT_INT32, EPF_NONE, ZEK_PF_HEX, "evt.hex32", "", ""},
    {ZEK_PT_UINT32, EPF_NONE, ZEK_PF_DEC, "user.uid32", "", ""},
    {ZEK_PT_ERRNO, EPF_NONE, ZEK_PF_DEC, "evt.res", "", ""},
    {ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.failed", "", ""},
    {ZEK_PT_IPV4ADDR, EPF_NONE, ZEK_PF_NA, "fd.sip", "", ""},
    {ZEK_PT_IPV4NET, EPF_NONE, ZEK_PF_NA, "fd.snet", "", ""},
    {ZEK_PT_IPV6ADDR, EPF_NONE, ZEK_PF_NA, "fd.ip6", "", ""},
    {ZEK_PT_IPV6NET, EPF_NONE, ZEK_PF_NA, "fd.net6", "", ""},
    {ZEK_PT_IPADDR, EPF_NONE, ZEK_PF_NA, "fd.ip", "", ""},
    {ZEK_PT_IPNET, EPF_NONE, ZEK_PF_NA, "fd.net", "", ""},
    {ZEK_PT_CHARBUF, EPF_IS_LIST, ZEK_PF_NA, "proc.args", "", ""},
    {ZEK_PT_CHARBUF, EPF_FILTER_ONLY | EPF_ARG_ALLOWED, ZEK_PF_NA, "proc.aname", "", ""},
    {ZEK_PT_PID, EPF_NONE, ZEK_PF_ID, "proc.pid", "", ""},
    {ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_NA, "thread.cpu", "", ""},
};
// clang-format on

// Extracts nothing: only compiling is fuzzed, never evaluation.
class fuzz_check : public trovi_filter_check
{
public:
	fuzz_check()
	{
		m_info.m_name = "fuzz";
		m_info.m_fields = s_fields;
		m_info.m_nfields = static_cast<int32_t>(sizeof(s_fields) / sizeof(s_fields[0]));
	}
	trovi_filter_check *allocate_new() override { return new fuzz_check(); }
};

// Accepts any name that begins with a field of the family, arguments too.
class fuzz_factory : public gen_event_filter_factory
{
public:
	gen_event_filter *new_filter() override { return new trovi_filter(nullptr); }
	gen_event_filter_check *new_filtercheck(const char *name) override
	{
		return m_prototype.parse_field_name(name, false, true) < 0
		           ? nullptr
		           : m_prototype.allocate_new();
	}
	std::list<filter_fieldclass_info> get_fields() override { return {}; }

private:
	fuzz_check m_prototype;
};

inline void escape(const std::string &text)
{
	try
	{
		if(libtrovi::filter::parser::escape_str(text).size() > text.size())
		{
			abort();
		}
	}
	catch(const trovi_exception &)
	{
	}
}

inline std::unique_ptr<libtrovi::filter::ast::expr> parse(const std::string &text, bool partial)
{
	libtrovi::filter::parser parser(text);
	parser.set_parse_partial(partial);
	try
	{
		std::unique_ptr<libtrovi::filter::ast::expr> tree(parser.parse());
		if(parser.get_pos().idx > text.size())
		{
			abort();
		}
		return tree;
	}
	catch(const trovi_exception &)
	{
		return nullptr;
	}
}

inline void compile(const std::shared_ptr<gen_event_filter_factory> &factory,
                    libtrovi::filter::ast::expr *tree)
{
	try
	{
		trovi_filter_compiler compiler(factory, tree);
		std::unique_ptr<trovi_filter> filter(compiler.compile());
	}
	catch(const trovi_exception &)
	{
	}
}

// Drives one input; returns whether it parsed as a whole filter.
inline bool run_one(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	escape(text);
	parse(text, true);
	std::unique_ptr<libtrovi::filter::ast::expr> tree = parse(text, false);
	if(tree == nullptr)
	{
		return false;
	}
	// The same text gives the same tree.
	std::unique_ptr<libtrovi::filter::ast::expr> again = parse(text, false);
	if(again == nullptr || !tree->is_equal(again.get()))
	{
		abort();
	}
	compile(std::make_shared<fuzz_factory>(), tree.get());
	return true;
}
} // namespace filter_fuzz
