// Writes that fail for want of room: a full file system (a small tmpfs mounted in a mount
// namespace of the writer's own) and the file-size limit. The writer is a child process: it
// creates a table with no room for it, or posts until a post or a commit fails, reports every
// post it was told went through, frees the room, posts once more and copies the table out. This process then opens the copy, so
// the files are checked by another program, record by record and by every index.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/session/editing_test_support.h"
#include "tests/support/child_process.h"

namespace quarne {
namespace {

using namespace test::editing;
using test::ChildReceive;
using test::ChildSend;
using test::TChildProcess;

// Log: ID (auto-increment), VALUE (integer, unique index ByValue), NAME (string 20, index
// ByName), DATA (binary BLOB, 512-byte blocks).
constexpr int LogValue = 2;
constexpr int LogName = 3;
constexpr int LogData = 4;

TTableLayout LogLayout() {
    TTableLayout layout;
    const int id = layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("VALUE", FieldType::Integer);
    layout.AddField("NAME", FieldType::String, 20);
    layout.AddField("DATA", FieldType::Blob, 0, FieldSubType::Binary);
    layout.SetPrimary({id});
    layout.AddIndex("ByValue", {LogValue}, true);
    layout.AddIndex("ByName", {LogName});
    layout.Info.BlobBlockSize = 512;
    return layout;
}

std::string LogNameOf(int32_t value) {
    return "n" + std::to_string(value % 97) + "-" + std::to_string(value);
}

// The BLOB of a record holding value after it was posted with version: empty for version 0.
std::vector<uint8_t> LogBlob(int32_t value, int32_t version) {
    if (version == 0) return {};
    return Pattern(static_cast<size_t>(700 + (version % 5) * 9000), value + version);
}

// ---- The writer ----

bool WriteText(const std::string& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
    return static_cast<bool>(out.flush());
}

// A mount namespace of this process's own (through a user namespace where this process may
// not make one alone), with a tmpfs of size bytes at dir; false with the reason otherwise.
bool MountSmallFileSystem(const std::string& dir, int64_t size, std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace: ") + std::strerror(errno);
            return false;
        }
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            why = "no user namespace mapping";
            return false;
        }
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    const std::string options = "size=" + std::to_string(size);
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Fills the file system up to slack bytes with the file filler.
void FillFileSystem(const std::string& filler, int64_t slack) {
    std::FILE* file = std::fopen(filler.c_str(), "wb");
    if (file == nullptr) return;
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
    }
    std::fclose(file);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(filler));
    std::filesystem::resize_file(filler, static_cast<uintmax_t>(std::max<int64_t>(0, size - slack)));
}

int64_t LargestFile(const std::string& dir) {
    int64_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        largest = std::max<int64_t>(largest, static_cast<int64_t>(entry.file_size()));
    return largest;
}

void SetFileSizeLimit(rlim_t limit) {
    rlimit value{};
    getrlimit(RLIMIT_FSIZE, &value);
    value.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &value);
}

class TLogWriter {
public:
    TLogWriter(TDataDirectory& directory, const std::string& name)
        : Cursor(&directory) {
        Cursor.SetTableName(name);
        Cursor.Open();
        Buffer = NewBuffer(Cursor);
    }

    // "post <id> <value> <version>" once the append went through.
    void Append(int32_t value, int32_t version) {
        Cursor.InitRecord(Buffer.data());
        Fill(value, version);
        Cursor.AppendRecord(Buffer.data(), false);
        Report(TDataCursor::GetRecordAutoInc(Buffer.data()), value, version);
    }

    // The record with that id gets the BLOB of version.
    void Modify(int32_t id, int32_t value, int32_t version) {
        Cursor.SetToBegin();
        for (;;) {
            if (Cursor.GetNextRecord(Buffer.data()) != 0) throw std::runtime_error("no record");
            if (TDataCursor::GetRecordAutoInc(Buffer.data()) == id) break;
        }
        Fill(value, version);
        Cursor.ModifyRecord(Buffer.data(), true, false);
        Report(id, value, version);
    }

    void Close() { Cursor.Close(false); }

private:
    void Fill(int32_t value, int32_t version) {
        SetInteger(Cursor, Buffer, LogValue, value);
        SetString(Cursor, Buffer, LogName, LogNameOf(value));
        const std::vector<uint8_t> blob = LogBlob(value, version);
        if (!blob.empty()) WriteBlob(Cursor, Buffer, LogData, blob, 4000);
    }
    static void Report(int32_t id, int32_t value, int32_t version) {
        ChildSend("post " + std::to_string(id) + " " + std::to_string(value) + " " +
                  std::to_string(version));
    }

    TDataCursor Cursor;
    std::vector<uint8_t> Buffer;
};

