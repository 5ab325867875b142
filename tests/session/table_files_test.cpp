// What a table operation makes on disk: only files of a table name in the directory itself,
// never through a symbolic link, nothing at all when the create is refused or fails part
// way, and errors whose OS error number is the failing call's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::CodeOf;
using test::CreateTestTable;
using test::Field;

constexpr int16_t Refused = -static_cast<int16_t>(QUARNE_OSEACCES);

std::set<std::string> Entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& file, const std::string& contents) {
    std::ofstream(file, std::ios::binary) << contents;
}

// What a call raised, with the OS error number it carried.
struct TFailure {
    uint16_t Code = 0;
    std::string Field, Table, Database;
    int32_t OSError = -1;
};

template <typename F>
TFailure FailureOf(F&& call) {
    TFailure failure;
    try {
        call();
    } catch (const EEngineError& e) {
        failure = {e.ErrorCode, e.Context[ecField], e.Context[ecTable], e.Context[ecDatabase],
                   e.OSErrorCode};
    }
    return failure;
}

// The tables live one level down, so that a name escaping upwards lands where the test
// can see it.
class TableFiles : public test::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Top = Dir.Path() + "/";
        Path = Top + "db/";
        ASSERT_EQ(mkdir(Path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((Path + "sub").c_str(), 0755), 0);
        Directory = Session->OpenDataDirectory("Tables", Path);
    }

    // Checks the definition as a create does and creates the table.
    TFailure CreateChecked(test::TTestDefinition& d, const std::string& name = "T") {
        return FailureOf([&] {
            TDataCursor checker(Directory);
            checker.SetTableName(name);
            checker.ValidateTableDefinition(
                d.Info.LanguageId, d.Info.SortId, false, false, d.Indexes.data(), d.SecondaryCount,
                d.Fields.data(), static_cast<int>(d.Fields.size()), 0, d.Info.BlobBlockSize,
                d.Info.Password, d.Info.Encrypted);
            TDataTable* table = nullptr;
            const int16_t result = Directory->CreateTable(
                name, d.Fields.data(), static_cast<int>(d.Fields.size()), d.Indexes.data(),
                d.SecondaryCount, {}, d.Info, false, false, table);
            if (result < 0) checker.RaiseError(static_cast<uint16_t>(-result));
            Directory->CloseTable(table, false, false, false);
        });
    }

    std::string Top;  // the directory above the tables' one
};

TEST_F(TableFiles, EveryTableOperationTakesANameNotAPath) {
    CreateTestTable(*Directory, "Scores");
    const std::set<std::string> before = Entries(Path);
    const std::string names[] = {"",
                                 "   ",
                                 ".",
                                 "..",
                                 " .. ",
                                 ".DAT",
                                 "..dat",
                                 "../Up",
                                 "sub/T",
                                 "sub\\T",
                                 "/tmp/Abs",
                                 "C:Drive",
                                 std::string("T\0x", 3)};
    const test::TTestDefinition d = test::TestDefinition();
    for (const std::string& name : names) {
        for (bool inMemory : {false, true}) {
            TDataTable* table = nullptr;
            EXPECT_EQ(
                Directory->CreateTable(name, d.Fields.data(), static_cast<int>(d.Fields.size()),
                                       d.Indexes.data(), 0, {}, d.Info, false, inMemory, table),
                Refused)
                << "create '" << name << "'";
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(
                Directory->OpenTable(name, table, false, false, false, inMemory, false, false),
                Refused)
                << "open '" << name << "'";
            EXPECT_EQ(Directory->RenameTable("Scores", name, false, inMemory), Refused)
                << "rename to '" << name << "'";
            EXPECT_EQ(Directory->RenameTable(name, "Other", false, inMemory), Refused)
                << "rename '" << name << "'";
            EXPECT_EQ(Directory->DeleteTable(name, inMemory), Refused) << "delete '" << name << "'";
            EXPECT_FALSE(Directory->TableExists(name, inMemory)) << name;
        }
    }
    EXPECT_EQ(Entries(Path), before);
    EXPECT_TRUE(Entries(Path + "sub").empty());
    EXPECT_EQ(Entries(Top), (std::set<std::string>{"db"}));
    EXPECT_EQ(Directory->TableCount(), 0);

    // The cursor keeps the bare name and raises the refusal with it.
    auto cursor = NewCursor("..");
    const TFailure raised = FailureOf([&] { cursor->Open(); });
    EXPECT_EQ(raised.Code, QUARNE_OSEACCES);
    EXPECT_EQ(raised.Table, "..");
    EXPECT_EQ(raised.Database, Path);

    // A name with the extension, blanks around it, and the temporary names still pass.
    EXPECT_EQ(Directory->RenameTable(" Scores.DAT ", "Results.dat", false, false), 0);
    EXPECT_EQ(OpenCursor("RESULTS")->GetFieldCount(), 3);
    for (bool inMemory : {false, true}) {
        const std::string temp = Directory->GetTempTableName(inMemory);
        CreateTestTable(*Directory, temp, {}, inMemory);
        EXPECT_EQ(Directory->DeleteTable(temp, inMemory), 0);
    }
}

