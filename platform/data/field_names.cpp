/*
 * Splits and joins field-name lists and compares names. SplitFieldNames calls ExtractFieldName
 * repeatedly, with the position as the only state carried between calls.
 */
#include "platform/data/field_names.h"

#include <algorithm>

#include "platform/classes/text_blanks.h"
#include "platform/classes/text_case.h"

namespace platform {

std::string ExtractFieldName(std::string_view fields, size_t& pos) {
    // A position past the end is clamped, since substr would throw.
    pos = std::min(pos, fields.size());
    size_t end = fields.find(';', pos);
    if (end == std::string_view::npos) end = fields.size();
    const std::string_view name = TrimBlankOrControl(fields.substr(pos, end - pos));
    // For "Last; First;" the position goes from 0 to 5, then to 12, the size, which ends the loop
    // in SplitFieldNames.
    pos = end < fields.size() ? end + 1 : end;
    return std::string(name);
}

std::vector<std::string> SplitFieldNames(std::string_view fields) {
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < fields.size()) {
        std::string name = ExtractFieldName(fields, pos);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

std::string JoinFieldNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ';';
        out += name;
    }
    return out;
}

int CompareNames(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared as unsigned, so those above 127 do not turn negative and sort before
        // the letters.
        const unsigned char x = Upper1252(static_cast<unsigned char>(a[i]));
        const unsigned char y = Upper1252(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    // When one name begins the other, the shorter sorts first: "Cust" against "CUSTNO" gives -1.
    return a.size() < b.size() ? -1 : 1;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareNames(a, b) == 0;
}

}  // namespace platform
