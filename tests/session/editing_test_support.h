// Shared bits of the record editing and BLOB tests: a fixture with a started engine and a
// database directory in a fresh temporary directory, a builder for table definitions of any
// fields and indexes, and the reads and writes of field values and BLOBs the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/temp_dir.h"

namespace quarne::test::editing {

// The engine code a call raised (0 for none) and the field and index it named.
struct TRaise {
    uint16_t Code = 0;
    std::string Field;
    std::string Index;
};

template <typename F>
TRaise Raise(F&& call) {
    TRaise raised;
    try {
        call();
    } catch (const EEngineError& e) {
        raised.Code = e.ErrorCode;
        raised.Field = e.Context[ecField];
        raised.Index = e.Context[ecIndex];
    }
    return raised;
}

// A table definition built field by field and index by index.
struct TTableLayout {
    std::vector<TFieldDescriptor> Fields;
    std::array<TIndexDescriptor, IndexSlotCount> Indexes{};
    int SecondaryCount = 0;
    bool NoPrimaryIndex = false;
    TTableInfo Info;

    TTableLayout();
    // Returns the field's number.
    int AddField(const std::string& name, uint8_t type, uint8_t size = 0, uint8_t subType = 0);
    TFieldDescriptor& FieldNamed(const std::string& name);
    void SetPrimary(std::vector<int> fields);
    // Returns the slot.
    int AddIndex(const std::string& name, std::vector<int> fields, bool unique = false,
                 bool descending = false, bool caseInsensitive = false);
};

// ID (auto-increment), NAME (string 20), SCORE (integer), NOTES (memo), DATA (binary BLOB);
// primary index on ID; 64-byte BLOB blocks (46 data bytes each) so values span many blocks.
TTableLayout BlobTableLayout();
constexpr int IdField = 1;
constexpr int NameField = 2;
constexpr int ScoreField = 3;
constexpr int NotesField = 4;
constexpr int DataField = 5;
constexpr int BlobBlockBytes = 64 - 18;

// Checks the definition and creates the table in directory (closed afterwards).
void CreateTable(TDataDirectory& directory, const std::string& name, TTableLayout layout);

class EditingTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Checks the definition and creates the table (closed afterwards).
    void CreateTable(const std::string& name, TTableLayout layout);
    std::unique_ptr<TDataCursor> OpenCursor(const std::string& name, bool exclusive = false);

    TTempDir Dir;
    TDataSession* Session = nullptr;
    TDataDirectory* Directory = nullptr;
};

// A record buffer of the cursor's size.
std::vector<uint8_t> NewBuffer(TDataCursor& cursor);
// The cursor moves onto physical record recordNo in natural order; the record.
std::vector<uint8_t> ReadRecord(TDataCursor& cursor, int32_t recordNo);

void SetString(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
               const std::string& text);
std::string GetString(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field);
void SetInteger(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field, int32_t value);
int32_t GetInteger(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field);
bool IsNull(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field);

// The reference held in a BLOB field of a buffer (negative: a handle).
int32_t BlobReference(TDataCursor& cursor, const std::vector<uint8_t>& buffer, int field);
// Bytes 0, 1, 2, ... of a value, offset by seed.
std::vector<uint8_t> Pattern(size_t size, int seed);
// Opens the field for writing (auto-free, so the next post frees it) and writes the bytes in
// chunks of chunk bytes; returns the first non-zero result.
uint16_t WriteBlob(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
                   const std::vector<uint8_t>& bytes, size_t chunk);
// Opens the field for reading, reads it in chunks until a read runs past the end, frees it.
std::vector<uint8_t> ReadBlob(TDataCursor& cursor, std::vector<uint8_t>& buffer, int field,
                              size_t chunk);

}  // namespace quarne::test::editing