void CreateLog(TDataDirectory& directory) {
    TTableLayout layout = LogLayout();
    TDataCursor checker(&directory);
    checker.SetTableName("Log");
    checker.ValidateTableDefinition(0, 0, false, false, layout.Indexes.data(),
                                    layout.SecondaryCount, layout.Fields.data(),
                                    static_cast<int>(layout.Fields.size()), 0,
                                    layout.Info.BlobBlockSize, "", false);
    TDataTable* table = nullptr;
    if (directory.CreateTable("Log", layout.Fields.data(), static_cast<int>(layout.Fields.size()),
                              layout.Indexes.data(), layout.SecondaryCount, {}, layout.Info,
                              false, false, table) != 0)
        throw std::runtime_error("create failed");
    directory.CloseTable(table, false, false, false);
}

// Posts of the scenario until one fails: "failed <code>" then. Records of the first phase
// have ids 1..20 and values 1..20.
void PostUntilFailure(TDataDirectory& directory, TLogWriter& log, const std::string& scenario) {
    try {
        if (scenario == "records" || scenario == "blobs") {
            for (int32_t i = 0; i < 100000; ++i)
                log.Append(1000 + i, scenario == "blobs" ? 1 + i : 0);
        } else if (scenario == "modify") {
            for (int32_t version = 2; version < 100000; ++version)
                log.Modify(1 + version % 20, 1 + version % 20, version);
        } else {
            directory.StartTransaction();
            ChildSend("begin");
            // Small enough to fit once the room is back, for the commit tried again.
            for (int32_t i = 0; i < 300; ++i)
                log.Append(1000 + i, scenario == "retry" ? 5 * (1 + i) : 1 + i);
            ChildSend("commit");
            directory.Commit(true, false);
        }
        ChildSend("nofail");
    } catch (const EEngineError& e) {
        ChildSend("failed " + std::to_string(e.ErrorCode) + " " +
                  std::to_string(directory.InTransaction ? 1 : 0));
    }
}

// args: limit kind ("disk" or "size"), scenario, work directory, output directory.
QUARNE_TEST_CHILD(room_writer) {
    const std::string& kind = args.at(0);
    const std::string& scenario = args.at(1);
    const std::string& work = args.at(2);
    const std::string& out = args.at(3);
    std::signal(SIGXFSZ, SIG_IGN);
    std::string why;
    if (kind == "disk" && !MountSmallFileSystem(work, 640 * 1024, why)) {
        ChildSend("skip " + why);
        return 0;
    }
    const std::string filler = work + "/filler";
    StartEngine();
    try {
        TDataSession* session = GetEngineSession();
        TDataDirectory* directory = session->OpenDataDirectory("", work);
        if (scenario == "create") {
            // No room for the new table's headers: the create fails and leaves nothing.
            if (kind == "disk")
                FillFileSystem(filler, 0);
            else
                SetFileSizeLimit(256);
            try {
                CreateLog(*directory);
                ChildSend("nofail");
            } catch (const EEngineError& e) {
                ChildSend("failed " + std::to_string(e.ErrorCode) + " 0");
            }
            for (const auto& entry : std::filesystem::directory_iterator(work))
                if (entry.path().filename() != "filler")
                    ChildSend("left " + entry.path().filename().string());
            if (kind == "disk")
                std::filesystem::remove(filler);
            else
                SetFileSizeLimit(RLIM_INFINITY);
        }
        CreateLog(*directory);
        TLogWriter log(*directory, "Log");
        for (int32_t value = 1; value <= 20; ++value)
            log.Append(value, value % 3 == 0 ? 1 : 0);

        // The room runs out a few posts later.
        const int64_t slack = scenario == "records" ? 8192 : 24576;
        if (kind == "disk")
            FillFileSystem(filler, slack);
        else
            SetFileSizeLimit(static_cast<rlim_t>(LargestFile(work) + slack));
        if (scenario != "create") PostUntilFailure(*directory, log, scenario);

        // Room again: the table goes on.
        if (kind == "disk")
            std::filesystem::remove(filler);
        else
            SetFileSizeLimit(RLIM_INFINITY);
        if (directory->InTransaction) {
            if (scenario == "retry") {
                directory->Commit(true, false);
                ChildSend("committed");
            } else {
                directory->Rollback();
                ChildSend("rolledback");
            }
        }
        log.Append(900000, 7);
        log.Close();
        session->CloseDataDirectory(directory);
    } catch (const EEngineError& e) {
        std::fprintf(stderr, "engine error %u: %s\n", e.ErrorCode, e.what());
        StopEngine();
        return 1;
    }
    StopEngine();
    for (const char* extension : {".DAT", ".IDX", ".BLB"})
        std::filesystem::copy_file(work + "/Log" + extension, out + "/Log" + extension);
    ChildSend("done");
    return 0;
}

// ---- The check ----

struct TLogRecord {
    int32_t Value = 0;
    int32_t Version = 0;
    bool operator==(const TLogRecord&) const = default;
};