TEST_F(TableFiles, ACreateNeverFollowsALinkOfItsFileNames) {
    WriteFile(Top + "target.txt", "keep me");
    // A link in place of each of the three files, and one to a file that does not exist.
    struct TLink {
        std::string Table, Link, Target;
    };
    const TLink links[] = {{"D", "D.DAT", Top + "target.txt"},
                           {"I", "I.IDX", Top + "target.txt"},
                           {"B", "B.BLB", Top + "target.txt"},
                           {"N", "n.dat", Top + "nowhere.DAT"}};
    for (const TLink& link : links)
        ASSERT_EQ(symlink(link.Target.c_str(), (Path + link.Link).c_str()), 0);
    const std::set<std::string> before = Entries(Path);
    for (const TLink& link : links) {
        test::TTestDefinition d = test::TestDefinition();
        EXPECT_EQ(CreateChecked(d, link.Table).Code, QUARNE_OSEACCES) << link.Link;
        EXPECT_EQ(Directory->TableCount(), 0);
    }
    EXPECT_EQ(Contents(Top + "target.txt"), "keep me");
    EXPECT_EQ(Entries(Top), (std::set<std::string>{"db", "target.txt"}));
    // The files made before the refused one went again; the links are as they were.
    EXPECT_EQ(Entries(Path), before);
}

TEST_F(TableFiles, ARefusedOrFailedCreateLeavesNoFile) {
    struct TCase {
        const char* Name;
        std::function<void(test::TTestDefinition&)> Break;
        uint16_t Code;
        std::string FieldContext;
    };
    const TCase cases[] = {
        // What the open's check of the data file would refuse.
        {"field number other than its position", [](auto& d) { d.Fields[1].FieldNumber = 7; },
         QUARNE_INVALIDFLDTYPE, "NAME"},
        {"default longer than its descriptor holds",
         [](auto& d) { d.Fields[1].DefaultValue.Length = 51; }, QUARNE_INVALIDVCHKSTRUCT, "NAME"},
        // What could be stored but never used.
        {"second auto-increment field",
         [](auto& d) {
             d.Fields.push_back(Field(4, "SERIAL", FieldType::Integer, 0, FieldSubType::AutoInc));
         },
         QUARNE_INVALIDFLDTYPE, "SERIAL"},
        {"string of size 0", [](auto& d) { d.Fields[1].Size = 0; }, QUARNE_INVALIDFLDTYPE, "NAME"},
        {"bytes of size 0",
         [](auto& d) { d.Fields.push_back(Field(4, "RAW", FieldType::Bytes, 0)); },
         QUARNE_INVALIDFLDTYPE, "RAW"},
        {"integer minimum above its maximum",
         [](auto& d) {
             d.Fields.push_back(Field(4, "LEVEL", FieldType::Integer));
             d.Fields[3].MinValue.Assign("10");
             d.Fields[3].MaxValue.Assign("9");
         },
         QUARNE_INVALIDVCHKSTRUCT, "LEVEL"},
        {"string minimum above its maximum",
         [](auto& d) {
             d.Fields[1].MinValue.Assign("b");
             d.Fields[1].MaxValue.Assign("a");
         },
         QUARNE_INVALIDVCHKSTRUCT, "NAME"},
        {"date minimum above its maximum",
         [](auto& d) {
             d.Fields.push_back(Field(4, "BORN", FieldType::Date));
             d.Fields[3].MinValue.Assign("2000-01-02");
             d.Fields[3].MaxValue.Assign("2000-01-01");
         },
         QUARNE_INVALIDVCHKSTRUCT, "BORN"},
        {"float minimum above its maximum",
         [](auto& d) {
             d.Fields.push_back(Field(4, "RATE", FieldType::Float));
             d.Fields[3].MinValue.Assign("0.5");
             d.Fields[3].MaxValue.Assign("0.25");
         },
         QUARNE_INVALIDVCHKSTRUCT, "RATE"},
    };
    for (const TCase& c : cases) {
        test::TTestDefinition d = test::TestDefinition();
        c.Break(d);
        const TFailure raised = CreateChecked(d);
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Field, c.FieldContext) << c.Name;
        EXPECT_EQ(raised.OSError, 0) << c.Name;
        EXPECT_EQ(Entries(Path), (std::set<std::string>{"sub"})) << c.Name;
    }

    // Failing part way: the data and index files exist when the BLOB file cannot be made.
    ASSERT_EQ(mkdir((Path + "T.BLB").c_str(), 0755), 0);
    test::TTestDefinition d = test::TestDefinition();
    EXPECT_NE(CreateChecked(d).Code, 0);
    EXPECT_EQ(Entries(Path), (std::set<std::string>{"sub", "T.BLB"}));
    EXPECT_EQ(Directory->TableCount(), 0);
}

