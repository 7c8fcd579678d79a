#include "commands/text_table.h"

#include <algorithm>
#include <utility>

namespace
{

const std::string s_empty_cell;

// line cut into pieces of at most width, at the last blank that fits.
void wrap(const std::string &line, size_t width, std::vector<std::string> &out)
{
	std::string rest = line;
	while(rest.size() > width)
	{
		size_t cut = rest.rfind(' ', width);
		size_t next = cut + 1;
		if(cut == std::string::npos || cut == 0)
		{
			cut = width;
			next = width;
		}
		out.push_back(rest.substr(0, cut));
		rest = rest.substr(next);
	}
	out.push_back(rest);
}

} // namespace

text_table::text_table(row header) : m_header(std::move(header)) {}

void text_table::add_row(row cells)
{
	m_rows.push_back(std::move(cells));
}

void text_table::set_column_width(size_t column, size_t width)
{
	m_fixed_widths[column] = std::max<size_t>(width, 1);
}

const std::string &text_table::cell(size_t row_index, size_t column) const
{
	const row &cells = m_rows.at(row_index);
	return column < cells.size() ? cells[column] : s_empty_cell;
}

text_table::cell_lines text_table::lines_of(const std::string &cell, size_t column) const
{
	cell_lines lines;
	const auto fixed = m_fixed_widths.find(column);
	size_t start = 0;
	while(true)
	{
		const size_t end = cell.find('\n', start);
		const std::string line =
		    cell.substr(start, end == std::string::npos ? std::string::npos : end - start);
		if(fixed != m_fixed_widths.end())
		{
			wrap(line, fixed->second, lines);
		}
		else
		{
			lines.push_back(line);
		}
		// A cell ending in a line feed (a rendered table) has no empty last line.
		if(end == std::string::npos || end + 1 == cell.size())
		{
			return lines;
		}
		start = end + 1;
	}
}

void text_table::append_row(std::string &out, const row &cells,
                            const std::vector<size_t> &widths) const
{
	std::vector<cell_lines> lines(widths.size());
	size_t height = 1;
	for(size_t column = 0; column < widths.size(); ++column)
	{
		lines[column] =
		    lines_of(column < cells.size() ? cells[column] : s_empty_cell, column);
		height = std::max(height, lines[column].size());
	}
	for(size_t index = 0; index < height; ++index)
	{
		std::string line;
		for(size_t column = 0; column < widths.size(); ++column)
		{
			const std::string &text =
			    index < lines[column].size() ? lines[column][index] : s_empty_cell;
			if(m_frameless)
			{
				line += ' ';
			}
			else if(column > 0)
			{
				line += " | ";
			}
			line += text;
			// Padding after the last column carries no information.
			if(column + 1 < widths.size())
			{
				line.append(widths[column] - text.size(), ' ');
				if(m_frameless)
				{
					line += ' ';
				}
			}
		}
		if(m_frameless)
		{
			line.erase(line.find_last_not_of(' ') + 1);
		}
		out += line;
		out += '\n';
	}
}

std::string text_table::to_string() const
{
	size_t columns = m_header.size();
	for(const auto &cells : m_rows)
	{
		columns = std::max(columns, cells.size());
	}
	std::vector<size_t> widths(columns, 0);
	auto widen = [this, &widths](const row &cells)
	{
		for(size_t column = 0; column < cells.size(); ++column)
		{
			for(const std::string &line : lines_of(cells[column], column))
			{
				widths[column] = std::max(widths[column], line.size());
			}
		}
	};
	widen(m_header);
	for(const auto &cells : m_rows)
	{
		widen(cells);
	}

	std::string out;
	if(!m_frameless || !m_header.empty())
	{
		append_row(out, m_header, widths);
	}
	if(!m_frameless)
	{
		size_t rule = 0;
		for(size_t width : widths)
		{
			rule += width;
		}
		rule += columns > 1 ? 3 * (columns - 1) : 0;
		out.append(rule, '-');
		out += '\n';
	}
	for(const auto &cells : m_rows)
	{
		append_row(out, cells, widths);
	}
	return out;
}
