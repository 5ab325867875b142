// Shared bits of the open table's tests: a directory stand-in, small table definitions, a
// fixture that makes tables in a fresh directory, and the record and BLOB steps a cursor
// would take (under the write lock, then flushed).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/engine_library.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_list.h"
#include "tests/support/fake_remote_table.h"
#include "tests/support/field_builders.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// What a database directory gives its tables.
class TFakeTableOwner : public TTableOwner {
public:
    explicit TFakeTableOwner(std::string path = {}) : Path(std::move(path)) {}
    std::string Path;  // with a trailing '/'
    std::string Name = "TESTDB";
    TSessionSettings Settings;
    std::string PrivateDirectory = "/tmp/";
    bool Remote = false;

    std::string GetPath() const override { return Path; }
    std::string GetDirectoryName() const override { return Name; }
    const TSessionSettings& GetSettings() const override { return Settings; }
    std::string GetPrivateDirectory() const override { return PrivateDirectory; }
    std::unique_ptr<TRemoteTable> MakeRemoteTable(TDataTable&) override {
        return Remote ? std::make_unique<TFakeRemoteTable>() : nullptr;
    }
};

// The engine code the call raises, 0 when it raises nothing.
template <typename F>
uint16_t CodeOf(F&& call) {
    try {
        call();
    } catch (const EEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

// ID (auto-increment), NAME (string 20) and, when asked, NOTES (memo): the record image
// holds NAME's flag byte at 9 and its characters from 10.
inline std::vector<TFieldDescriptor> TableFields(bool withBlob) {
    std::vector<TFieldDescriptor> fields = {
        SizedField("ID", FieldType::Integer, 0, FieldSubType::AutoInc),
        SizedField("NAME", FieldType::String, 20)};
    if (withBlob) fields.push_back(SizedField("NOTES", FieldType::Blob, 0, FieldSubType::Memo));
    int offset = 9;
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNumber = static_cast<int16_t>(i + 1);
        if (fields[i].IsAutoInc()) {
            fields[i].Offset = 5;
        } else {
            fields[i].Offset = static_cast<uint16_t>(offset);
            offset += fields[i].PhysicalSize + 1;
        }
    }
    return fields;
}
constexpr int NameOffset = 9;

// Slot 0 on ID, one secondary index on NAME when asked, slot 32 the built-in full-text
// index without fields.
inline std::array<TIndexDescriptor, IndexSlotCount> TableIndexes(
    bool withSecondary, const std::string& name = "ByName") {
    std::array<TIndexDescriptor, IndexSlotCount> d{};
    d[0].FieldCount = 1;
    d[0].FieldNumbers[0] = 1;
    d[0].Unique = 1;
    d[0].KeySize = static_cast<uint16_t>(FieldKeySize(FieldType::Integer, 4) + 1);
    if (withSecondary) {
        d[1].Name = name;
        d[1].FieldCount = 1;
        d[1].FieldNumbers[0] = 2;
        d[1].KeySize = static_cast<uint16_t>(FieldKeySize(FieldType::String, 21) + 1 + 4);
    }
    d[32].Name = "Sys Text";
    d[32].KeySize = 68;
    d[32].KeyCompression = 3;
    return d;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates a table's files, closed again (the exclusive close writes them).
inline void CreateTable(TTableOwner& owner, const std::string& name, bool withBlob,
                        bool withSecondary = false) {
    TDataTable table(owner);
    table.SetTableName(name);
    table.SetExclusive(true);
    const auto fields = TableFields(withBlob);
    const auto indexes = TableIndexes(withSecondary);
    table.CreateFiles(0, 0, indexes.data(), withSecondary ? 1 : 0, fields.data(),
                      static_cast<int>(fields.size()), 512, "Scores", "", false, 1, 2);
    table.Close(false);
}

// Appends a record named name, as the cursor does inside the write lock; the caller flushes.
inline int32_t AppendRecord(TDataTable& table, const std::string& name) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table.AllocateRecord(nullptr, record));
    if (record == nullptr) return 0;
    record->SetAutoInc(table.NextAutoInc());
    uint8_t* image = record->GetImage();
    image[NameOffset] = 1;
    std::memset(image + NameOffset + 1, 0, 21);
    std::memcpy(image + NameOffset + 1, name.data(), std::min<size_t>(name.size(), 20));
    record->SetDirty(true);
    const int32_t number = record->GetRecordNumber();
    table.ReleaseRecord(record);
    table.IncRecordCount();
    return number;
}

// The NAME of record r, read through the table's cache ("" when the read asks for a restart).
inline std::string RecordName(TDataTable& table, int32_t recordNo) {
    TRecord* record = nullptr;
    if (!table.GetRecord(nullptr, recordNo, 1, false, false, record) || record == nullptr)
        return {};
    std::string name(reinterpret_cast<const char*>(record->GetImage() + NameOffset + 1));
    table.ReleaseRecord(record);
    return name;
}

inline void RenameRecord(TDataTable& table, int32_t recordNo, const std::string& name) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table.GetRecord(nullptr, recordNo, 1, false, false, record));
    uint8_t* image = record->GetImage();
    std::memset(image + NameOffset + 1, 0, 21);
    std::memcpy(image + NameOffset + 1, name.data(), std::min<size_t>(name.size(), 20));
    record->SetDirty(true);
    table.ReleaseRecord(record);
}

// A change as a cursor outside a transaction makes it: write lock, change, flush, unlock.
inline int32_t WriteRecord(TDataTable& table, const std::string& name) {
    table.BeginWrite();
    const int32_t number = AppendRecord(table, name);
    table.FlushBuffers(false, false, false, false, false);
    table.EndWrite();
    return number;
}

// A fresh engine library and directory per test; short table-level lock waits.
class DataTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        QuarneenInitialization();
        InitEngineLibrary();
        SetTableLockRetryForTests(3, 1);
        Owner.Settings.LockRetryCount = 1;
        Owner.Settings.LockWaitTime = 1;
        OtherOwner.Settings = Owner.Settings;
    }
    void TearDown() override {
        Tables.clear();
        ResetTableLockRetry();
        DoneEngineLibrary();
    }

    // An open table of owner (Owner by default) on the files of name.
    TDataTable& OpenTable(const std::string& name, bool exclusive = false,
                          TFakeTableOwner* owner = nullptr) {
        TDataTable& table = NewTable(name, owner);
        table.SetExclusive(exclusive);
        table.Open();
        return table;
    }
    TDataTable& NewTable(const std::string& name, TFakeTableOwner* owner = nullptr) {
        Tables.push_back(std::make_unique<TDataTable>(owner != nullptr ? *owner : Owner));
        Tables.back()->SetTableName(name);
        return *Tables.back();
    }
    std::string File(const std::string& name) const { return Dir.File(name); }

    TTempDir Dir;
    TFakeTableOwner Owner{Dir.Path() + "/"};
    // A second session of this program on the same directory.
    TFakeTableOwner OtherOwner{Dir.Path() + "/"};
    std::vector<std::unique_ptr<TDataTable>> Tables;
};

}  // namespace quarne::test
