// Shared bits of the table maintenance and restructure tests: a table of numbered records
// (ID auto-increment, NAME, VALUE, NOTES memo), reading a column in an index's order, the
// bytes of a table's files, and recorders for the progress and data-lost events.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/session/editing_test_support.h"

namespace quarne::test::maintenance {

using namespace editing;

constexpr int IdNo = 1, NameNo = 2, ValueNo = 3, NotesNo = 4;

// ID (auto-increment, primary), NAME (string 20), VALUE (integer), NOTES (memo); the index
// "ByName" on NAME.
inline TTableLayout NumbersLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 20);
    layout.AddField("VALUE", FieldType::Integer);
    layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
    layout.SetPrimary({IdNo});
    layout.AddIndex("ByName", {NameNo});
    layout.Info.BlobBlockSize = 64;
    return layout;
}

// Appends one record per value: NAME "N<value>", VALUE value (NULL for a negative value),
// NOTES "notes <value>" for every third record.
inline void AppendNumbers(TDataCursor& cursor, const std::vector<int32_t>& values) {
    auto buffer = NewBuffer(cursor);
    for (int32_t value : values) {
        cursor.InitRecord(buffer.data());
        SetString(cursor, buffer, NameNo, "N" + std::to_string(value));
        if (value >= 0) SetInteger(cursor, buffer, ValueNo, value);
        if (value % 3 == 0) {
            const std::string text = "notes " + std::to_string(value);
            ASSERT_EQ(WriteBlob(cursor, buffer, NotesNo, {text.begin(), text.end()}, 7), 0);
        }
        cursor.AppendRecord(buffer.data(), false);
    }
}

// One field of every record in the order of the index (NaturalOrderSlot: natural order);
// integers as numbers, strings as text, NULL as "null".
inline std::vector<std::string> Column(TDataCursor& cursor, uint8_t slot, int field) {
    cursor.SwitchIndex(slot);
    cursor.SetToBegin();
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    std::vector<std::string> values;
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        const TFieldDescriptor* d = cursor.FieldDescriptorAt(field);
        if (IsNull(cursor, buffer, field) && !d->IsAutoInc())
            values.push_back("null");
        else if (d->FieldType == FieldType::String)
            values.push_back(GetString(cursor, buffer, field));
        else if (d->IsBlob()) {
            const std::vector<uint8_t> bytes = ReadBlob(cursor, buffer, field, 5);
            values.emplace_back(bytes.begin(), bytes.end());
        } else
            values.push_back(std::to_string(GetInteger(cursor, buffer, field)));
    }
    return values;
}

inline std::vector<uint8_t> FileBytes(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The bytes of each of the table's files that exist, by extension.
inline std::map<std::string, std::vector<uint8_t>> TableBytes(const std::string& base) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
        if (std::filesystem::exists(base + extension)) files[extension] = FileBytes(base + extension);
    return files;
}

// Records every progress event.
struct TProgressLog {
    std::vector<uint16_t> Percents;
    static void Record(TDataCursor&, void* data, uint16_t percent) {
        static_cast<TProgressLog*>(data)->Percents.push_back(percent);
    }
    void InstallIndex(TDataCursor& cursor) { cursor.OnIndexProgress = {&Record, this}; }
    void InstallRestructure(TDataCursor& cursor) { cursor.OnRestructureProgress = {&Record, this}; }
};

// Answers every data-lost event the same way after recording it; stop asking is set once
// AskAtMost events were seen.
struct TDataLostLog {
    bool Continue = true;
    int AskAtMost = 1 << 30;
    std::vector<std::pair<uint8_t, std::string>> Events;
    static void Record(TDataCursor&, void* data, uint8_t cause, const std::string& context,
                       uint8_t& goOn, uint8_t& stopAsking) {
        auto& log = *static_cast<TDataLostLog*>(data);
        log.Events.emplace_back(cause, context);
        goOn = log.Continue ? 1 : 0;
        if (static_cast<int>(log.Events.size()) >= log.AskAtMost) stopAsking = 1;
    }
    void Install(TDataCursor& cursor) { cursor.OnDataLost = {&Record, this}; }
};

// Restructures the table of directory to the layout through an exclusive cursor, with the
// data-lost and progress recorders given (either may be null); the engine error it raised,
// 0 for none.
inline uint16_t RestructureTo(TDataDirectory* directory, const std::string& table,
                              TTableLayout layout, TDataLostLog* log, bool noBackup,
                              TProgressLog* progress) {
    TDataCursor cursor(directory);
    cursor.SetTableName(table);
    cursor.SetExclusive(true);
    if (log != nullptr) log->Install(cursor);
    if (progress != nullptr) progress->InstallRestructure(cursor);
    return Raise([&] {
               cursor.RestructureTable(layout.Info, layout.NoPrimaryIndex, layout.Indexes.data(),
                                       layout.SecondaryCount, layout.Fields.data(),
                                       static_cast<int>(layout.Fields.size()), {}, -1, noBackup);
           })
        .Code;
}

}  // namespace quarne::test::maintenance
