// The filter tests' table and cases, shared by the filter tests of the session layer and
// the ones that run on a local directory and through the server: the table of players (its
// fields, indexes and rows, with NULLs and two deleted records), the table of filter texts
// with the optimiser's expected ratings, and the reads and writes the cases repeat.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/expr/filter.h"
#include "engine/storage/field_types.h"
#include "tests/session/editing_test_support.h"

namespace quarne::test::editing::filter_rows {

// ID auto-increment (primary), NAME string 20 (case-sensitive and case-insensitive
// indexes), SCORE integer (descending index), PRICE float (index descending in its field),
// TEAM string 10 (only the full-text index).
constexpr int FId = 1;
constexpr int FName = 2;
constexpr int FScore = 3;
constexpr int FPrice = 4;
constexpr int FTeam = 5;

inline TTableLayout FilterTableLayout(uint16_t language = 0) {
    TTableLayout layout;
    layout.Info.LanguageId = language;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 20);
    layout.AddField("SCORE", FieldType::Integer);
    layout.AddField("PRICE", FieldType::Float);
    layout.AddField("TEAM", FieldType::String, 10);
    layout.SetPrimary({FId});
    layout.AddIndex("ByName", {FName});
    layout.AddIndex("ByNameCI", {FName}, false, false, true);
    layout.AddIndex("ByScore", {FScore}, false, true);
    // Descending in its first field only.
    const int byPrice = layout.AddIndex("ByPrice", {FPrice});
    layout.Indexes[static_cast<size_t>(byPrice)].FieldDescending[0] = 1;
    layout.Indexes[FullTextIndexSlot].FieldNumbers[0] = FTeam;
    return layout;
}

struct TRow {
    const char* Name;  // nullptr: NULL
    int Score;         // -1: NULL
    double Price;      // < 0: NULL
    const char* Team;
};

inline const TRow Rows[] = {
    {"Bob", 10, 1.5, "Red"},     {"alice", 3, 2.0, "Blue"},  {nullptr, 10, -1, "Red"},
    {"Carl", -1, 0.5, nullptr},  {"bob", 15, 1.5, "Green"},  {"Dora", 20, 9.75, "Red"},
    {"Bobby", 5, -1, "Blue"},    {"Eve", 10, 3.0, nullptr},  {"Mia", -1, 4.5, "Red"},
    {"Zed", 99, 0.0, "Blue"},    {"Mark", 2, 1.0, "Green"},  {"M", 12, 2.5, "Red"},
    {nullptr, -1, -1, nullptr},  {"Anna", 7, 7.0, "Blue"},   {"Bob", 1, 1.5, "Red"},
    {"Yvonne", 30, 6.0, "Red"},  {"Ned", 10, 2.0, "Blue"},   {"Olga", 4, 8.0, "Green"},
};

inline void Fill(TDataCursor& c, std::vector<uint8_t>& buffer, const TRow& row) {
    if (row.Name != nullptr) SetString(c, buffer, FName, row.Name);
    if (row.Score >= 0) SetInteger(c, buffer, FScore, row.Score);
    if (row.Price >= 0) c.SetFieldData(FPrice, buffer.data(), false, false, &row.Price);
    if (row.Team != nullptr) SetString(c, buffer, FTeam, row.Team);
}

// The new record's identity.
inline int32_t Append(TDataCursor& c, const TRow& row) {
    auto buffer = NewBuffer(c);
    c.InitRecord(buffer.data());
    Fill(c, buffer, row);
    c.AppendRecord(buffer.data(), true);
    return TDataCursor::GetRecordAutoInc(buffer.data());
}

// Onto the record with the identity (primary index), its buffer.
inline std::vector<uint8_t> Find(TDataCursor& c, int32_t id) {
    c.SwitchIndex(PrimaryIndexSlot);
    auto buffer = NewBuffer(c);
    TDataCursor::SetRecordAutoInc(buffer.data(), id);
    EXPECT_TRUE(c.Find(false, buffer.data(), 1, false, 0, buffer.data())) << id;
    return buffer;
}

inline void Delete(TDataCursor& c, int32_t id) {
    const uint8_t slot = c.GetIndexSlotNumber();
    auto buffer = Find(c, id);
    c.DeleteRecord(buffer.data(), true);
    c.SwitchIndex(slot);
}

inline void SetScore(TDataCursor& c, int32_t id, int score) {
    const uint8_t slot = c.GetIndexSlotNumber();
    auto buffer = Find(c, id);
    SetInteger(c, buffer, FScore, score);
    c.ModifyRecord(buffer.data(), true, true);
    c.SwitchIndex(slot);
}

