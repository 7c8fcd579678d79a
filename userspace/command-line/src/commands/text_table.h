#pragma once

#include <cstddef>
#include <string>
#include <vector>

/**
 * A plain text table for console command output: a header row and data rows,
 * columns padded to their widest cell and separated by " | ", with a rule of
 * dashes under the header. Rows shorter than the header are padded with
 * empty cells.
 */
class text_table
{
public:
	using row = std::vector<std::string>;

	explicit text_table(row header);

	void add_row(row cells);

	size_t row_count() const { return m_rows.size(); }
	const row &header() const { return m_header; }
	/** The cell of a data row; empty for a column the row did not fill. */
	const std::string &cell(size_t row_index, size_t column) const;

	/** The rendered table, one line per row, each ending with a line feed. */
	std::string to_string() const;

private:
	row m_header;
	std::vector<row> m_rows;
};
