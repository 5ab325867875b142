// Input the engine must refuse with an engine error rather than take: table names that
// reach outside the directory, table files that are links, directories or FIFOs, table
// definitions the next open would refuse, values no field can hold, and buffers smaller
// than what a call reads or writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/path_names.h"
#include "platform/classes/date_time.h"
#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::Field;
using test::TTestDefinition;

namespace fs = std::filesystem;

constexpr int IdField = 1, NameField = 2, NotesField = 3, BornField = 4;

struct TFailure {
    uint16_t Code = 0;
    std::string Field, Index, Table;
    int32_t OSError = 0;
};

template <typename F>
TFailure FailureOf(F&& call) {
    TFailure failure;
    try {
        call();
    } catch (const EEngineError& e) {
        failure = {e.ErrorCode, e.Context[ecField], e.Context[ecIndex], e.Context[ecTable],
                   e.OSErrorCode};
    }
    return failure;
}

std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test table with a date field BORN (4) after ID, NAME and NOTES.
TTestDefinition WithBirthDate() {
    TTestDefinition d = test::TestDefinition(true);
    d.Fields.push_back(Field(BornField, "BORN", FieldType::Date));
    return d;
}

class BadInput : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Outside = Dir.Path() + "/outside/";
        ASSERT_EQ(mkdir(Outside.c_str(), 0755), 0);
    }

    // Checks the definition as the cursor does and creates the table.
    void CreateChecked(TTestDefinition d, const std::string& name) {
        TDataCursor checker(Directory);
        checker.SetTableName(name);
        checker.ValidateTableDefinition(
            d.Info.LanguageId, d.Info.SortId, false, false, d.Indexes.data(), d.SecondaryCount,
            d.Fields.data(), static_cast<int>(d.Fields.size()), 0, d.Info.BlobBlockSize,
            d.Info.Password, d.Info.Encrypted);
        CreateUnchecked(d, name);
    }

    // The directory's create without the cursor's check.
    void CreateUnchecked(TTestDefinition& d, const std::string& name) {
        TDataTable* table = nullptr;
        const int16_t result = Directory->CreateTable(
            name, d.Fields.data(), static_cast<int>(d.Fields.size()), d.Indexes.data(),
            d.SecondaryCount, {}, d.Info, false, false, table);
        if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), name);
        Directory->CloseTable(table, false, false, false);
    }

    std::string Outside;  // a directory beside the database's
};

TEST_F(BadInput, ATableNameWithADirectoryPartIsRefusedByEveryTableOperation) {
    CreateChecked(test::TestDefinition(), "T");
    ASSERT_EQ(mkdir((Path + "sub").c_str(), 0755), 0);
    const auto before = Contents(Path + "T.DAT");
    const std::string names[] = {"sub/T", "../" + fs::path(Path).parent_path().filename().string() + "/T",
                                 "/etc/T", Path + "T", "sub\\T.DAT"};
    const std::function<void(TDataCursor&)> operations[] = {
        [](TDataCursor& c) { c.Open(); },
        [](TDataCursor& c) {
            TTestDefinition d = test::TestDefinition();
            c.SetExclusive(true);
            c.CreateTable(d.Info, false, d.Indexes.data(), 0, d.Fields.data(),
                          static_cast<int>(d.Fields.size()), {}, true);
        },
        [](TDataCursor& c) { c.DeleteTable(); },
        [](TDataCursor& c) { c.RenameTable("U"); },
        [](TDataCursor& c) { c.GetDescription(); },
        [](TDataCursor& c) {
            TTestDefinition d = test::TestDefinition();
            c.SetExclusive(true);
            c.RestructureTable(d.Info, false, d.Indexes.data(), 0, d.Fields.data(),
                               static_cast<int>(d.Fields.size()), {}, -1, true);
        },
        [](TDataCursor& c) { c.BackupTableFiles(); },
    };
    for (const std::string& name : names) {
        for (size_t i = 0; i < std::size(operations); ++i) {
            TDataCursor cursor(Directory);
            cursor.SetTableName(name);
            const TFailure raised = FailureOf([&] { operations[i](cursor); });
            EXPECT_EQ(raised.Code, QUARNE_OSEACCES) << name << ", operation " << i;
            EXPECT_EQ(raised.Table, NormalizePathDelimiters(name)) << name << ", operation " << i;
            EXPECT_FALSE(cursor.IsOpen());
        }
    }
    // Nothing was made, moved or changed, here or in the sub-directory.
    EXPECT_EQ(Contents(Path + "T.DAT"), before);
    EXPECT_FALSE(fs::exists(Path + "U.DAT"));
    EXPECT_TRUE(fs::is_empty(Path + "sub"));
    // The bare name still opens the table.
    TDataCursor cursor(Directory);
    cursor.SetTableName("/elsewhere/T");
    cursor.SetTableName("T");
    cursor.Open();
    EXPECT_EQ(cursor.GetFieldCount(), 3);
}

