// The open BLOBs and the post journal on their own: handles, and what a failed post takes back.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/session/open_blobs.h"
#include "engine/session/post_journal.h"
#include "engine/storage/engine_errors.h"
#include "tests/support/fake_table_context.h"

namespace quarne::test {
namespace {

// An open BLOB needs a cursor only for its block calls, which these tests never make.
class TNoBlocksCursor : public TFakeCacheCursor, public TBlobCursor {
public:
    std::string GetTableName() const override { return "T"; }
    std::string GetDirectoryName() const override { return "/db/"; }
    TRemoteTable* GetRemoteTable() const override { return nullptr; }
    void ReadReplyItem(const uint8_t*&, int32_t&) override { Unexpected(); }
    void WriteRequestItem(const void*, int32_t) override { Unexpected(); }
    bool GetBlobBlock(int32_t, bool, TBlock*&, int32_t) override { Unexpected(); }
    void ReleaseBlobBlock(TBlock*) override { Unexpected(); }
    TBlock* AllocateBlobBlock() override { Unexpected(); }
    bool FreeBlobBlocks(int32_t&, int32_t, bool, int32_t) override { Unexpected(); }
    bool FreeBlobChainFrom(TBlock*, int32_t, bool, int32_t, int32_t) override { Unexpected(); }
    int32_t GetLastBlobBlockNumber() override { return 0; }
    int32_t GetBlobBlockDataSize() override { return 494; }

private:
    [[noreturn]] static void Unexpected() { throw std::logic_error("no block access here"); }
};

class OpenBlobsTest : public ::testing::Test {
protected:
    // A BLOB on the chain from firstBlock, added to the list.
    TBlobBuffer& Open(int32_t firstBlock, int32_t* handle = nullptr) {
        auto blob = std::make_unique<TBlobBuffer>(Cursor);
        blob->FirstBlock = firstBlock;
        TBlobBuffer& result = *blob;
        const int32_t given = Blobs.Add(std::move(blob));
        if (handle != nullptr) *handle = given;
        return result;
    }

    TNoBlocksCursor Cursor;
    TOpenBlobs Blobs;
};

TEST_F(OpenBlobsTest, HandlesNameOneBlobEachAndAreNotGivenAgain) {
    int32_t first = 0, second = 0;
    TBlobBuffer& a = Open(3, &first);
    TBlobBuffer& b = Open(4, &second);
    EXPECT_LT(first, 0);
    EXPECT_LT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(Blobs.Find(first), &a);
    EXPECT_EQ(Blobs.Find(second), &b);
    for (int32_t notAHandle : {0, 3, 4, -first, INT32_MIN})
        EXPECT_EQ(Blobs.Find(notAHandle), nullptr) << notAHandle;

    // A freed handle left in a stale buffer must not lead to the BLOB opened next.
    Blobs.Remove(&b);
    int32_t third = 0;
    TBlobBuffer& c = Open(5, &third);
    EXPECT_NE(third, second);
    EXPECT_NE(third, first);
    EXPECT_EQ(Blobs.Find(second), nullptr);
    EXPECT_EQ(Blobs.Find(third), &c);
    EXPECT_EQ(Blobs.Find(first), &a);
    EXPECT_EQ(Blobs.Count(), 2);
}

TEST_F(OpenBlobsTest, HoldsAtMostMaxCount) {
    for (int i = 0; i < TOpenBlobs::MaxCount; ++i)
        Open(0);
    EXPECT_TRUE(Blobs.Full());
    try {
        Open(0);
        FAIL() << "a BLOB past the limit was taken";
    } catch (const EEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_OPENBLOBLIMIT);
    }
    EXPECT_EQ(Blobs.Count(), TOpenBlobs::MaxCount);
}

// Records the key operations it is asked for; the calls listed in Failing (counting from 1)
// fail instead.
struct TLoggingIndex {
    uint8_t Slot = 0;
    std::set<int> Failing;
    int Calls = 0;
    std::vector<std::string> Log;

