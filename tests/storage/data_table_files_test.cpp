// The open table's file set: names, create and open, the recreated index file, rename,
// delete, empty, the index file's backup, read-only files and reference counting.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/storage/data_table_test_support.h"

namespace quarne {
namespace {

namespace fs = std::filesystem;
using test::CodeOf;
using test::ReadFileBytes;

// Drives an open table's data, index and BLOB files through create, open, rename, empty, backup
// and delete, and checks error codes as well as what lies on disk. Tables are made closed under
// Owner; NewTable then gives an unopened object for renames, deletes and opens expected to fail,
// while OpenTable gives one ready for use. OtherOwner plays a second session on the same files.
// Both helpers return references to tables that outlive the enclosing block, so a test that needs
// the files released calls Close itself.
class DataTableFiles : public test::DataTableTest {};

// SetFileNames only works out names, so no file has to exist. Surrounding blanks go and a data
// file extension in either case is replaced, but a foreign one counts as part of the name:
// Orders.TXT becomes Orders.TXT.DAT, not Orders.DAT.
TEST_F(DataTableFiles, NamesEndInTheFilesExtensions) {
    struct Case {
        const char* name;
        const char* data;
        const char* index;
        const char* blob;
    };
    const Case cases[] = {
        {"Orders", "Orders.DAT", "Orders.IDX", "Orders.BLB"},
        {"Orders.DAT", "Orders.DAT", "Orders.IDX", "Orders.BLB"},
        {"Orders.dat", "Orders.DAT", "Orders.IDX", "Orders.BLB"},
        {" Orders ", "Orders.DAT", "Orders.IDX", "Orders.BLB"},
        {"Orders.TXT", "Orders.TXT.DAT", "Orders.TXT.IDX", "Orders.TXT.BLB"},
    };
    for (const Case& c : cases) {
        TDataTable& table = NewTable(c.name);
        table.SetFileNames();
        EXPECT_EQ(table.GetDataFile().FileName, File(c.data)) << c.name;
        EXPECT_EQ(table.GetIndexFile().FileName, File(c.index)) << c.name;
        EXPECT_EQ(table.GetBlobFile().FileName, File(c.blob)) << c.name;
    }
}

TEST_F(DataTableFiles, CreatedTableOpensWithEverythingItWasGiven) {
    test::CreateTable(Owner, "T", false, true);
    EXPECT_TRUE(fs::exists(File("T.DAT")));
    EXPECT_TRUE(fs::exists(File("T.IDX")));
    // A table without BLOB fields never has a BLOB file.
    EXPECT_FALSE(fs::exists(File("T.BLB")));

    TDataTable& table = OpenTable("T");
    EXPECT_TRUE(table.IsOpen());
    EXPECT_FALSE(table.IndexFileRecreated());
    EXPECT_FALSE(table.IsReadOnly());
    EXPECT_EQ(table.GetFieldCount(), 2);
    EXPECT_EQ(table.GetBlobFieldCount(), 0);
    EXPECT_EQ(table.GetDescription(), "Scores");
    EXPECT_EQ(table.GetUserMajorVersion(), 1);
    EXPECT_EQ(table.GetUserMinorVersion(), 2);
    // The count leaves out slot 0: this table answers for descriptors 0 and 1 and still reports
    // one index.
    EXPECT_EQ(table.GetIndexCount(), 1);
    EXPECT_EQ(table.GetIndexDescriptor(1).Name, "ByName");
    EXPECT_EQ(table.GetIndexDescriptor(0).FieldNumbers[0], 1);
    // Field positions start at 1, so the second of the two fields is at 2.
    EXPECT_EQ(table.FindFieldPosition("name"), 2);
    table.VerifyFiles();

    test::WriteRecord(table, "Alpha");
    table.Close(false);
    EXPECT_FALSE(fs::exists(File("T.BLB")));
}

// The writer stays open and nothing here flushes it, so the reader, under its own owner, depends
// on WriteRecord having brought both records to the files.
TEST_F(DataTableFiles, FlushedRecordsAreThereAfterAFreshOpen) {
    test::CreateTable(Owner, "T", false);
    TDataTable& writer = OpenTable("T");
    test::WriteRecord(writer, "Alpha");
    test::WriteRecord(writer, "Beta");
    TDataTable& reader = OpenTable("T", false, &OtherOwner);
    EXPECT_EQ(reader.GetPhysicalRecordCount(), 2);
    EXPECT_EQ(reader.GetRecordCount(), 2);
    EXPECT_EQ(test::RecordName(reader, 1), "Alpha");
    EXPECT_EQ(test::RecordName(reader, 2), "Beta");
}

// Stores a block in one open and reads it back in a later one, so the bytes have to come through
// the BLOB file. The block is released before the close, just as every block fetched or made here
// is.
TEST_F(DataTableFiles, BlobTableKeepsItsBlocks) {
    test::CreateTable(Owner, "B", true);
    ASSERT_TRUE(fs::exists(File("B.BLB")));
    {
        TDataTable& table = OpenTable("B", true);
        TBlock* block = table.NewBlock(nullptr);
        ASSERT_NE(block, nullptr);
        block->WriteData(0, 5, "hello");
        table.ReleaseBlock(block);
        table.Close(false);
    }
    TDataTable& table = OpenTable("B");
    EXPECT_EQ(table.GetBlobBlockCount(), 1);
    TBlock* block = nullptr;
    ASSERT_TRUE(table.GetBlock(nullptr, 1, 1, false, block));
    // Six zeroed bytes for five characters: ReadData fills the first five and the last zero ends
    // the string for the comparison.
    char text[6] = {};
    block->ReadData(0, 5, text);
    EXPECT_STREQ(text, "hello");
    table.ReleaseBlock(block);
}

// Index definitions live in the index file, so ByName is lost with it and the count drops from 1
// to 0. The size is checked before Close, which shows that the open itself wrote the file. The
// recreated flag belongs to that one open and is cleared by closing.
TEST_F(DataTableFiles, MissingIndexFileIsRecreatedAndWrittenAtOnce) {
    test::CreateTable(Owner, "T", false, true);
    fs::remove(File("T.IDX"));
    TDataTable& table = OpenTable("T");
    EXPECT_TRUE(table.IndexFileRecreated());
    // Only the two built-in slots, and the header is on disk already.
    EXPECT_EQ(table.GetIndexCount(), 0);
    EXPECT_EQ(table.GetIndexDescriptor(31).Name, "Sys Deleted");
    EXPECT_EQ(table.GetIndexDescriptor(32).Name, "Sys Text");
    EXPECT_GE(fs::file_size(File("T.IDX")), 4096u);
    table.VerifyFiles();
    table.Close(false);
    EXPECT_FALSE(table.IndexFileRecreated());
}

// The open must find t.idx when it looks for T.IDX; otherwise it would make an empty index file
// and lose ByName. The check that T.IDX is absent needs a file system that tells case apart.
TEST_F(DataTableFiles, IndexFileUnderAnotherCaseIsOpenedNotReplaced) {
    test::CreateTable(Owner, "T", false, true);
    fs::rename(File("T.IDX"), File("t.idx"));
    // Taken before the open, so the last comparison proves that opening and closing an unchanged
    // table leaves the index file's bytes alone.
    const auto before = ReadFileBytes(File("t.idx"));
    TDataTable& table = OpenTable("T");
    EXPECT_FALSE(table.IndexFileRecreated());
    EXPECT_EQ(table.GetIndexDescriptor(1).Name, "ByName");
    table.Close(false);
    EXPECT_FALSE(fs::exists(File("T.IDX")));
    EXPECT_EQ(ReadFileBytes(File("t.idx")), before);
}

// A directory holds the index file's name. It is neither a usable index file nor a missing one, so
// the open has to fail instead of recreating anything. The exact code is left open and only
// success is ruled out.
TEST_F(DataTableFiles, AnIndexNameThatIsNoFileIsNotReplaced) {
    test::CreateTable(Owner, "T", false);
    fs::remove(File("T.IDX"));
    fs::create_directory(File("T.IDX"));
    TDataTable& table = NewTable("T");
    EXPECT_NE(CodeOf([&] { table.Open(); }), 0);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_TRUE(fs::is_directory(File("T.IDX")));
    // The failed open gave its data file back: an exclusive open now works.
    TDataTable& other = NewTable("T");
    other.SetExclusive(true);
    // Only the access error is ruled out, since that is what a data file still held by the first
    // table would give. Any other result passes.
    EXPECT_NE(CodeOf([&] { other.Open(); }), QUARNE_OSEACCES);
}

// A failed open must leave no trace: the reference count returns to 0, and no index file is
// recreated for a table whose data file does not exist.
TEST_F(DataTableFiles, MissingDataFileFailsTheOpen) {
    TDataTable& table = NewTable("None");
    EXPECT_EQ(CodeOf([&] { table.Open(); }), QUARNE_OSENOENT);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_EQ(table.GetReferenceCount(), 0);
    EXPECT_FALSE(fs::exists(File("None.IDX")));
}

TEST_F(DataTableFiles, ExclusiveOpenExcludesEveryOtherOpen) {
    test::CreateTable(Owner, "T", false);
    OpenTable("T", true);
    TDataTable& other = NewTable("T", &OtherOwner);
    EXPECT_EQ(CodeOf([&] { other.Open(); }), QUARNE_OSEACCES);
    EXPECT_FALSE(other.IsOpen());
}

// The table closes only when its count is 0 and no transaction runs. The count goes 1, 2 with the
// second Open, 1 after the first Close and 0 after the next, where the transaction alone keeps the
// table open. After the rollback, one more Open and Close takes it to 1 and back to 0, and now it
// closes.
TEST_F(DataTableFiles, CloseWhileReferencedOrInATransactionKeepsTheTableOpen) {
    test::CreateTable(Owner, "T", false);
    TDataTable& table = OpenTable("T");
    table.Open();
    EXPECT_EQ(table.GetReferenceCount(), 2);
    table.Close(false);
    EXPECT_TRUE(table.IsOpen());
    table.StartTransaction();
    table.Close(false);
    EXPECT_TRUE(table.IsOpen());
    EXPECT_EQ(table.GetReferenceCount(), 0);
    table.Rollback();
    table.Open();
    table.Close(false);
    EXPECT_FALSE(table.IsOpen());
}

TEST_F(DataTableFiles, RenameMovesAllFilesButNeverOverAnotherTable) {
    test::CreateTable(Owner, "A", true);
    test::CreateTable(Owner, "B", false);
    TDataTable& a = NewTable("A");
    // B has a data and an index file in the way. The refusal must leave both tables complete, so
    // all five files are looked for afterwards.
    EXPECT_EQ(CodeOf([&] { a.RenameFiles("B", false); }), QUARNE_TABLEEXISTS);
    for (const char* name : {"A.DAT", "A.IDX", "A.BLB", "B.DAT", "B.IDX"})
        EXPECT_TRUE(fs::exists(File(name))) << name;

    // B has no BLOB file, yet a stray one under A's new name blocks the whole rename.
    { std::ofstream(File("C.BLB")) << "x"; }
    EXPECT_EQ(CodeOf([&] { a.RenameFiles("C", false); }), QUARNE_TABLEEXISTS);
    EXPECT_TRUE(fs::exists(File("A.DAT")));
    fs::remove(File("C.BLB"));

    a.RenameFiles("C", false);
    for (const char* name : {"A.DAT", "A.IDX", "A.BLB"})
        EXPECT_FALSE(fs::exists(File(name)));
    TDataTable& c = OpenTable("C");
    EXPECT_EQ(c.GetBlobFieldCount(), 1);
    c.VerifyFiles();
}

TEST_F(DataTableFiles, ARenameThatFailsHalfwayPutsTheMovedFilesBack) {
    test::CreateTable(Owner, "A", true);
    // Not a file, so not a table in the way; the index file's move fails on it.
    fs::create_directory(File("C.IDX"));
    // The data file's new name is free, so this failure comes from the index file's move.
    // Afterwards the data file must be back under A, or the table would be split between two
    // names.
    EXPECT_NE(CodeOf([&] { NewTable("A").RenameFiles("C", false); }), 0);
    for (const char* name : {"A.DAT", "A.IDX", "A.BLB"})
        EXPECT_TRUE(fs::exists(File(name))) << name;
    EXPECT_FALSE(fs::exists(File("C.DAT")));
    EXPECT_FALSE(fs::exists(File("C.BLB")));
    OpenTable("A").VerifyFiles();
}

TEST_F(DataTableFiles, RenameToBackupReplacesOlderBackups) {
    test::CreateTable(Owner, "T", true);
    for (const char* name : {"T.DBK", "T.IBK", "T.BBK"})
        std::ofstream(File(name)) << "old";
    const auto data = ReadFileBytes(File("T.DAT"));
    NewTable("T").RenameFiles("T", true);
    EXPECT_EQ(ReadFileBytes(File("T.DBK")), data);
    // The old backups hold the three bytes of "old", so anything longer shows they were replaced.
    // The data file's backup is compared byte for byte instead.
    EXPECT_GT(fs::file_size(File("T.IBK")), 3u);
    EXPECT_GT(fs::file_size(File("T.BBK")), 3u);
    EXPECT_FALSE(fs::exists(File("T.DAT")));
}

TEST_F(DataTableFiles, RenameWithAPathMovesToThatPath) {
    test::CreateTable(Owner, "T", false);
    fs::create_directory(File("sub"));
    // A name with a path decides the directory too, whereas the plain names in the other renames
    // keep the files beside the old ones.
    NewTable("T").RenameFiles(File("sub/U"), false);
    EXPECT_TRUE(fs::exists(File("sub/U.DAT")));
    EXPECT_TRUE(fs::exists(File("sub/U.IDX")));
}

TEST_F(DataTableFiles, DeleteRemovesEveryFileAndToleratesMissingOnes) {
    test::CreateTable(Owner, "T", true);
    NewTable("T").DeleteFiles();
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"})
        EXPECT_FALSE(fs::exists(File(name)));

    test::CreateTable(Owner, "U", false);
    fs::remove(File("U.IDX"));
    NewTable("U").DeleteFiles();
    EXPECT_FALSE(fs::exists(File("U.DAT")));

    // The data file is the exception to the tolerance: a missing index file is passed over, but
    // without a data file there is no table to delete and the call fails.
    EXPECT_EQ(CodeOf([&] { NewTable("U").DeleteFiles(); }), QUARNE_OSENOENT);
}

TEST_F(DataTableFiles, DeleteRefusesATableInUse) {
    test::CreateTable(Owner, "T", false);
    OpenTable("T", false, &OtherOwner);
    EXPECT_EQ(CodeOf([&] { NewTable("T").DeleteFiles(); }), QUARNE_OSEACCES);
    EXPECT_TRUE(fs::exists(File("T.DAT")));
}

TEST_F(DataTableFiles, EmptyLeavesTheDefinitionAndNoRecords) {
    test::CreateTable(Owner, "T", true, true);
    {
        TDataTable& table = OpenTable("T", true);
        test::AppendRecord(table, "Alpha");
        test::AppendRecord(table, "Beta");
        TBlock* block = table.NewBlock(nullptr);
        table.ReleaseBlock(block);
        // AppendRecord is followed by an explicit flush, so that Empty has stored records and a
        // stored block to drop and not just buffered ones.
        table.FlushBuffers(false, false, false, false, false);
        table.Empty();
        EXPECT_EQ(table.GetPhysicalRecordCount(), 0);
        EXPECT_EQ(table.GetRecordCount(), 0);
        EXPECT_EQ(table.GetBlobBlockCount(), 0);
        table.Close(false);
    }
    TDataTable& table = OpenTable("T");
    EXPECT_EQ(table.GetPhysicalRecordCount(), 0);
    EXPECT_EQ(table.GetRecordCount(), 0);
    EXPECT_EQ(table.GetIndexDescriptor(1).Name, "ByName");
    // Three fields, not two, because this table was created with the BLOB field.
    EXPECT_EQ(table.GetFieldCount(), 3);
    table.VerifyFiles();
}

// The room the posts of an open table make past what the headers count goes with the last
// handle on the files: a create, an emptied table and a table left by everyone have the
// files as long as their headers say.
TEST_F(DataTableFiles, FilesAtRestAreAsLongAsTheirHeadersCount) {
    // Opens the table shared under OtherOwner to read the lengths its headers count, and compares
    // them with the sizes on disk. An exclusive handle must be closed before the call, or this
    // open would be refused.
    const auto exact = [&](const std::string& name) {
        TDataTable& table = OpenTable(name, false, &OtherOwner);
        const bool result = fs::file_size(File(name + ".DAT")) ==
                                static_cast<uintmax_t>(table.GetDataFile().GetStoredLength()) &&
                            fs::file_size(File(name + ".IDX")) ==
                                static_cast<uintmax_t>(table.GetIndexFile().GetStoredLength());
        table.Close(false);
        return result;
    };
    // The extra room comes from posts, so the write has to stand between BeginPost and EndPost
    // here, unlike the bare WriteRecord of other tests.
    const auto post = [](TDataTable& table, const std::string& name) {
        table.BeginPost();
        test::WriteRecord(table, name);
        table.EndPost();
    };
    test::CreateTable(Owner, "T", false, true);
    // An empty table's data file is 127 + 1536 = 1663 bytes long. The same figure must return
    // after Empty at the end of the test.
    EXPECT_EQ(fs::file_size(File("T.DAT")), 127u + 2 * 768);
    EXPECT_EQ(fs::file_size(File("T.IDX")), 4096u);

    // Two sessions of this program: the first to close leaves the room to the other.
    TDataTable& first = OpenTable("T");
    TDataTable& second = OpenTable("T", false, &OtherOwner);
    post(first, "Alpha");
    post(second, "Beta");
    // Read from the table that posted last, so it covers both records, and kept in a local because
    // it is still needed once that table is closed.
    const uintmax_t counted = static_cast<uintmax_t>(second.GetDataFile().GetStoredLength());
    EXPECT_GT(fs::file_size(File("T.DAT")), counted);
    first.Close(false);
    EXPECT_GT(fs::file_size(File("T.DAT")), counted);
    second.Close(false);
    EXPECT_EQ(fs::file_size(File("T.DAT")), counted);
    EXPECT_TRUE(exact("T"));

    // An exclusive table writing each post back, then emptied.
    Owner.Settings.ForceBufferFlush = true;
    {
        TDataTable& table = OpenTable("T", true);
        post(table, "Gamma");
        EXPECT_GT(fs::file_size(File("T.DAT")),
                  static_cast<uintmax_t>(table.GetDataFile().GetStoredLength()));
        table.Close(false);
    }
    EXPECT_TRUE(exact("T"));
    {
        TDataTable& table = OpenTable("T", true);
        post(table, "Delta");
        table.Empty();
        table.FlushBuffers(false, false, false, false, false);
        table.Close(false);
    }
    // Alpha, Beta, Gamma and Delta are all gone, and so is the room their posts made: the file is
    // back at 1663 bytes.
    EXPECT_EQ(fs::file_size(File("T.DAT")), 127u + 2 * 768);
    EXPECT_TRUE(exact("T"));
}

TEST_F(DataTableFiles, IndexFileBackupAndRestore) {
    test::CreateTable(Owner, "T", false);
    TDataTable& table = OpenTable("T", true);
    table.BackupIndexFile();
    ASSERT_TRUE(fs::exists(File("T.IBK")));
    const auto backup = ReadFileBytes(File("T.IBK"));
    EXPECT_EQ(backup, ReadFileBytes(File("T.IDX")));

    // The table was created without this index, so the count goes from 0 to 1 and the flush
    // changes the file. That gives the restore something visible to undo.
    table.AddIndexDescriptor(test::TableIndexes(true)[1]);
    table.FlushBuffers(false, false, false, false, false);
    EXPECT_NE(ReadFileBytes(File("T.IDX")), backup);

    // With false first, the backup's content comes back, in the open table as well as on disk, and
    // the added index is gone. The next test passes true and keeps it. Both calls remove the
    // backup.
    table.RestoreIndexFile(false, true);
    EXPECT_EQ(table.GetIndexCount(), 0);
    EXPECT_FALSE(fs::exists(File("T.IBK")));
    table.Close(false);
    TDataTable& reopened = OpenTable("T");
    EXPECT_EQ(reopened.GetIndexCount(), 0);
}

TEST_F(DataTableFiles, RestoreCanKeepTheIndexFileAndOnlyDropTheBackup) {
    test::CreateTable(Owner, "T", false);
    TDataTable& table = OpenTable("T", true);
    table.BackupIndexFile();
    table.AddIndexDescriptor(test::TableIndexes(true)[1]);
    table.RestoreIndexFile(true, true);
    EXPECT_EQ(table.GetIndexCount(), 1);
    EXPECT_FALSE(fs::exists(File("T.IBK")));
}

TEST_F(DataTableFiles, FailedCreateLeavesNoFiles) {
    auto indexes = test::TableIndexes(true);
    indexes[2] = indexes[1];  // the same name twice
    const auto fields = test::TableFields(true);
    TDataTable& table = NewTable("Bad");
    table.SetExclusive(true);
    // The count of 2 leaves out slot 0, so slots 1 and 2 are both read and their equal names
    // collide. Whatever the create had made by then must be removed again.
    EXPECT_EQ(CodeOf([&] {
                  table.CreateFiles(0, 0, indexes.data(), 2, fields.data(),
                                    static_cast<int>(fields.size()), 512, "", "", false, 0, 0);
              }),
              QUARNE_INDEXEXISTS);
    EXPECT_FALSE(table.IsOpen());
    for (const char* name : {"Bad.DAT", "Bad.IDX", "Bad.BLB"})
        EXPECT_FALSE(fs::exists(File(name))) << name;
}

TEST_F(DataTableFiles, ReadOnlyFilesMakeTheTableReadOnlyAndLockFree) {
    test::CreateTable(Owner, "T", true);
    for (const char* name : {"T.DAT", "T.IDX", "T.BLB"})
        chmod(File(name).c_str(), 0444);
    TDataTable& table = OpenTable("T");
    EXPECT_TRUE(table.IsReadOnly());
    EXPECT_TRUE(table.HasReadOnlyFiles());
    // On read-only files the lock calls return false and hold nothing, which is no error. Callers
    // must therefore not take false for a lock held by someone else. Unlocking a record that was
    // never locked passes quietly, and StartTransaction leaves the table outside a transaction.
    EXPECT_FALSE(table.BeginRead());
    EXPECT_FALSE(table.HoldsReadLock());
    EXPECT_FALSE(table.LockTable());
    EXPECT_FALSE(table.HoldsTableLock());
    EXPECT_FALSE(table.BeginWrite());
    EXPECT_FALSE(table.HoldsWriteLock());
    EXPECT_FALSE(table.LockRecord(1));
    table.UnlockRecord(1);
    table.StartTransaction();
    EXPECT_FALSE(table.InTransaction());
    table.Close(false);
}

}  // namespace
}  // namespace quarne