// The table of players on directory, with Rows and then more; the identities 4 and 9
// deleted; a cursor on it.
inline std::unique_ptr<TDataCursor> MakeFilterTable(TDataDirectory& directory,
                                                    const std::string& name, uint16_t language,
                                                    const std::vector<TRow>& more = {}) {
    CreateTable(directory, name, FilterTableLayout(language));
    auto cursor = std::make_unique<TDataCursor>(&directory);
    cursor->SetTableName(name);
    cursor->Open();
    for (const TRow& row : Rows)
        Append(*cursor, row);
    for (const TRow& row : more)
        Append(*cursor, row);
    // Deleted records among the live ones: the identities 4 and 9.
    for (int32_t id : {4, 9})
        Delete(*cursor, id);
    return cursor;
}

// The identities of the view in the cursor's order; the count must agree.
inline std::vector<int32_t> Ids(TDataCursor& c) {
    std::vector<int32_t> ids;
    auto buffer = NewBuffer(c);
    c.SetToBegin();
    while (c.GetNextRecord(buffer.data()) == 0)
        ids.push_back(TDataCursor::GetRecordAutoInc(buffer.data()));
    EXPECT_EQ(c.GetRecordCount(), static_cast<int32_t>(ids.size()));
    return ids;
}

inline std::vector<int32_t> Sorted(std::vector<int32_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A filter of the text with estimates and key counts, as the dataset's filter text has
// them, activated.
inline TFilter* AddText(TDataCursor& c, const std::string& text, bool caseInsensitive = false) {
    TDataCursor::TFilterRequest request;
    request.Text = text;
    request.Estimate = true;
    request.UseKeyCounts = true;
    request.CaseInsensitive = caseInsensitive;
    TFilter* filter = c.AddFilter(request);
    c.ActivateFilter(filter);
    return filter;
}

struct TFilterCase {
    const char* Text;
    bool CaseInsensitive;
    // The optimiser answers it wholly from an index (level 2), partly (1), or not at all
    // (0); -1 leaves it open.
    int Level;
};

inline const TFilterCase FilterCases[] = {
    {"SCORE = 10", false, 2},
    {"SCORE <> 10", false, 2},
    {"SCORE > 10", false, 2},
    {"SCORE >= 10", false, 2},
    {"SCORE < 10", false, 2},
    {"SCORE <= 10", false, 2},
    {"10 < SCORE", false, 2},
    // Constants beyond the column's 32 bits: compared by value, never cut to 32 bits.
    {"SCORE < 5000000000", false, -1},
    {"SCORE <> 4294967306", false, -1},
    {"-5000000000 < SCORE", false, -1},
    {"SCORE IS NULL", false, 2},
    {"SCORE IS NOT NULL", false, 2},
    {"SCORE = NULL", false, 2},
    {"SCORE <> NULL", false, 2},
    {"SCORE > NULL", false, 0},
    {"SCORE BETWEEN 5 AND 15", false, 2},
    {"SCORE NOT BETWEEN 5 AND 15", false, 2},
    {"SCORE IN (3, 10, 99)", false, 2},
    {"SCORE NOT IN (3, 10)", false, 2},
    {"SCORE IN (3, SCORE + 1)", false, 0},
    {"SCORE = 2.5", false, 0},
    {"SCORE > 2.5", false, 0},
    {"SCORE = 10.0", false, 2},
    {"NOT (SCORE > 10)", false, 2},
    {"-SCORE < -10", false, 0},
    {"ID > 12", false, 2},
    {"ID <= 5", false, 2},
    {"PRICE > 1.5", false, 2},
    {"PRICE <= 1.5", false, 2},
    {"PRICE = 2", false, 2},
    {"PRICE IS NULL", false, 2},
    {"NAME = 'Bob'", false, 2},
    {"NAME <> 'Bob'", false, 2},
    {"NAME > 'M'", false, 2},
    {"NAME >= 'M'", false, 2},
    {"NAME < 'M'", false, 2},
    {"NAME <= 'M'", false, 2},
    {"NAME IS NULL", false, 2},
    {"NAME IS NOT NULL", false, 2},
    {"NAME = 'Bob*'", false, 2},
    {"NAME = 'bob'", true, 2},
    {"NAME <> 'BOB'", true, 2},
    {"UPPER(NAME) = 'BOB'", false, 2},
    {"UPPER(NAME) = 'bob'", false, 0},
    {"UPPER(NAME) > 'C'", false, 2},
    {"NAME = 'Eva'", false, 2},
    {"NAME < 'F'", false, 2},
    {"NAME BETWEEN 'E' AND 'F'", false, 2},
    {"NAME = 'eva'", true, 2},
    {"UPPER(NAME) = 'EVE'", false, 2},
    {"NAME = 'a name far longer than twenty'", false, 0},
    {"NAME LIKE 'B%'", false, -1},
    {"TEAM = 'Red'", false, 0},
    {"SCORE > 5 AND NAME < 'M'", false, 2},
    {"SCORE > 5 AND TEAM = 'Red'", false, 1},
    {"TEAM = 'Red' AND SCORE > 5", false, 1},
    {"SCORE > 5 OR NAME = 'Bob'", false, 2},
    {"SCORE > 5 OR TEAM = 'Red'", false, 0},
    {"NOT (SCORE > 5 AND TEAM = 'Red')", false, 1},
    {"(SCORE < 5 OR SCORE > 15) AND NOT (NAME = 'Bob')", false, 2},
    {"TEXTSEARCH('Red' IN TEAM)", false, 2},
    {"TEXTSEARCH('red' IN TEAM) = FALSE", false, 2},
    {"TEXTSEARCH('Gr*' IN TEAM) <> TRUE", false, 2},
    {"TEXTSEARCH('the' IN TEAM)", false, 2},
    {"NOT TEXTSEARCH('Blue' IN TEAM) AND SCORE > 3", false, 2},
    {"TEXTSEARCH('Blue' IN NAME)", false, 0},
    {"PRICE = NULL", false, -1},
    {"PRICE >= NULL", false, -1},
    {"ID >= 3 AND ID <= 12", false, -1},
    {"SCORE < 5 OR PRICE > 6", false, -1},
    {"SCORE > 5 AND (PRICE < 2 OR ID = 3)", false, -1},
    {"1.5 >= PRICE AND 10 <> SCORE", false, -1},
    // Two bounds on one index under AND, walked as one run of keys: strict and not, empty,
    // most of the table, both on one side, NULLs at either end, a descending index, and
    // pairs that two indexes (or none) answer.
    {"ID > 3 AND ID < 12", false, 2},
    {"ID < 12 AND ID >= 5", false, 2},
    {"ID >= 3 AND ID <= 16", false, -1},
    {"ID > 12 AND ID < 5", false, -1},
    {"ID >= 12 AND ID < 12", false, -1},
    {"ID >= 12 AND ID <= 12", false, -1},
    {"SCORE > 5 AND SCORE >= 10", false, 2},
    {"SCORE <= 10 AND SCORE > 2", false, 2},
    {"SCORE < 99 AND SCORE < 12", false, -1},
    {"PRICE >= 1.5 AND PRICE < 6", false, 2},
    {"PRICE < 2 AND PRICE > 0", false, 2},
    {"NAME >= 'Bob' AND NAME < 'Mia'", false, 2},
    {"NAME <= 'Carl' AND NAME >= ''", false, -1},
    {"NAME < 'Carl' AND NAME > 'Bob'", false, 2},
    {"UPPER(NAME) >= 'B' AND UPPER(NAME) <= 'M'", false, 2},
    {"NAME > 'B' AND UPPER(NAME) < 'M'", false, -1},
    {"NAME >= 'b' AND NAME <= 'm'", true, -1},
    {"SCORE > 2 AND PRICE < 6", false, 2},
    {"NOT (ID >= 3 AND ID <= 12)", false, 2},
    {"ID > 3 AND ID < 12 AND SCORE > 2", false, 2},
    {"10 < SCORE AND 20 >= SCORE", false, -1},
};

// The orders the cases run in: natural order and the order of the index ByName.
inline const std::vector<uint8_t> NaturalAndNameOrder = {TDataCursor::NaturalOrderSlot, 1};

// Every case on cursor against a second cursor on the table whose filters read every record
// (index use off), in each of the slots.
inline void CheckCases(TDataCursor& cursor, TDataCursor& scanned, bool checkLevels,
                       const std::vector<uint8_t>& slots) {
    scanned.SetFilterIndexUse(false);
    for (const TFilterCase& c : FilterCases) {
        SCOPED_TRACE(c.Text);
        for (uint8_t slot : slots) {
            cursor.SwitchIndex(slot);
            scanned.SwitchIndex(slot);
            TFilter* indexed = AddText(cursor, c.Text, c.CaseInsensitive);
            TFilter* reference = AddText(scanned, c.Text, c.CaseInsensitive);
            if (checkLevels && c.Level >= 0) {
                EXPECT_EQ(indexed->GetOptimizationLevel(), c.Level);
            }
            const auto expected = Ids(scanned);
            EXPECT_EQ(Ids(cursor), expected);
            cursor.DropFilter(indexed);
            scanned.DropFilter(reference);
        }
    }
}

}  // namespace quarne::test::editing::filter_rows
