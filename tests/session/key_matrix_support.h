// The key matrix: for each case of key fields, types, language, uniqueness, directions and
// case, a table of random records whose index order, exact, nearest and partial Find and
// ranges are checked against a simple model of the index order. The records are written
// through one directory and read through another (the same one, or a remote directory on
// the same folder), so that the keys the reading cursor builds and sends are checked too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"

namespace quarne::test {

constexpr uint16_t English = 0x0409;
constexpr uint16_t German = 0x0407;

struct TKeyCase {
    const char* Name;
    uint8_t Type1;
    uint8_t Type2;  // 0: one key field
    uint16_t Language;
    bool Unique;
    bool IndexDescending;
    bool Descending1;
    bool Descending2;
    bool CaseInsensitive;
};

void PrintTo(const TKeyCase& c, std::ostream* os);


// Every case of the matrix.
const std::vector<TKeyCase>& KeyCases();

// Creates table on writeDirectory for case c, fills it with random records there and checks
// the index order, Find and ranges through a cursor of readDirectory (gtest failures).
void CheckKeyCase(const TKeyCase& c, TDataDirectory& writeDirectory, TDataDirectory& readDirectory,
                  const std::string& table);

}  // namespace quarne::test
