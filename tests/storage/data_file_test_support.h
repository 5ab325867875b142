// Shared bits of the data file's tests: table definitions laid out as table creation lays
// them out, a data file that counts its transfers, a record cursor double and a fixture
// that makes, flushes and reopens small tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_types.h"
#include "tests/storage/file_test_support.h"
#include "tests/support/fake_table_context.h"
#include "tests/support/field_builders.h"

namespace quarne::test {

// Numbers the fields and gives them their offsets: the auto-increment field sits on the
// record id, every other field follows the one before.
inline std::vector<TFieldDescriptor> LaidOut(std::vector<TFieldDescriptor> fields) {
    int offset = RecordImage::Data;
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i].FieldNumber = static_cast<int16_t>(i + 1);
        if (fields[i].IsAutoInc()) {
            fields[i].Offset = RecordImage::Id;
        } else {
            fields[i].Offset = static_cast<uint16_t>(offset);
            offset += fields[i].PhysicalSize + 1;
        }
    }
    return fields;
}

// ID (auto-increment), NAME (string 20), AMOUNT (float), ACTIVE (boolean): S = 43.
inline std::vector<TFieldDescriptor> SmallTable() {
    return LaidOut({SizedField("ID", FieldType::Integer, 0, FieldSubType::AutoInc),
                    SizedField("NAME", FieldType::String, 20),
                    SizedField("AMOUNT", FieldType::Float),
                    SizedField("ACTIVE", FieldType::Boolean)});
}
constexpr int SmallRecordSize = 43;
constexpr int SmallNameOffset = 9;

// Four 250-character strings: S = 1017, eight records per read-ahead.
inline std::vector<TFieldDescriptor> WideTable() {
    return LaidOut(
        {SizedField("A", FieldType::String, 250), SizedField("B", FieldType::String, 250),
         SizedField("C", FieldType::String, 250), SizedField("D", FieldType::String, 250)});
}

// A data file that notes the size of every read and write it makes.
class TCountingDataFile : public TDataFile {
public:
    using TDataFile::TDataFile;
    std::vector<int64_t> Reads;
    std::vector<int64_t> Writes;

    int64_t Read(void* buffer, int64_t count, bool allowShort) override {
        Reads.push_back(count);
        return TDataFile::Read(buffer, count, allowShort);
    }
    int64_t ReadAt(int64_t offset, void* buffer, int64_t count, bool allowShort) override {
        Reads.push_back(count);
        return TDataFile::ReadAt(offset, buffer, count, allowShort);
    }
    void Write(const void* buffer, int64_t count) override {
        Writes.push_back(count);
        TDataFile::Write(buffer, count);
    }
    void ResetCounts() {
        Reads.clear();
        Writes.clear();
    }
};

// A cursor whose read lock can report a change and that says how many records it is about
// to visit.
class TFakeRecordCursor : public TFakeCacheCursor, public TRecordCursor {
public:
    int32_t VisibleAhead = 1;
    std::vector<std::pair<int32_t, int>> Asked;  // count and direction of each question
    int32_t CountVisibleAhead(int32_t count, int direction) override {
        Asked.emplace_back(count, direction);
        return std::min(count, VisibleAhead);
    }
};

inline std::vector<uint8_t> ReadWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of a file in place, leaving its length.
inline void PatchFile(const std::string& name, int64_t offset, const std::vector<uint8_t>& bytes) {
    std::fstream io(name, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    io.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Puts a name into the NAME field of a SmallTable record and marks it dirty.
inline void SetName(TRecord& record, const std::string& name) {
    uint8_t* image = record.GetImage();
    image[SmallNameOffset] = 1;
    std::memset(image + SmallNameOffset + 1, 0, 21);
    std::memcpy(image + SmallNameOffset + 1, name.data(), std::min<size_t>(name.size(), 20));
    record.SetDirty(true);
}

inline std::string GetName(const TRecord& record) {
    return reinterpret_cast<const char*>(record.GetImage() + SmallNameOffset + 1);
}

class DataFileTest : public TFileLayerTest {
protected:
    TFakeTableContext Table;
    std::string FileName = Dir.File("T.DAT");

    std::unique_ptr<TCountingDataFile> NewFile() {
        auto file = std::make_unique<TCountingDataFile>(Table);
        file->FileName = FileName;
        return file;
    }

    std::unique_ptr<TCountingDataFile> Create(const std::vector<TFieldDescriptor>& fields,
                                              bool encrypted = false,
                                              const std::string& description = "Scores",
                                              const std::string& password = "secret") {
        auto file = NewFile();
        file->CreateTable(0, 0, fields.data(), static_cast<int>(fields.size()), 1024, description,
                          password, encrypted, 2, 7);
        return file;
    }

    std::unique_ptr<TCountingDataFile> Reopen() {
        auto file = NewFile();
        file->Open();
        return file;
    }

    // What the table's flush does for the data file.
    static void Flush(TDataFile& file) {
        file.WriteDirtyRecords();
        file.WriteHeader(false);
        file.WriteFieldDescriptors();
    }

    // Appends records named R1, R2, ... with ids from the auto-increment counter.
    static void Append(TDataFile& file, int count) {
        for (int i = 0; i < count; ++i) {
            TRecord* record = nullptr;
            ASSERT_TRUE(file.AllocateRecord(nullptr, record));
            record->SetAutoInc(file.NextAutoInc());
            SetName(*record, std::string("R") + std::to_string(record->GetRecordNumber()));
            file.ReleaseRecord(record);
        }
    }

    // The record's name, read through the cache.
    static std::string NameOf(TDataFile& file, int32_t recordNo) {
        TRecord* record = nullptr;
        EXPECT_TRUE(file.GetRecord(nullptr, recordNo, 1, false, false, record));
        if (record == nullptr) return {};
        std::string name = GetName(*record);
        file.ReleaseRecord(record);
        return name;
    }

    // A flushed and closed SmallTable file with records R1..Rn.
    void MakeSmallTable(int records) {
        auto file = Create(SmallTable());
        Append(*file, records);
        Flush(*file);
        file->Close();
    }
};

}  // namespace quarne::test
