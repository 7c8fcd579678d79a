#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

/**
 * A plain text table for console command output: a header row and data rows,
 * columns padded to their widest cell and separated by " | ", with a rule of
 * dashes under the header. Rows shorter than the header are padded with
 * empty cells. A cell may hold several lines (another table, say): its row
 * is as tall as its tallest cell. A column of fixed width wraps longer
 * lines at a blank, or within a word that does not fit. Frameless, the
 * table has no rule and no separators, every cell has a blank on each side,
 * and an empty header is left out.
 */
class text_table
{
public:
	using row = std::vector<std::string>;

	explicit text_table(row header);

	void add_row(row cells);
	void set_frameless(bool frameless) { m_frameless = frameless; }
	/** Lines of the column's cells wrap at width (at least 1). */
	void set_column_width(size_t column, size_t width);

	size_t row_count() const { return m_rows.size(); }
	const row &header() const { return m_header; }
	/** The cell of a data row; empty for a column the row did not fill. */
	const std::string &cell(size_t row_index, size_t column) const;

	/** The rendered table, one line per row, each ending with a line feed. */
	std::string to_string() const;

private:
	using cell_lines = std::vector<std::string>;

	cell_lines lines_of(const std::string &cell, size_t column) const;
	void append_row(std::string &out, const row &cells,
	                const std::vector<size_t> &widths) const;

	row m_header;
	std::vector<row> m_rows;
	bool m_frameless = false;
	std::map<size_t, size_t> m_fixed_widths;
};
