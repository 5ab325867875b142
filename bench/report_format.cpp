// Number formats and the text table of the benchmark's report.
#include "bench/report_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quarne::bench {

// Turns numbers into short readable text and lays out rows of such cells as an aligned table. The
// two number functions are independent of each other and of the table, which takes finished
// strings, treats its first row as the header and measures all rows before writing any.
std::string GroupThousands(int64_t value) {
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude no
    // int64_t can hold.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits;
    int group = 0;
    do {
        // Digits are built backwards, so 1234567 becomes "765,432,1" before the reversal; a comma
        // is added only when another digit follows.
        if (group == 3) {
            digits.push_back(',');
            group = 0;
        }
        digits.push_back(static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
        ++group;
    } while (magnitude != 0);
    if (negative) digits.push_back('-');
    return {digits.rbegin(), digits.rend()};
}

std::string FormatSignificant(double value, int digits) {
    if (!std::isfinite(value)) return "?";
    if (value == 0.0) return "0";
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // With 3 digits, 0.01234 has exponent -2 and gets 4 decimals, "0.0123"; 1234.5 gets -1, so it
    // is rounded to tens and prints "1230".
    int decimals = digits - 1 - exponent;
    if (decimals < 0) {
        // Round away the digits beyond the significant ones; they print as zeros.
        const double unit = std::pow(10.0, -decimals);
        value = std::round(value / unit) * unit;
        decimals = 0;
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return {buffer, result.ptr};
}

std::string TTextTable::Render() const {
    std::vector<size_t> widths;
    for (const auto& row : Rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (size_t r = 0; r < Rows.size(); ++r) {
        std::string line;
        for (size_t i = 0; i < Rows[r].size(); ++i) {
            const std::string& cell = Rows[r][i];
            const std::string pad(widths[i] - cell.size(), ' ');
            if (i > 0) line += "  ";
            // The first and last columns are aligned left, those between right.
            const bool left = i == 0 || i + 1 == Rows[r].size();
            line += left ? cell + pad : pad + cell;
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out += line + "\n";
        if (r == 0) {
            size_t total = 0;
            for (size_t w : widths)
                total += w;
            // Widths 5, 3 and 4 give 12 plus two gaps of 2, a rule of 16.
            out += std::string(total + 2 * (widths.size() - 1), '-') + "\n";
        }
    }
    return out;
}

}  // namespace quarne::bench
