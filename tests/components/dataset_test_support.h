// A dataset over a real table for the dataset component's tests: TTestDataSet opens an
// engine cursor on a table of a database component (as the table component will), and
// DataSetTest makes the table "People" in a fresh directory:
//   1 ID      integer, auto-increment (primary index)
//   2 NAME    string 20            (index "ByName", case-insensitive)
//   3 CITY    string 20            (index "ByCityName": CITY, NAME)
//   4 AGE     small integer
//   5 SCORE   float                6 PAID    float, money
//   7 BORN    date                 8 WAKES   time           9 SEEN  timestamp
//  10 ACTIVE  boolean             11 BIG     64-bit integer 12 AMOUNT BCD, scale 2
//  13 CODE    bytes 4             14 NOTES   BLOB memo      15 PHOTO BLOB graphic
//  16 COUNT   word
// AddPerson appends records through the engine directly, so the component's own posting is
// tested separately.
#pragma once

#include <memory>
#include <string>

#include "components/quarne_dataset.h"
#include "engine/session/data_cursor.h"
#include "tests/components/component_test_support.h"

namespace quarne::test {

class TTestDataSet : public TQUARNEDataSet {
public:
    TTestDataSet(platform::TComponent* owner, TDataDirectory* directory, std::string table)
        : TQUARNEDataSet(owner), Directory(directory), Table(std::move(table)) {}
    ~TTestDataSet() override {
        Destroying();
        Close();
    }

    // The index to open in (empty: the primary index).
    std::string IndexName;
    TDataDirectory* Directory;
    std::string Table;

    using TQUARNEDataSet::SwitchToIndex;
    using TQUARNEDataSet::GetActiveRecordBuffer;

protected:
    std::unique_ptr<TDataCursor> CreateHandle() override {
        auto cursor = std::make_unique<TDataCursor>(Directory);
        cursor->SetTableName(Table);
        cursor->Open();
        if (!IndexName.empty()) cursor->SetIndexName(IndexName);
        return cursor;
    }
};

class DataSetTest : public ComponentTest {
protected:
    DataSetTest();
    ~DataSetTest() override;

    // Appends a record with the given ID-less values through the engine.
    void AddPerson(const std::string& name, const std::string& city, int age);
    std::unique_ptr<TTestDataSet> MakeDataSet(const std::string& index = {});

    TQUARNEDatabase* Database = nullptr;
};

}  // namespace quarne::test
