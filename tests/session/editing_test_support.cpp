/*
 * Builds table definitions, starts and stops the engine around a test, and moves field values and
 * BLOBs between test code and raw record buffers. A layout is filled in first; CreateTable then
 * checks it, creates the table and closes it, and a cursor opened on the same directory does the
 * rest. The field helpers work on a byte vector the caller owns, and posting that record is left
 * to the caller. Session and directory pointers come from the engine that SetUp starts and
 * TearDown stops.
 */
#include "tests/session/editing_test_support.h"

#include <algorithm>

namespace quarne::test::editing {

TTableLayout::TTableLayout() {
    Indexes[FullTextIndexSlot].Name = "Sys Text";
    Indexes[FullTextIndexSlot].KeyCompression = 3;
}

int TTableLayout::AddField(const std::string& name, uint8_t type, uint8_t size, uint8_t subType) {
    TFieldDescriptor d;
    // Numbers start at 1 and follow the order of the calls, so the field added after two others
    // gets 3. Constants such as IdField depend on that order.
    d.FieldNumber = static_cast<int16_t>(Fields.size() + 1);
    d.Name.Assign(name);
    d.FieldType = type;
    d.Size = size;
    d.SubType = subType;
    Fields.push_back(d);
    return d.FieldNumber;
}

// The reference points into Fields, so a later AddField may reallocate the vector and leave it
// dangling.
TFieldDescriptor& TTableLayout::FieldNamed(const std::string& name) {
    for (TFieldDescriptor& field : Fields)
        if (field.Name.Str() == name) return field;
    // The failure is recorded without stopping the test, and the first field stands in as the
    // result. The layout needs at least one field for that.
    ADD_FAILURE() << "no field " << name;
    return Fields.front();
}

void TTableLayout::SetPrimary(std::vector<int> fields) {
    TIndexDescriptor& d = Indexes[PrimaryIndexSlot];
    // Starting from a fresh descriptor keeps a second call from inheriting columns: {1, 2}
    // followed by {3} leaves a key on field 3 alone.
    d = TIndexDescriptor{};
    for (size_t i = 0; i < fields.size(); ++i)
        d.FieldNumbers[i] = static_cast<uint16_t>(fields[i]);
}

int TTableLayout::AddIndex(const std::string& name, std::vector<int> fields, bool unique,
                           bool descending, bool caseInsensitive) {
    // Counting up before use puts the first secondary index in slot 1 and the second in slot 2, so
    // SecondaryCount is also the last slot filled here.
    const int slot = ++SecondaryCount;
    TIndexDescriptor& d = Indexes[static_cast<size_t>(slot)];
    d.Name = name;
    d.Unique = unique ? 1 : 0;
    d.Descending = descending ? 1 : 0;
    d.CaseInsensitive = caseInsensitive ? 1 : 0;
    for (size_t i = 0; i < fields.size(); ++i)
        d.FieldNumbers[i] = static_cast<uint16_t>(fields[i]);
    return slot;
}

TTableLayout BlobTableLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 20);
    layout.AddField("SCORE", FieldType::Integer);
    layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
    layout.AddField("DATA", FieldType::Blob, 0, FieldSubType::Binary);
    layout.SetPrimary({IdField});
    // With 46 data bytes a block, a 100-byte value already takes three blocks.
    layout.Info.BlobBlockSize = 64;
    return layout;
}

void EditingTest::SetUp() {
    // The engine has to run before GetEngineSession, which raises QUARNE_NOTINITIALIZED otherwise.
    StartEngine();
    Session = GetEngineSession();
    // A lock conflict should show quickly, not after the session defaults of 15 retries and a wait
    // of 100.
    Session->SetLockRetryCount(1);
    Session->SetLockWaitTime(1);
    SetTableLockRetryForTests(3, 1);
    Directory = Session->OpenDataDirectory("Games", Dir.Path());
}

void EditingTest::TearDown() {
    // Undoes the override from SetUp so that it does not reach later tests in the same process.
    ResetTableLockRetry();
    StopEngine();
}

void EditingTest::CreateTable(const std::string& name, TTableLayout layout) {
    // The qualified name is needed because an unqualified one would find this two-argument member
    // and never reach the free function.
    editing::CreateTable(*Directory, name, std::move(layout));
}

void CreateTable(TDataDirectory& directory, const std::string& name, TTableLayout layout) {
    TDataCursor checker(&directory);
    checker.SetTableName(name);
    // Comes before the create, so an exception raised here leaves the function with no table made.
    checker.ValidateTableDefinition(
        layout.Info.LanguageId, layout.Info.SortId, false, layout.NoPrimaryIndex,
        layout.Indexes.data(), layout.SecondaryCount, layout.Fields.data(),
        static_cast<int>(layout.Fields.size()), 0, layout.Info.BlobBlockSize, layout.Info.Password,
        layout.Info.Encrypted);
    TDataTable* table = nullptr;
    // ASSERT_EQ only returns from this function; the calling test carries on unless it checks for
    // a fatal failure.
    ASSERT_EQ(directory.CreateTable(name, layout.Fields.data(),
                                    static_cast<int>(layout.Fields.size()), layout.Indexes.data(),
                                    layout.SecondaryCount, {}, layout.Info, false, false, table),
              0);
    ASSERT_NE(table, nullptr);
    // The flag is not among the arguments passed to the create call, so it is set on the table
    // while it is still open.
    if (layout.NoPrimaryIndex) table->SetNoPrimaryIndex(true);
    ASSERT_EQ(directory.CloseTable(table, false, false, false), 0);
}

