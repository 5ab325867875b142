// Number formats of the benchmark's table, independent of the C locale: times to three
// significant figures, counts with thousands separators, and text padded into columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarne::bench {

// 1234567 -> "1,234,567".
std::string GroupThousands(int64_t value);
// Rounded to `digits` significant figures: 0.012345 -> "0.0123", 812.49 -> "812",
// 12345 -> "12300".
std::string FormatSignificant(double value, int digits = 3);

// A plain text table: the first row is the heading; the first and last columns are
// left-aligned, the others (figures) right-aligned.
class TTextTable {
public:
    void AddRow(std::vector<std::string> cells) { Rows.push_back(std::move(cells)); }
    std::string Render() const;

private:
    std::vector<std::vector<std::string>> Rows;
};

}  // namespace quarne::bench