TEST_F(TableFiles, AReplacedTableLeavesNoBlobFileOfTheOldOne) {
    test::TTestDefinition withMemo = test::TestDefinition();
    ASSERT_EQ(CreateChecked(withMemo).Code, 0);
    ASSERT_TRUE(Entries(Path).contains("T.BLB"));
    test::TTestDefinition plain = test::TestDefinition();
    plain.Fields.pop_back();  // NOTES, the memo
    ASSERT_EQ(CreateChecked(plain).Code, 0);
    EXPECT_EQ(Entries(Path), (std::set<std::string>{"sub", "T.DAT", "T.IDX"}));
}

TEST_F(TableFiles, DefinitionsTheOpenAcceptsStillPass) {
    const std::function<void(test::TTestDefinition&)> accepted[] = {
        [](auto& d) {  // equal limits, and limits relative to the clock
            d.Fields.push_back(Field(4, "LEVEL", FieldType::Integer));
            d.Fields[3].MinValue.Assign("3");
            d.Fields[3].MaxValue.Assign("3");
            d.Fields.push_back(Field(5, "SEEN", FieldType::Date));
            d.Fields[4].MinValue.Assign("CURRENT_DATE");
            d.Fields[4].MaxValue.Assign("2000-01-01");
        },
        [](auto& d) {  // a minimum alone; a string range in order
            d.Fields[1].MinValue.Assign("a");
            d.Fields.push_back(Field(4, "CODE", FieldType::String, 5));
            d.Fields[3].MinValue.Assign("A");
            d.Fields[3].MaxValue.Assign("ZZ");
        },
        [](auto& d) { d.Fields[1].DefaultValue.Assign(std::string(50, 'x')); },
    };
    int n = 0;
    for (const auto& change : accepted) {
        test::TTestDefinition d = test::TestDefinition();
        change(d);
        const std::string name = "Ok" + std::to_string(n++);
        ASSERT_EQ(CreateChecked(d, name).Code, 0) << name;
        EXPECT_EQ(OpenCursor(name)->GetFieldCount(), static_cast<int>(d.Fields.size())) << name;
    }

    // A restructure matches fields by number and renumbers the copy afterwards.
    test::TTestDefinition d = test::TestDefinition();
    d.Fields[2].FieldNumber = 9;
    TDataCursor restructured(Directory);
    restructured.SetRestructuring(true);
    EXPECT_EQ(CodeOf([&] {
                  restructured.ValidateTableDefinition(
                      0, 0, false, false, d.Indexes.data(), 0, d.Fields.data(),
                      static_cast<int>(d.Fields.size()), 0, 512, "", false);
              }),
              0);
}

TEST_F(TableFiles, AnErrorCarriesTheOSErrorOfItsOwnFailureOnly) {
    // An operating-system failure carries its number.
    const TFailure missing = FailureOf([&] { OpenCursor("Missing"); });
    EXPECT_EQ(missing.Code, QUARNE_OSENOENT);
    EXPECT_EQ(missing.OSError, ENOENT);

    // Nothing that follows carries it again, nor the failures the engine met and handled on
    // the way: names looked up under other letter cases, a missing index file recreated.
    auto notAnOSFailure = [&](const char* after) {
        test::TTestDefinition d = test::TestDefinition();
        d.Fields[1].Name.Assign("1ST");
        const TFailure raised = CreateChecked(d);
        EXPECT_EQ(raised.Code, QUARNE_INVALIDFIELDNAME) << after;
        EXPECT_EQ(raised.OSError, 0) << after;
    };
    notAnOSFailure("after a failed open");
    CreateTestTable(*Directory, "Scores");
    notAnOSFailure("after a create");
    ASSERT_EQ(unlink((Path + "Scores.IDX").c_str()), 0);
    auto cursor = OpenCursor("Scores");
    ASSERT_TRUE(cursor->GetTable()->IndexFileRecreated());
    notAnOSFailure("after an index file was recreated");
    EXPECT_FALSE(Directory->TableExists("Gone", false));
    const TFailure open = FailureOf([&] { cursor->SetExclusive(true); });
    EXPECT_EQ(open.Code, QUARNE_TABLEOPEN);
    EXPECT_EQ(open.OSError, 0) << "after an existence test that found nothing";
}

}  // namespace
}  // namespace quarne