    uint8_t GetIndexSlot() const { return Slot; }
    void SelectIndexSlot(uint8_t slot) { Slot = slot; }
    void AddKey(const uint8_t* key, int32_t recordNo) {
        Do("add " + Where() + Name(key) + " #" + std::to_string(recordNo));
    }
    void DeleteExistingKey(const uint8_t* key) { Do("delete " + Where() + Name(key)); }
    void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo) {
        Do("replace " + Where() + Name(oldKey) + ">" + Name(newKey) + " #" +
           std::to_string(recordNo));
    }

private:
    std::string Where() const { return std::to_string(Slot) + ":"; }
    static std::string Name(const uint8_t* key) { return std::string(1, static_cast<char>(key[0])); }
    void Do(const std::string& what) {
        if (Failing.count(++Calls) != 0) throw std::runtime_error("failed: " + what);
        Log.push_back(what);
    }
};

void Note(TPostJournal& journal, uint8_t slot, TPostJournal::TKeyKind kind, char oldKey,
          char newKey) {
    TPostJournal::TKeyChange& change = journal.NoteKeyChange(slot, kind, 7);
    change.OldKey[0] = static_cast<uint8_t>(oldKey);
    change.NewKey[0] = static_cast<uint8_t>(newKey);
}

TEST(PostJournalTest, UndoTakesBackOnlyTheAppliedChangesLastFirst) {
    using TKeyKind = TPostJournal::TKeyKind;
    TPostJournal journal;
    journal.Begin(0);
    Note(journal, 0, TKeyKind::Added, '-', 'A');
    Note(journal, 1, TKeyKind::Unchanged, 'U', 'U');
    Note(journal, 2, TKeyKind::Replaced, 'B', 'C');
    Note(journal, 31, TKeyKind::Deleted, 'D', '-');
    Note(journal, 5, TKeyKind::Added, '-', 'E');
    EXPECT_TRUE(journal.AnyKeyChanged());

    TLoggingIndex index;
    // The delete in slot 31 fails, and so does the first undo; the rest is undone regardless.
    index.Failing = {3, 4};
    EXPECT_THROW(journal.ApplyKeyChanges(index), std::runtime_error);
    journal.UndoKeyChanges(index);
    const std::vector<std::string> expected = {"add 0:A #7", "replace 2:B>C #7", "delete 0:A"};
    EXPECT_EQ(index.Log, expected);

    // A new post starts without notes.
    journal.Begin(0);
    EXPECT_FALSE(journal.AnyKeyChanged());
    index.Log.clear();
    journal.UndoKeyChanges(index);
    EXPECT_TRUE(index.Log.empty());
}

TEST_F(OpenBlobsTest, JournalPutsBackNotedBlobsAndFreesThoseOpenedDuringThePost) {
    TBlobBuffer& before = Open(5);
    TBlobBuffer& untouched = Open(6);
    TPostJournal journal;
    journal.Begin(Blobs.Count());

    // The post points the first at a chain of its own and opens two more.
    journal.NoteBlob(before);
    before.FirstBlock = 0;
    before.Modified = true;
    TBlobBuffer& freedMeanwhile = Open(0);
    int32_t openedHandle = 0;
    Open(0, &openedHandle);
    journal.NoteBlob(freedMeanwhile);
    Blobs.Remove(&freedMeanwhile);

    journal.UndoBlobs(Blobs);
    EXPECT_EQ(before.FirstBlock, 5);
    EXPECT_FALSE(before.Modified);
    EXPECT_EQ(untouched.FirstBlock, 6);
    EXPECT_EQ(Blobs.Count(), 2);
    EXPECT_EQ(Blobs.Find(openedHandle), nullptr);
    EXPECT_TRUE(Blobs.Contains(&before));
    EXPECT_TRUE(Blobs.Contains(&untouched));
}

}  // namespace
}  // namespace quarne::test