// A table file that is a symbolic link is refused at open as at create, whichever of the
// three it is, and the file behind it stays as it was.
TEST_F(BadInput, AnOpenNeverFollowsALinkAtATableFileName) {
    for (const char* extension : {".DAT", ".IDX", ".BLB"}) {
        const std::string table = std::string("L") + (extension + 1);
        CreateChecked(test::TestDefinition(), table);
        const std::string inside = Path + table + extension;
        const std::string outside = Outside + table + extension;
        fs::rename(inside, outside);
        ASSERT_EQ(symlink(outside.c_str(), inside.c_str()), 0);
        const std::string kept = Contents(outside);

        auto cursor = NewCursor(table);
        const TFailure raised = FailureOf([&] {
            cursor->Open();
            std::vector<uint8_t> record(cursor->GetCursorRecordSize());
            cursor->InitRecord(record.data());
            cursor->SetFieldData(NameField, record, false, false, "Intruder");
            cursor->AppendRecord(record.data(), false);
        });
        EXPECT_EQ(raised.Code, QUARNE_OSEACCES) << extension;
        EXPECT_EQ(raised.OSError, ELOOP) << extension;
        EXPECT_FALSE(cursor->IsOpen()) << extension;
        EXPECT_EQ(Contents(outside), kept) << extension;
        EXPECT_TRUE(fs::is_symlink(inside)) << extension;
    }
}

TEST_F(BadInput, ADataFileNameThatIsNoRegularFileSaysSo) {
    // A directory is no table file: an open finds no table, a create cannot make one.
    ASSERT_EQ(mkdir((Path + "D.DAT").c_str(), 0755), 0);
    const TFailure directory = FailureOf([&] { NewCursor("D")->Open(); });
    EXPECT_EQ(directory.Code, QUARNE_OSENOENT);
    const TFailure create = FailureOf([&] { CreateChecked(test::TestDefinition(), "D"); });
    EXPECT_EQ(create.Code, QUARNE_OSEACCES);
    EXPECT_EQ(create.OSError, EISDIR);
    EXPECT_TRUE(fs::is_directory(Path + "D.DAT"));

    // A FIFO would wait for a writer at the first read.
    ASSERT_EQ(mkfifo((Path + "F.DAT").c_str(), 0644), 0);
    const TFailure fifo = FailureOf([&] { NewCursor("F")->Open(); });
    EXPECT_EQ(fifo.Code, QUARNE_OSENODEV);
    EXPECT_EQ(fifo.OSError, ENXIO);
}