std::unique_ptr<TDataCursor> EditingTest::OpenCursor(const std::string& name, bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(Directory);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    cursor->Open();
    return cursor;
}

std::vector<uint8_t> NewBuffer(TDataCursor& cursor) {
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    cursor.InitRecord(buffer.data());
    return buffer;
}

std::vector<uint8_t> ReadRecord(TDataCursor& cursor, int32_t recordNo) {
    // In natural order the bookmark is just the record number in four little-endian bytes: record
    // 258 is 02 01 00 00. The cursor stays in this order afterwards, so a caller who wants an
    // index must switch back.
    cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
    uint8_t bookmark[4];
    StoreI32LE(bookmark, recordNo);
    EXPECT_TRUE(cursor.SetToBookmark(bookmark, false, false)) << recordNo;
    std::vector<uint8_t> buffer(cursor.GetCursorRecordSize());
    EXPECT_EQ(cursor.GetCurrentRecord(buffer.data(), false), 0) << recordNo;
    return buffer;
}

void SetString(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
               const std::string& text) {
    cursor.SetFieldData(field, buffer.data(), false, false, text.c_str());
}

std::string GetString(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field) {
    // The extra zero byte ends the string even if a value fills all FieldValueBufferSize bytes.
    char value[FieldValueBufferSize + 1] = {};
    bool isNull = false;
    cursor.GetFieldData(field, buffer.data(), isNull, value);
    // NULL and an empty string look the same to the caller; IsNull tells them apart.
    return isNull ? std::string() : std::string(value);
}

void SetInteger(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field, int32_t value) {
    uint8_t bytes[4];
    StoreI32LE(bytes, value);
    cursor.SetFieldData(field, buffer.data(), false, false, bytes);
}

int32_t GetInteger(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field) {
    // Starts at zero, so the result is 0 if the engine writes nothing for a NULL field. The flag
    // itself is dropped.
    uint8_t value[8] = {};
    bool isNull = false;
    cursor.GetFieldData(field, buffer.data(), isNull, value);
    return LoadI32LE(value);
}

bool IsNull(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field) {
    bool isNull = false;
    cursor.GetFieldData(field, buffer.data(), isNull, nullptr);
    return isNull;
}

int32_t BlobReference(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field) {
    uint8_t value[8] = {};
    bool isNull = false;
    cursor.GetFieldData(field, buffer.data(), isNull, value);
    return LoadI32LE(value);
}

std::vector<uint8_t> Pattern(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    // The i / 251 term breaks the 256-byte cycle that i * 7 alone would have. With seed 1, byte 0
    // is 13 and byte 256 is 14, so data misplaced by 256 bytes is noticed.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 13 + i / 251) & 0xFF);
    return bytes;
}

uint16_t WriteBlob(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
                   const std::vector<uint8_t>& bytes, size_t chunk) {
    uint32_t size = 0;
    const auto number = static_cast<uint16_t>(field);
    if (uint16_t result = cursor.OpenBlob(number, buffer.data(), false, size, true, false, 2))
        return result;
    // Without this, a shorter new value would keep the tail of the old one. It also makes an empty
    // vector store an empty BLOB, as the loop below then never runs.
    if (uint16_t result = cursor.TruncateBlob(number, buffer.data(), false, 0)) return result;
    // Ten bytes in chunks of 4 go out as 4, 4 and 2 bytes at offsets 0, 4 and 8. A chunk of 0
    // would never advance.
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const size_t n = std::min(chunk, bytes.size() - at);
        if (uint16_t result = cursor.PutBlob(number, buffer.data(), false, static_cast<uint32_t>(n),
                                             bytes.data() + at, static_cast<uint32_t>(at)))
            return result;
    }
    return 0;
}

std::vector<uint8_t> ReadBlob(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
                              size_t chunk) {
    uint32_t size = 0;
    const auto number = static_cast<uint16_t>(field);
    EXPECT_EQ(cursor.OpenBlob(number, buffer.data(), false, size, false, false, 1), 0);
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> part(chunk);
    for (uint32_t offset = 0;; offset += static_cast<uint32_t>(chunk)) {
        uint32_t read = 0;
        const uint16_t result = cursor.GetBlob(number, buffer.data(), false, read,
                                               static_cast<uint32_t>(chunk), part.data(), offset);
        // Appended before the result is examined, because the read that reports QUARNE_ENDOFBLOB
        // can still carry the last partial chunk.
        bytes.insert(bytes.end(), part.begin(), part.begin() + read);
        if (result == QUARNE_ENDOFBLOB) break;
        EXPECT_EQ(result, 0);
        EXPECT_EQ(read, chunk);
        // The loop has no bound of its own, so a failed or unexpectedly short read must end it.
        if (result != 0 || read != chunk) break;
    }
    EXPECT_EQ(bytes.size(), size);
    EXPECT_EQ(cursor.FreeBlob(number, buffer.data(), true, false), 0);
    return bytes;
}

}  // namespace quarne::test::editing
