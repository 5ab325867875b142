// Field-name lists as the framework writes them: names separated by ";" ("Last;First"), as
// in index definitions, IndexFieldNames, MasterFields and the field list of Locate and Lookup.
// Blanks (and other control bytes) around each name are trimmed and empty parts are skipped,
// so "Last; First;" names two fields. Names compare without regard to case, byte for byte
// through the Windows-1252 upper-case map, as every name of the framework does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The next name of fields from pos on, trimmed; pos moves past the name and its ";". An
// empty part gives an empty name; at the end of the list pos equals fields.size().
std::string ExtractFieldName(std::string_view fields, size_t& pos);

// Every non-empty name of the list, in order.
std::vector<std::string> SplitFieldNames(std::string_view fields);

// The names joined by ";".
std::string JoinFieldNames(const std::vector<std::string>& names);

// Name comparison of the framework: without regard to case (Windows-1252, no language).
bool SameName(std::string_view a, std::string_view b);
// Negative, zero or positive, without regard to case.
int CompareNames(std::string_view a, std::string_view b);

}  // namespace platform