// Definitions that pass no check before the directory's create: each is refused before a
// file is touched, and a table of that name stays as it was.
TEST_F(BadInput, ACreateNeverWritesADefinitionTheOpenRefuses) {
    struct TCase {
        const char* Name;
        std::function<void(TTestDefinition&)> Break;
        uint16_t Code;
        std::string FieldContext, IndexContext;
    };
    const TCase cases[] = {
        {"offset other than the layout's", [](auto& d) { d.Fields[1].Offset += 1; },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"physical size other than the type's", [](auto& d) { d.Fields[1].PhysicalSize = 5; },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"field number other than its position", [](auto& d) { d.Fields[1].FieldNumber = 7; },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"name length above the descriptor's", [](auto& d) { d.Fields[1].Name.Length = 200; },
         QUARNE_INVALIDFIELDNAME, "NAME", ""},
        {"name of another field", [](auto& d) { d.Fields[2].Name.Assign("name"); },
         QUARNE_INVALIDFIELDNAME, "name", ""},
        {"default longer than its descriptor holds",
         [](auto& d) { d.Fields[1].DefaultValue.Length = 51; }, QUARNE_INVALIDVCHKSTRUCT, "NAME",
         ""},
        {"BLOB field in a key", [](auto& d) { d.Indexes[1].FieldNumbers[1] = NotesField; },
         QUARNE_SEARCHCOLREQD, "", "ByName"},
        {"key field that is no field", [](auto& d) { d.Indexes[1].FieldNumbers[1] = 9; },
         QUARNE_INVALIDIDXDESC, "", "ByName"},
        {"index name starting with a digit", [](auto& d) { d.Indexes[1].Name = "9th"; },
         QUARNE_INVALIDINDEXNAME, "", "9th"},
    };
    CreateChecked(test::TestDefinition(true), "T");
    const std::string kept = Contents(Path + "T.DAT") + Contents(Path + "T.IDX");
    for (const TCase& c : cases) {
        TTestDefinition d = test::TestDefinition(true);
        TDataCursor checker(Directory);
        checker.SetTableName("T");
        checker.ValidateTableDefinition(0, 0, false, false, d.Indexes.data(), d.SecondaryCount,
                                        d.Fields.data(), static_cast<int>(d.Fields.size()), 0,
                                        d.Info.BlobBlockSize, {}, false);
        c.Break(d);
        const TFailure raised = FailureOf([&] { CreateUnchecked(d, "T"); });
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Field, c.FieldContext) << c.Name;
        EXPECT_EQ(raised.Index, c.IndexContext) << c.Name;
        EXPECT_EQ(Contents(Path + "T.DAT") + Contents(Path + "T.IDX"), kept) << c.Name;
        EXPECT_EQ(Directory->TableCount(), 0) << c.Name;
    }

    // A definition never checked at all: no offsets, no sizes.
    TTestDefinition raw = test::TestDefinition();
    EXPECT_EQ(FailureOf([&] { CreateUnchecked(raw, "Raw"); }).Code, QUARNE_INVALIDFLDTYPE);
    EXPECT_FALSE(fs::exists(Path + "Raw.DAT"));

    // A cursor marked as a restructure's copy checks no field numbers; the create still does.
    TTestDefinition renumbered = test::TestDefinition();
    std::swap(renumbered.Fields[1].FieldNumber, renumbered.Fields[2].FieldNumber);
    TDataCursor copy(Directory);
    copy.SetTableName("Copy");
    copy.SetExclusive(true);
    copy.SetRestructureCopy(true);
    const TFailure raised = FailureOf([&] {
        copy.CreateTable(renumbered.Info, false, renumbered.Indexes.data(), 0,
                         renumbered.Fields.data(), static_cast<int>(renumbered.Fields.size()),
                         {}, false);
    });
    EXPECT_EQ(raised.Code, QUARNE_INVALIDFLDTYPE);
    EXPECT_FALSE(fs::exists(Path + "Copy.DAT"));
}

class BadValues : public BadInput {
protected:
    void SetUp() override {
        BadInput::SetUp();
        CreateChecked(WithBirthDate(), "People");
        Cursor = OpenCursor("People");
        Record.resize(Cursor->GetCursorRecordSize());
        Cursor->InitRecord(Record.data());
        Cursor->SetFieldData(NameField, Record, false, false, "Ada");
    }

    void TearDown() override {
        Cursor.reset();
        BadInput::TearDown();
    }

    std::unique_ptr<TDataCursor> Cursor;
    std::vector<uint8_t> Record;
};

