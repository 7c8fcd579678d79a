/*
 * Pins down the text and markdown documentation generated for a class of filter fields. The tests
 * build small class descriptions and compare the output character by character, so blanks at line
 * ends count too. The text form has a left column of 30 characters, with names padded or broken to
 * fit and descriptions wrapped beside them.
 */
#include "filter/gen_event_filter_factory.h"

#include <gtest/gtest.h>

namespace
{
using field_info = gen_event_filter_factory::filter_field_info;
using fieldclass_info = gen_event_filter_factory::filter_fieldclass_info;

const std::string INDENT(30, ' ');

// Longer text is returned as it is. The size check is needed because 30 - size is unsigned and
// would wrap to a huge padding.
std::string pad30(const std::string &text)
{
	return text + std::string(text.size() < 30 ? 30 - text.size() : 0, ' ');
}

// The hidden field stands between two listed ones, so a test sees that skipping it leaves no gap.
fieldclass_info make_class()
{
	fieldclass_info info;
	info.name = "proc";
	info.shortdesc = "Process";
	info.desc = "Fields of the process.";
	info.fields.push_back({"proc.name", "the name", "CHARBUF", {}});
	info.fields.push_back({"proc.hidden", "not listed", "CHARBUF", {"EPF_TABLE_ONLY", "X"}});
	info.fields.push_back({"proc.pid", "the id", "INT64", {"EPF_A", "EPF_B"}});
	return info;
}
} // namespace

TEST(field_documentation, text_layout)
{
	const fieldclass_info info = make_class();
	// Each wrapped word is followed by a blank, which is why descriptions end in " \n". Tags are
	// joined by commas and come before the description.
	const std::string expected = std::string(31, '-') + "\n" + pad30("Field Class:") +
	                             "proc (Process)\n" + pad30("Description:") +
	                             "Fields of the process. \n" + pad30("Event Sources:") +
	                             "a b \n\n" + pad30("proc.name") + "the name \n" +
	                             pad30("proc.pid") + "(EPF_A,EPF_B) the id \n";
	EXPECT_EQ(info.as_string(false, {"a", "b"}), expected);

	// The verbose form puts the type before the tags. With no sources given, their line is dropped
	// entirely.
	const std::string verbose = info.as_string(true, {});
	EXPECT_NE(verbose.find(pad30("proc.pid") + "(Type: INT64) (EPF_A,EPF_B) the id \n"),
	          std::string::npos)
	    << verbose;
	EXPECT_EQ(verbose.find("Event Sources:"), std::string::npos);
	EXPECT_EQ(verbose.find("proc.hidden"), std::string::npos);
}

TEST(field_documentation, bare_class_has_no_optional_lines)
{
	fieldclass_info info;
	info.name = "bare";
	// Without a short description there are no parentheses after the name, and without a
	// description no line for it.
	EXPECT_EQ(info.as_string(false, {}),
	          std::string(31, '-') + "\n" + pad30("Field Class:") + "bare\n\n");
	EXPECT_EQ(info.as_markdown({}), "## Field Class: bare\n\nName | Type | Description\n"
	                                ":----|:-----|:-----------\n");
}

TEST(field_documentation, long_names_break_the_line)
{
	struct case_t
	{
		size_t name_len;
		bool breaks;
	};
	// The limit lies between 30 and 31. A name of exactly 30 fills the column and the description
	// follows with no blank between; from 31 on the description starts on a new indented line.
	for(const case_t &c :
	    {case_t{29, false}, case_t{30, false}, case_t{31, true}, case_t{45, true}})
	{
		fieldclass_info info;
		info.name = "c";
		const std::string name(c.name_len, 'n');
		info.fields.push_back({name, "desc", "T", {}});
		const std::string text = info.as_string(false, {});
		const std::string line =
		    c.breaks ? name + "\n" + INDENT + "desc \n" : pad30(name) + "desc \n";
		EXPECT_NE(text.find(line), std::string::npos) << c.name_len << "\n" << text;
	}
}

TEST(field_documentation, descriptions_wrap_past_ninety_columns)
{
	// Nine words of nine letters and a blank fill exactly 90 columns.
	std::string desc;
	// Ten words of 10 columns each make 100, so the tenth goes to the next line behind the indent.
	for(int j = 0; j < 10; ++j)
	{
		desc += std::string(9, static_cast<char>('a' + j)) + " ";
	}
	std::ostringstream os;
	fieldclass_info::wrapstring(desc, os);
	std::string expected;
	for(int j = 0; j < 9; ++j)
	{
		expected += std::string(9, static_cast<char>('a' + j)) + " ";
	}
	expected += "\n" + INDENT + std::string(9, 'j') + " ";
	EXPECT_EQ(os.str(), expected);

	// Runs of white space count as one break between words.
	std::ostringstream spaced;
	fieldclass_info::wrapstring("  one\t two\n", spaced);
	EXPECT_EQ(spaced.str(), "one two ");
}

TEST(field_documentation, markdown_layout)
{
	const fieldclass_info info = make_class();
	// Markdown has a column for the type but leaves out the tags that the text form shows for
	// proc.pid.
	EXPECT_EQ(info.as_markdown({"src"}), "## Field Class: proc\n\nFields of the process.\n\n"
	                                     "Event Sources: src \n\n"
	                                     "Name | Type | Description\n"
	                                     ":----|:-----|:-----------\n"
	                                     "`proc.name` | CHARBUF | the name\n"
	                                     "`proc.pid` | INT64 | the id\n");
}

TEST(field_documentation, table_only_fields_are_skippable)
{
	// The tag must match whole: "EPF_TABLE" is not enough. The parentheses keep the macro from
	// splitting the braces at their commas.
	EXPECT_TRUE((field_info{"n", "d", "t", {"EPF_TABLE_ONLY"}}).is_skippable());
	EXPECT_FALSE((field_info{"n", "d", "t", {"EPF_TABLE"}}).is_skippable());
	EXPECT_FALSE((field_info{"n", "d", "t", {}}).is_skippable());
}
