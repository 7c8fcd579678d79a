#include "commands/text_table.h"

#include <algorithm>
#include <utility>

namespace
{

const std::string s_empty_cell;

void append_row(std::string &out, const text_table::row &cells, const std::vector<size_t> &widths)
{
	std::string line;
	for(size_t column = 0; column < widths.size(); ++column)
	{
		const std::string &cell = column < cells.size() ? cells[column] : s_empty_cell;
		if(column > 0)
		{
			line += " | ";
		}
		line += cell;
		// Padding after the last column carries no information.
		if(column + 1 < widths.size())
		{
			line.append(widths[column] - cell.size(), ' ');
		}
	}
	out += line;
	out += '\n';
}

} // namespace

text_table::text_table(row header) : m_header(std::move(header)) {}

void text_table::add_row(row cells)
{
	m_rows.push_back(std::move(cells));
}

const std::string &text_table::cell(size_t row_index, size_t column) const
{
	const row &cells = m_rows.at(row_index);
	return column < cells.size() ? cells[column] : s_empty_cell;
}

std::string text_table::to_string() const
{
	size_t columns = m_header.size();
	for(const auto &cells : m_rows)
	{
		columns = std::max(columns, cells.size());
	}
	std::vector<size_t> widths(columns, 0);
	auto widen = [&widths](const row &cells)
	{
		for(size_t column = 0; column < cells.size(); ++column)
		{
			widths[column] = std::max(widths[column], cells[column].size());
		}
	};
	widen(m_header);
	for(const auto &cells : m_rows)
	{
		widen(cells);
	}

	std::string out;
	append_row(out, m_header, widths);
	size_t rule = 0;
	for(size_t width : widths)
	{
		rule += width;
	}
	rule += columns > 1 ? 3 * (columns - 1) : 0;
	out.append(rule, '-');
	out += '\n';
	for(const auto &cells : m_rows)
	{
		append_row(out, cells, widths);
	}
	return out;
}