TEST_F(BadValues, ADayOutsideTheDateRangeIsRefusedNotStored) {
    struct TCase {
        int32_t Day;
        uint16_t Code;
    };
    const TCase cases[] = {{0, QUARNE_MINVALERR},
                           {-1, QUARNE_MINVALERR},
                           {INT32_MIN, QUARNE_MINVALERR},
                           {platform::MaxDateNumber + 1, QUARNE_MAXVALERR},
                           {INT32_MAX, QUARNE_MAXVALERR},
                           {1, 0},
                           {platform::MaxDateNumber, 0}};
    for (const TCase& c : cases) {
        Cursor->InitRecord(Record.data());
        uint8_t day[4];
        StoreI32LE(day, c.Day);
        const TFailure raised = FailureOf([&] {
            Cursor->SetFieldData(BornField, Record.data(), false, false, day);
        });
        EXPECT_EQ(raised.Code, c.Code) << c.Day;
        if (c.Code != 0) {
            EXPECT_EQ(raised.Field, "BORN") << c.Day;
            bool isNull = false;
            uint8_t stored[4] = {};
            Cursor->GetFieldData(BornField, Record, isNull, stored);
            EXPECT_TRUE(isNull) << c.Day;
        }
        EXPECT_EQ(FailureOf([&] { Cursor->SetTableFieldData(BornField, Record.data(), false, day); })
                      .Code,
                  c.Code)
            << c.Day;
    }
}

TEST_F(BadValues, ASuppressedIdentityBelowZeroIsRefused) {
    Cursor->SuppressAutoInc(true);
    uint8_t id[4];
    StoreI32LE(id, 5);
    Cursor->SetFieldData(IdField, Record, false, false, id);
    Cursor->AppendRecord(Record.data(), true);
    for (int32_t bad : {-1, INT32_MIN}) {
        Cursor->SetToBegin();
        ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
        StoreI32LE(id, bad);
        Cursor->SetFieldData(IdField, Record, false, false, id);
        const TFailure appended = FailureOf([&] { Cursor->AppendRecord(Record.data(), false); });
        EXPECT_EQ(appended.Code, QUARNE_FLDLIMIT) << bad;
        EXPECT_EQ(appended.Field, "ID") << bad;
        const TFailure modified =
            FailureOf([&] { Cursor->ModifyRecord(Record.data(), true, false); });
        EXPECT_EQ(modified.Code, QUARNE_FLDLIMIT) << bad;
    }
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    EXPECT_EQ(Cursor->GetLastAutoInc(), 5);
    // 0 is what a counter started at -1 gives first.
    StoreI32LE(id, 0);
    Cursor->SetFieldData(IdField, Record, false, false, id);
    Cursor->AppendRecord(Record.data(), false);
    EXPECT_EQ(Cursor->GetRecordCount(), 2);
}

// What older programs could store (an identity below 0, a date of day 0) is no post's to
// store now, but a restructure keeps it as it stands.
TEST_F(BadValues, ARestructureKeepsValuesStoredBeforeTheChecks) {
    const uint16_t bornOffset = Cursor->GetFieldDescriptor(BornField).Offset;
    Cursor->WriteLockTable();
    TDataTable& table = *Cursor->GetTable();
    TRecord* record = nullptr;
    ASSERT_TRUE(table.AllocateRecord(nullptr, record));
    record->SetAutoInc(-3);
    uint8_t* image = record->GetImage();
    image[bornOffset] = 1;  // a value, day 0
    record->SetDirty(true);
    table.ReleaseRecord(record);
    table.IncRecordCount();
    Cursor->FlushBuffers(false, false, true, true, false);
    Cursor->WriteUnlockTable();
    Cursor->Close(false);

    TTestDefinition wider = WithBirthDate();
    wider.Fields.push_back(Field(5, "EXTRA", FieldType::Integer));
    Cursor->SetExclusive(true);
    Cursor->RestructureTable(wider.Info, false, wider.Indexes.data(), wider.SecondaryCount,
                             wider.Fields.data(), static_cast<int>(wider.Fields.size()), {}, -1,
                             true);
    Cursor->SetExclusive(false);
    Cursor->Open();
    Record.assign(Cursor->GetCursorRecordSize(), 0);
    Cursor->SetToBegin();
    ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
    EXPECT_EQ(TDataCursor::GetRecordAutoInc(Record.data()), -3);
    bool isNull = true;
    uint8_t born[4] = {1, 1, 1, 1};
    Cursor->GetFieldData(BornField, Record, isNull, born);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(LoadI32LE(born), 0);
}

