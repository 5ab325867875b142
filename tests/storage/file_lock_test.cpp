// Byte-range locks and share modes between two real programs: the test binary and a child
// started from it that opens, locks, deletes and renames on command.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/file_handler.h"
#include "tests/storage/file_test_support.h"
#include "tests/support/child_process.h"

namespace quarne {
namespace {

using test::RaisedCode;
using test::TChildProcess;

// Two processes contend for one file here: the test itself and a child that keeps a single handle
// and carries out commands read line by line. Ask sends a command and waits for its reply, so the
// steps of both sides run strictly in turn without timing. Opens, deletes and renames are answered
// with "ok" or the error code, lock requests with "1" or "0". The fixture creates the file anew
// for each test, and a test ends by closing the child's input, which ends its loop, and checking
// its exit status.
int64_t Number(const std::string& text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Used on both sides: the child words its replies with it, and the parent its expected codes.
std::string CodeText(uint16_t code) {
    return code == 0 ? "ok" : std::to_string(code);
}

// Commands, one a line, each answered with one line:
//   open NAME EXCLUSIVE | close | lock OFFSET LENGTH EXCLUSIVE | unlock OFFSET LENGTH
//   delete NAME | rename OLD NEW
QUARNE_TEST_CHILD(file_peer) {
    CreateFileList();
    // Lives across commands, so an open file and its locks stay held until "close" or the end of
    // input.
    TFileHandler handle;
    std::string line;
    while (test::ChildReceive(line)) {
        // Words are split at blanks, so names sent to the child must not contain any. Missing
        // words stay empty.
        std::istringstream in(line);
        std::string command, a, b, c;
        in >> command >> a >> b >> c;
        if (command == "open") {
            handle.FileName = a;
            handle.Exclusive = b == "1";
            test::ChildSend(CodeText(RaisedCode([&] { handle.Open(); })));
        } else if (command == "close") {
            handle.Close();
            test::ChildSend("ok");
        } else if (command == "lock") {
            // Only "0" asks for a shared lock; leaving the word out means exclusive.
            test::ChildSend(handle.LockRange(true, Number(a), Number(b), c != "0") ? "1" : "0");
        } else if (command == "unlock") {
            test::ChildSend(handle.LockRange(false, Number(a), Number(b)) ? "1" : "0");
        } else if (command == "delete") {
            // A handle of its own, so that the name and state of the long-lived one are left
            // alone.
            TFileHandler other;
            other.FileName = a;
            test::ChildSend(CodeText(RaisedCode([&] { other.Delete(); })));
        } else if (command == "rename") {
            TFileHandler other;
            other.FileName = a;
            test::ChildSend(CodeText(RaisedCode([&] { other.Rename(b); })));
        } else {
            test::ChildSend("?");
        }
    }
    // The handle lets go of its file while the registry still exists.
    handle.Close();
    FreeFileList();
    return 0;
}

class FileLocks : public test::TFileLayerTest {
protected:
    void SetUp() override {
        // Must come first, because the lines below already use Dir and the registry.
        test::TFileLayerTest::SetUp();
        Name = Dir.File("SHARED.DAT");
        TFileHandler h;
        h.FileName = Name;
        // Creation holds the file exclusively, so the child can open it only once h has gone out
        // of scope.
        h.CreateFile();
        h.Write("data", 4);
    }
    std::string Ask(TChildProcess& child, const std::string& command) {
        child.Send(command);
        return child.Expect();
    }
    std::string Name;
};

constexpr int64_t TableByte = 0xFFFFFFFFLL;
// Taken with a length of 65536 this reaches up to 0xFFFFFFFE, just short of TableByte, which stays
// free.
constexpr int64_t WriterRange = 0xFFFEFFFFLL;
// Lies inside the writer's range, 700 bytes below TableByte, so it collides with a writer.
constexpr int64_t Slot = TableByte - 700;

TEST_F(FileLocks, RangesHeldByAnotherProgramAreRefusedUntilGivenBack) {
    TChildProcess child("file_peer");
    ASSERT_EQ(Ask(child, "open " + Name + " 0"), "ok");
    TFileHandler h;
    h.FileName = Name;
    h.Open();

    const int64_t record = 0xFFFFFFFELL - 5;
    EXPECT_EQ(Ask(child, "lock " + std::to_string(record) + " 1 1"), "1");
    EXPECT_FALSE(h.LockRange(true, record, 1));
    // Covers record - 3 up to record, so only its last byte meets the child's lock.
    EXPECT_FALSE(h.LockRange(true, record - 3, 4)) << "an overlap is refused as well";
    // The neighbouring byte is free, which also shows that the refused request before it left
    // nothing locked.
    EXPECT_TRUE(h.LockRange(true, record - 1, 1));
    EXPECT_EQ(Ask(child, "unlock " + std::to_string(record) + " 1"), "1");
    EXPECT_TRUE(h.LockRange(true, record, 1));
    EXPECT_TRUE(h.LockRange(false, record, 1));
    EXPECT_TRUE(h.LockRange(false, record - 1, 1));

    // A writer's range shuts out readers' shared slots inside it, and readers share slots.
    EXPECT_EQ(Ask(child, "lock " + std::to_string(WriterRange) + " 65536 1"), "1");
    EXPECT_FALSE(h.LockRange(true, Slot, 1, false));
    EXPECT_EQ(Ask(child, "unlock " + std::to_string(WriterRange) + " 65536"), "1");
    EXPECT_TRUE(h.LockRange(true, Slot, 1, false));
    // Both programs now hold the same slot, which only shared locks allow.
    EXPECT_EQ(Ask(child, "lock " + std::to_string(Slot) + " 1 0"), "1");
    EXPECT_EQ(Ask(child, "lock " + std::to_string(WriterRange) + " 65536 1"), "0");
    // With the parent's slot gone, the child's own is the only lock left in the way of the next
    // request.
    EXPECT_TRUE(h.LockRange(false, Slot, 1));
    EXPECT_EQ(Ask(child, "lock " + std::to_string(WriterRange) + " 65536 1"), "0")
        << "the child's own reader slot is in the range, refused in its process";

    // Locks go with the program's last handle.
    EXPECT_EQ(Ask(child, "lock " + std::to_string(TableByte) + " 1 1"), "1");
    EXPECT_FALSE(h.LockRange(true, TableByte, 1));
    // The child unlocks neither its slot nor TableByte; closing has to release them.
    EXPECT_EQ(Ask(child, "close"), "ok");
    EXPECT_TRUE(h.LockRange(true, TableByte, 1));
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
}

// Expected is what the parent's Open raises while the child has the file open in the given mode.
struct TShareCase {
    bool ChildExclusive;
    bool ParentExclusive;
    uint16_t Expected;
};

TEST_F(FileLocks, ShareModesHoldAcrossPrograms) {
    // Exclusive use on either side is enough for a refusal. Between programs the code is
    // QUARNE_OSEACCES even where two handles of one process would get 11013.
    const TShareCase cases[] = {
        {false, false, 0},
        {false, true, QUARNE_OSEACCES},
        {true, false, QUARNE_OSEACCES},
        {true, true, QUARNE_OSEACCES},
    };
    // One child serves the eight rounds, so each round must end with the file closed on both
    // sides.
    TChildProcess child("file_peer");
    // Also for a file with the read-only attribute, whose descriptors cannot write-lock.
    for (bool readOnly : {false, true}) {
        ASSERT_EQ(chmod(Name.c_str(), readOnly ? 0444 : 0644), 0);
        for (const TShareCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "read-only " << readOnly << ", child exclusive " << c.ChildExclusive
                         << ", parent exclusive " << c.ParentExclusive);
            ASSERT_EQ(Ask(child, "open " + Name + (c.ChildExclusive ? " 1" : " 0")), "ok");
            TFileHandler h;
            h.FileName = Name;
            h.Exclusive = c.ParentExclusive;
            EXPECT_EQ(RaisedCode([&] { h.Open(); }), c.Expected);
            // While another program has the file open it can be neither deleted nor renamed.
            TFileHandler other;
            other.FileName = Name;
            // Whether or not the open succeeded, the parent lets go here, so the refusals below
            // are due to the child alone.
            h.Close();
            EXPECT_EQ(RaisedCode([&] { other.Delete(); }), QUARNE_OSEACCES);
            EXPECT_EQ(RaisedCode([&] { other.Rename(Dir.File("MOVED.DAT")); }), QUARNE_OSEACCES);
            EXPECT_EQ(Ask(child, "close"), "ok");

            // And the other way round: what this program holds, the child cannot have.
            h.Open();
            EXPECT_EQ(Ask(child, "open " + Name + (c.ChildExclusive ? " 1" : " 0")),
                      CodeText(c.ParentExclusive || c.ChildExclusive ? QUARNE_OSEACCES : 0));
            // Needed after a refused open as well: closing a handle that is not open is still
            // answered "ok".
            EXPECT_EQ(Ask(child, "close"), "ok");
            EXPECT_EQ(Ask(child, "delete " + Name), CodeText(QUARNE_OSEACCES));
            h.Close();
        }
    }
    // The last rounds left the file read-only.
    ASSERT_EQ(chmod(Name.c_str(), 0644), 0);
    // Nobody has the file open any more, so the calls that were refused above now go through.
    EXPECT_EQ(Ask(child, "rename " + Name + " " + Dir.File("MOVED.DAT")), "ok");
    // The lower-case name still finds MOVED.DAT on disk.
    EXPECT_EQ(Ask(child, "delete " + Dir.File("moved.dat")), "ok");
    EXPECT_FALSE(EngineFileExists(Dir.File("MOVED.DAT"), false));
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace quarne