struct TWriterReport {
    std::string Skip;
    std::map<int32_t, TLogRecord> Posted;  // by id
    // Posts of an open transaction, which count once it is committed.
    std::map<int32_t, TLogRecord> Pending;
    uint16_t FailedCode = 0;
    bool StillInTransaction = false;
    bool CommitStarted = false;
    // Files a failed create left behind.
    std::vector<std::string> LeftFiles;
    bool Done = false;
};

TWriterReport RunWriter(const std::vector<std::string>& args) {
    TChildProcess child("room_writer", args);
    TWriterReport report;
    bool transaction = false;
    std::string line;
    while (child.Receive(line, 120000)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "skip") {
            std::getline(in, report.Skip);
        } else if (word == "post") {
            int32_t id = 0;
            TLogRecord record;
            in >> id >> record.Value >> record.Version;
            (transaction ? report.Pending : report.Posted)[id] = record;
        } else if (word == "begin") {
            transaction = true;
        } else if (word == "commit") {
            report.CommitStarted = true;
        } else if (word == "failed") {
            int flag = 0;
            in >> report.FailedCode >> flag;
            report.StillInTransaction = flag != 0;
        } else if (word == "committed") {
            report.Posted.insert(report.Pending.begin(), report.Pending.end());
            report.Pending.clear();
            transaction = false;
        } else if (word == "rolledback") {
            report.Pending.clear();
            transaction = false;
        } else if (word == "left") {
            std::string name;
            in >> name;
            report.LeftFiles.push_back(name);
        } else if (word == "done") {
            report.Done = true;
        } else {
            ADD_FAILURE() << "writer: " << line;
        }
    }
    EXPECT_EQ(child.Wait(), 0);
    return report;
}

class FailedWriteTest
    : public EditingTest,
      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

// The records read in one order, checked against what the writer reported.
void ExpectOrder(TDataCursor& cursor, const std::map<int32_t, TLogRecord>& expected,
                 const std::string& order) {
    std::vector<uint8_t> buffer = NewBuffer(cursor);
    std::map<int32_t, TLogRecord> found;
    std::vector<int32_t> keys;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
        const int32_t id = TDataCursor::GetRecordAutoInc(buffer.data());
        const int32_t value = GetInteger(cursor, buffer, LogValue);
        ASSERT_EQ(GetString(cursor, buffer, LogName), LogNameOf(value)) << order << " id " << id;
        const auto it = expected.find(id);
        const int32_t version = it == expected.end() ? -1 : it->second.Version;
        ASSERT_EQ(ReadBlob(cursor, buffer, LogData, 5000), LogBlob(value, version))
            << order << " id " << id;
        found[id] = TLogRecord{value, version};
        keys.push_back(order == "ByValue" ? value : id);
    }
    EXPECT_EQ(found, expected) << order;
    if (order == "" || order == "ByValue") {
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << order;
    }
}

TEST_P(FailedWriteTest, KeepsEveryCommittedRecordAndNoneOfTheFailedChange) {
    const std::string kind = std::get<0>(GetParam());
    const std::string scenario = std::get<1>(GetParam());
    const std::string work = Dir.File("work");
    const std::string out = Dir.File("out");
    std::filesystem::create_directory(work);
    std::filesystem::create_directory(out);
    const TWriterReport report = RunWriter({kind, scenario, work, out});
    if (!report.Skip.empty()) GTEST_SKIP() << "no small file system here:" << report.Skip;
    ASSERT_TRUE(report.Done);
    EXPECT_EQ(report.FailedCode, QUARNE_WRITEERR) << "the room never ran out";
    EXPECT_TRUE(report.LeftFiles.empty()) << report.LeftFiles.front();
    const bool transaction = scenario == "rollback" || scenario == "retry";
    if (transaction) {
        EXPECT_TRUE(report.CommitStarted);
        EXPECT_TRUE(report.StillInTransaction) << "a failed commit ends the transaction";
    }
    // The phase before the room ran out, the posts after it and the one after room came back.
    ASSERT_GE(report.Posted.size(), 21u);

    TDataDirectory* copy = Session->OpenDataDirectory("Out", out);
    TDataCursor cursor(copy);
    cursor.SetTableName("Log");
    cursor.Open();
    EXPECT_EQ(cursor.GetTableRecordCount(), static_cast<int32_t>(report.Posted.size()));
    for (const char* order : {"", "ByValue", "ByName"}) {
        cursor.SetIndexName(order);
        ExpectOrder(cursor, report.Posted, order);
    }
    cursor.SwitchIndex(TDataCursor::NaturalOrderSlot);
    ExpectOrder(cursor, report.Posted, "natural");
    cursor.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Limits, FailedWriteTest,
                         ::testing::Combine(::testing::Values("disk", "size"),
                                            ::testing::Values("create", "records", "blobs",
                                                              "modify", "rollback", "retry")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param);
                         });

}  // namespace
}  // namespace quarne