TEST_F(BadValues, BlobCallsRefuseAModeOrACountNoBlobHas) {
    uint32_t size = 0;
    for (uint8_t mode : {0, 3, 255})
        EXPECT_EQ(Cursor->OpenBlob(NotesField, Record.data(), false, size, false, false, mode),
                  QUARNE_INVALIDBLOBHANDLE)
            << int(mode);
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);

    ASSERT_EQ(Cursor->OpenBlob(NotesField, Record.data(), false, size, false, false, 2), 0);
    ASSERT_EQ(Cursor->PutBlob(NotesField, Record.data(), false, 12, "twelve bytes", 0), 0);
    char target[16] = {};
    uint32_t read = 0;
    struct TCase {
        uint32_t Offset, Count;
    };
    for (const TCase& c : {TCase{0, UINT32_MAX}, TCase{1, 0x7FFFFFFFu}, TCase{0x80000000u, 1}}) {
        EXPECT_EQ(FailureOf([&] {
                      Cursor->GetBlob(NotesField, Record.data(), false, read, c.Count, target,
                                      c.Offset);
                  }).Code,
                  QUARNE_INVALIDBLOBLEN)
            << c.Offset << " " << c.Count;
        EXPECT_EQ(read, 0u);
    }
    // Past the end within what a BLOB may hold is still a read to the end.
    EXPECT_EQ(Cursor->GetBlob(NotesField, Record.data(), false, read, 16, target, 0),
              QUARNE_ENDOFBLOB);
    EXPECT_EQ(read, 12u);
    Cursor->FreeBlob(NotesField, Record.data(), true, false);
}

TEST_F(BadValues, SizedValueCallsRefuseBuffersTooSmall) {
    struct TCase {
        const char* Name;
        std::function<void()> Call;
        uint16_t Code;
        std::string FieldContext;
    };
    std::vector<uint8_t> shortRecord(Record.size() - 1);
    uint8_t two[2] = {}, four[4] = {}, eight[8] = {};
    char name[20] = {};
    bool isNull = false;
    const TCase cases[] = {
        {"read into a record too short",
         [&] { Cursor->GetFieldData(NameField, shortRecord, isNull, four); }, QUARNE_RECTOOBIG,
         ""},
        {"write into a record too short",
         [&] { Cursor->SetFieldData(IdField, shortRecord, false, false, four); },
         QUARNE_RECTOOBIG, ""},
        {"NULL into a record too short",
         [&] { Cursor->SetFieldData(NameField, shortRecord, false, false, nullptr); },
         QUARNE_RECTOOBIG, ""},
        {"text one byte short", [&] { Cursor->GetFieldData(NameField, Record, isNull, name); },
         QUARNE_FLDLIMIT, "NAME"},
        {"integer read into two bytes",
         [&] { Cursor->GetFieldData(IdField, Record, isNull, two); }, QUARNE_FLDLIMIT, "ID"},
        {"integer written from two bytes",
         [&] { Cursor->SetFieldData(BornField, Record, false, false, two); }, QUARNE_FLDLIMIT,
         "BORN"},
        {"BLOB reference read into four bytes",
         [&] { Cursor->GetFieldData(NotesField, Record, isNull, four); }, QUARNE_FLDLIMIT,
         "NOTES"},
        {"BLOB reference read into eight bytes",
         [&] { Cursor->GetFieldData(NotesField, Record, isNull, eight); }, 0, ""},
        {"BLOB reference written from four bytes",
         [&] { Cursor->SetFieldData(NotesField, Record, false, false, four); }, 0, ""},
    };
    for (const TCase& c : cases) {
        const TFailure raised = FailureOf(c.Call);
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Field, c.FieldContext) << c.Name;
    }

    // A text is read to its span's end when it has no terminator, and cut to the field.
    const std::string longer = "Grace" + std::string(40, 'x');
    Cursor->SetFieldData(NameField, Record, false, false, std::string_view(longer).substr(0, 5));
    char read[21] = {};
    Cursor->GetFieldData(NameField, Record, isNull, read);
    EXPECT_STREQ(read, "Grace");
    Cursor->SetFieldData(NameField, Record, false, false, longer);
    Cursor->GetFieldData(NameField, Record, isNull, read);
    EXPECT_EQ(std::string(read), longer.substr(0, 20));
    Cursor->SetFieldData(NameField, Record, false, false, nullptr);
    Cursor->GetFieldData(NameField, Record, isNull, read);
    EXPECT_TRUE(isNull);
}

}  // namespace
}  // namespace quarne
