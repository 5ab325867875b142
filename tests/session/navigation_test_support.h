// Shared bits of the navigation and key tests: a fixture with a started engine and a database
// directory in a fresh temporary directory, table definitions built field by field, record
// values written into record images, and records appended and deleted with their keys in
// every index the way record editing will do it (under the write lock, written back).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/field_builders.h"
#include "tests/support/temp_dir.h"

namespace quarne {

// Reaches the view bitmap of an index view: filters, which put an index view on bitmaps,
// come later, so the tests stand in for one.
class TNavigationTestAccess {
public:
    // Shows only the records for which visible answers true (a filter's effect).
    static void FilterView(TDataCursor& cursor, const std::function<bool(int32_t)>& visible);
    static TPage* LeafCopy(TDataCursor& cursor) { return cursor.Position.LeafPage; }
    static int32_t LeafSlot(TDataCursor& cursor) { return cursor.Position.LeafSlot; }
};

namespace test {

// What a call raised: its code (0 for nothing).
template <typename F>
uint16_t RaisedCode(F&& call) {
    try {
        call();
    } catch (const EEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// An index over fields (by number), each possibly descending on its own.
struct TIndexLayout {
    std::string Name;  // empty for the primary index
    std::vector<uint16_t> Fields{};
    std::vector<bool> FieldDescending{};
    bool Unique = true;
    bool Descending = false;
    bool CaseInsensitive = false;
    uint8_t Compression = 0;
};

struct TTableLayout {
    std::vector<TFieldDescriptor> Fields;
    // Slot 0 first (ignored when NoPrimaryIndex), then the secondary indexes.
    std::vector<TIndexLayout> Indexes;
    bool NoPrimaryIndex = false;
    TTableInfo Info;
};

// Checks the definition and creates the table (closed again afterwards).
void CreateTable(TDataDirectory& directory, const std::string& name, const TTableLayout& layout);

// Values into a record image, by field position (1-based) of the cursor's field list.
void PutNull(TDataCursor& cursor, uint8_t* image, int position);
void PutString(TDataCursor& cursor, uint8_t* image, int position, const std::string& text);
void PutInteger(TDataCursor& cursor, uint8_t* image, int position, int32_t value);
void PutSmallInt(TDataCursor& cursor, uint8_t* image, int position, int16_t value);
void PutLargeInt(TDataCursor& cursor, uint8_t* image, int position, int64_t value);
void PutFloat(TDataCursor& cursor, uint8_t* image, int position, double value);
void PutWord(TDataCursor& cursor, uint8_t* image, int position, uint16_t value);
std::string GetString(TDataCursor& cursor, const uint8_t* image, int position);
int32_t GetInteger(TDataCursor& cursor, const uint8_t* image, int position);
// The record id (auto-increment value) of an image.
int32_t GetRecordId(const uint8_t* image);

// Appends a record: fill writes the field values into the zeroed image (its record id is
// set already); the record's key goes into every index and the identity index. The record
// number comes back.
int32_t AppendWithKeys(TDataCursor& cursor, const std::function<void(uint8_t* image)>& fill);
// Deletes record recordNo with its keys (its identity key becomes that of a deleted record).
void DeleteWithKeys(TDataCursor& cursor, int32_t recordNo);

// The navigation tests' tables. "Scores": ID (auto-increment, primary index), NAME string
// 20 ("ByName", not unique), SCORE integer ("ByScore", not unique, descending). "Wide":
// KEYTEXT string 200 as the primary index: about 19 keys a page, so a few hundred records
// make a tree of three levels.
TTableLayout ScoresLayout();
TTableLayout WideLayout(uint8_t compression = 0);
// The KEYTEXT of record n: "K" and n in six digits.
std::string WideKey(int n);
// A record appended with its keys; its record number.
int32_t AddScore(TDataCursor& cursor, const std::string& name, int32_t score);
int32_t AddWide(TDataCursor& cursor, int n);
// The wide table with records for 1..count in a shuffled order; their ids by n.
std::map<int, int32_t> FillWide(TDataCursor& cursor, int count, uint32_t seed = 7);
// A zeroed record image of the cursor's record size.
std::vector<uint8_t> Buffer(const TDataCursor& cursor);

// The record ids of the cursor's view from first to last (by GetNextRecord), and from last
// to first (by GetPriorRecord).
std::vector<int32_t> ScanIdsForward(TDataCursor& cursor);
std::vector<int32_t> ScanIdsBackward(TDataCursor& cursor);

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, bool exclusive = false);
    // The record ids of the view from first to last, by GetNextRecord.
    std::vector<int32_t> ScanIds(TDataCursor& cursor);
    std::vector<int32_t> ScanIdsBackward(TDataCursor& cursor);

    TTempDir Dir;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
    std::string Path;  // with a trailing '/'
};

}  // namespace test
}  // namespace quarne
