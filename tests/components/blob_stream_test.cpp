// The BLOB stream over a real table: reads in chunks and at the end, seeking, the checks of
// writing, writes, truncations and replacements kept until the post or dropped by the cancel,
// the memo and graphic fields on top of it, the open BLOBs a table filled record by record
// leaves behind (none), and failures that must be raised rather than read as empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/engine_error.h"
#include "components/quarne_blob_stream.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/engine_errors.h"
#include "platform/classes/memory_stream.h"
#include "platform/data/typed_fields.h"
#include "tests/components/dataset_test_support.h"

namespace quarne::test {
namespace {

using platform::TBlobField;
using platform::TBlobStreamMode;
using platform::TStream;

// Cursor calls take a field by its number, while the dataset finds the same field by the name
// NOTES.
constexpr int NotesFieldNo = 14;

// Bytes that tell their places apart.
std::string Pattern(size_t size, char first = 'a') {
    std::string text(size, '\0');
    // The letters repeat after 23 places, which does not divide the usual block sizes: 4096 % 23
    // is 2, so byte 4096 is 'c'. A chunk read again from the start would begin with 'a' and show
    // up as a difference.
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

// The tests put values in through AddNotes, below the dataset, or through streams and fields, and
// read them back through a dataset from Open. OpenBlobs is checked along the way to show when a
// BLOB is held and when it has been let go.
class BlobStreamTest : public DataSetTest {
protected:
    // A record whose NOTES the engine stores directly, so that reading is tested on its own.
    void AddNotes(const std::string& notes, const std::string& name = "Anna") {
        // The value is put into the record buffer's BLOB before AppendRecord stores the record, so
        // both arrive together. Engine calls report success as 0. A failing assertion here leaves
        // this helper but not the test that called it.
        TDataCursor cursor(Database->EngineDirectory());
        cursor.SetTableName("People");
        cursor.Open();
        std::vector<uint8_t> record(cursor.GetCursorRecordSize());
        cursor.InitRecord(record.data());
        cursor.SetFieldData(2, record.data(), false, false, name.c_str());
        uint32_t size = 0;
        ASSERT_EQ(cursor.OpenBlob(NotesFieldNo, record.data(), false, size, true, false, 2), 0);
        ASSERT_EQ(cursor.PutBlob(NotesFieldNo, record.data(), false,
                                 static_cast<uint32_t>(notes.size()), notes.data(), 0),
                  0);
        cursor.AppendRecord(record.data(), true);
        cursor.Close(false);
    }

    // Each call gives a separate dataset with its own cursor, so a second one sees what is stored,
    // not the first one's pending changes.
    std::unique_ptr<TTestDataSet> Open() {
        auto people = MakeDataSet();
        people->Open();
        return people;
    }

    // The caller owns the stream, and its lifetime matters: several tests depend on the stream
    // being destroyed before they post or count open BLOBs.
    static std::unique_ptr<TStream> Stream(TTestDataSet& people, const char* field,
                                           TBlobStreamMode mode) {
        return people.CreateBlobStream(people.FieldByName(field), mode);
    }

    // A cast to a reference throws if NOTES is not a BLOB field, so no test goes on with a wrong
    // one.
    static TBlobField& Notes(TTestDataSet& people) {
        return dynamic_cast<TBlobField&>(*people.FieldByName("NOTES"));
    }

    // Counts the BLOBs held open by this dataset's cursor; those of other cursors are not in it.
    static int OpenBlobs(TTestDataSet& people) { return people.Handle()->GetOpenBlobCount(); }
};

// ---- reading ----

TEST_F(BlobStreamTest, ReadsInChunksUntilTheValueEnds) {
    struct Case {
        size_t Size;
        int32_t Chunk;
        std::vector<int32_t> Reads;
    };
    // The sizes lie around the chunk: one byte more than it, equal to it, one less, and empty.
    // 5000 bytes by 4096 give 4096, then 5000 - 4096 = 904, then 0, which marks the end without an
    // error.
    const std::vector<Case> cases = {
        {5000, 4096, {4096, 904, 0}},
        {100, 99, {99, 1, 0}},
        {100, 100, {100, 0}},
        {100, 101, {100, 0}},
        {0, 10, {0}},
    };
    // Records are added in the order of the cases, and the loop below steps through both together.
    for (const Case& c : cases) AddNotes(Pattern(c.Size));
    auto people = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.Size) + ", chunk " + std::to_string(c.Chunk));
        {
            // The block ends the stream's life before the open BLOBs are counted.
            std::unique_ptr<TStream> stream = Stream(*people, "NOTES", platform::bmRead);
            EXPECT_EQ(stream->Size(), static_cast<int64_t>(c.Size));
            std::string read;
            std::vector<char> chunk(static_cast<size_t>(c.Chunk));
            for (int32_t expected : c.Reads) {
                const int32_t n = stream->Read(chunk.data(), c.Chunk);
                EXPECT_EQ(n, expected);
                // An expectation does not stop the test, so a negative result could get here; as a
                // size_t it would become a huge length.
                read.append(chunk.data(), static_cast<size_t>(std::max(n, 0)));
            }
            EXPECT_EQ(read, Pattern(c.Size));
            EXPECT_EQ(stream->Position(), static_cast<int64_t>(c.Size));
        }
        EXPECT_EQ(OpenBlobs(*people), 0) << "a stream that only read frees its BLOB";
        people->Next();
    }
}

TEST_F(BlobStreamTest, SeekingMovesThePositionAnywhereAndReadsFromThere) {
    const std::string value = Pattern(100);
    AddNotes(value);
    auto people = Open();
    std::unique_ptr<TStream> stream = Stream(*people, "NOTES", platform::bmRead);
    char buffer[16] = {};
    EXPECT_EQ(stream->Seek(0, platform::soEnd), 100);
    EXPECT_EQ(stream->Read(buffer, 16), 0) << "at the end: nothing, and no error";
    EXPECT_EQ(stream->Seek(-1, platform::soEnd), 99);
    EXPECT_EQ(stream->Read(buffer, 16), 1) << "a read from the last byte gives it";
    EXPECT_EQ(buffer[0], value[99]);
    EXPECT_EQ(stream->Position(), 100);
    EXPECT_EQ(stream->Seek(10, platform::soBeginning), 10);
    // Relative to the position 10 left by the line before, so the next read covers bytes 15 to 19.
    EXPECT_EQ(stream->Seek(5, platform::soCurrent), 15);
    EXPECT_EQ(stream->Read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), value.substr(15, 5));
    EXPECT_EQ(stream->Seek(250, platform::soBeginning), 250) << "past the end is allowed";
    EXPECT_EQ(stream->Read(buffer, 16), 0);
    // The empty read left the position at 250, and 250 - 300 is -50. A position before the start
    // is kept as it is and reads as nothing.
    EXPECT_EQ(stream->Seek(-300, platform::soCurrent), -50);
    EXPECT_EQ(stream->Read(buffer, 16), 0) << "before the start there is nothing either";
    try {
        // 2^31 is 2147483648, one more than a signed 32-bit position can hold.
        stream->Seek(int64_t{1} << 31, platform::soBeginning);
        ADD_FAILURE() << "a position beyond 32 bits was taken";
    } catch (const EQUARNEEngineError& error) {
        EXPECT_EQ(error.ErrorCode, QUARNE_INVALIDBLOBOFFSET);
        EXPECT_EQ(error.ContextField, "NOTES");
    }
    EXPECT_EQ(stream->Position(), -50) << "a refused seek leaves the position";
}

TEST_F(BlobStreamTest, WithoutARecordTheStreamIsEmpty) {
    auto people = Open();
    // Write mode is not refused here although the table is just browsing: with no record there is
    // nothing to edit, and the stream takes and gives no bytes.
    for (TBlobStreamMode mode : {platform::bmRead, platform::bmWrite}) {
        std::unique_ptr<TStream> stream = Stream(*people, "NOTES", mode);
        char byte = 'x';
        EXPECT_EQ(stream->Size(), 0);
        EXPECT_EQ(stream->Read(&byte, 1), 0);
        EXPECT_EQ(stream->Write(&byte, 1), 0);
    }
    EXPECT_EQ(people->FieldByName("NOTES")->AsString(), "");
}

// Failures of the engine are raised: a value must never read as empty by mistake.
TEST_F(BlobStreamTest, FailuresOfTheEngineAreRaisedWithTheFieldsName) {
    AddNotes("kept");
    auto people = Open();
    // A mark left over from nowhere: the stream shares a BLOB the cursor does not hold open.
    Notes(*people).SetModified(true);
    // Creating the stream succeeds even with the false mark; the error has to come from the first
    // use. A stream that swallowed it would pass "kept" off as an empty value.
    std::unique_ptr<TStream> stream = Stream(*people, "NOTES", platform::bmRead);
    char buffer[8];
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"Read", [&] { stream->Read(buffer, 8); }},
        {"Size", [&] { stream->Size(); }},
    };
    for (const auto& [what, action] : actions) {
        try {
            action();
            ADD_FAILURE() << what << " raised nothing";
        } catch (const EQUARNEEngineError& error) {
            EXPECT_EQ(error.ErrorCode, QUARNE_INVALIDBLOBHANDLE) << what;
            EXPECT_EQ(error.ContextField, "NOTES") << what;
        }
    }
}

TEST_F(BlobStreamTest, ABlobChangedUnderTheRecordIsReadAgainAfterARefresh) {
    AddNotes(std::string(600, 'a'));
    auto people = Open();
    // Another cursor gives Anna a new value, and a new record takes the freed blocks.
    {
        TDataCursor other(Database->EngineDirectory());
        other.SetTableName("People");
        other.Open();
        std::vector<uint8_t> record(other.GetCursorRecordSize());
        // The first record of a freshly opened cursor is Anna's, the same one that the dataset has
        // in its buffer.
        ASSERT_EQ(other.GetNextRecord(record.data()), 0);
        const std::string value(700, 'b');
        uint32_t size = 0;
        ASSERT_EQ(other.OpenBlob(NotesFieldNo, record.data(), false, size, true, false, 2), 0);
        ASSERT_EQ(other.PutBlob(NotesFieldNo, record.data(), false, 700, value.data(), 0), 0);
        other.ModifyRecord(record.data(), false, true);
        other.Close(false);
    }
    AddNotes(std::string(600, 'c'), "Bert");
    // Length and letter tell the outcomes apart: 600 times 'a' would be the stale value, 'c' would
    // be Bert's data read from reused blocks, and 700 times 'b' is Anna's present value. The test
    // calls no Refresh; reading the field alone has to get there.
    EXPECT_EQ(people->FieldByName("NOTES")->AsString(), std::string(700, 'b'));
    EXPECT_EQ(OpenBlobs(*people), 0);
}

// A program that keeps a reader open while it edits the record: the reader's handle in the
// buffer stands for the stored value, so the record is the one stored and the edit goes on;
// the reader reads on and lets go of its BLOB at its end. A real change by another cursor
// is still refused.
TEST_F(BlobStreamTest, AReaderHeldOpenLetsItsRecordBeEditedAndDeleted) {
    struct Case {
        const char* What;
        std::string Notes;
    };
    const std::vector<Case> cases = {{"a NULL memo", ""}, {"a memo", Pattern(300)}};
    for (const Case& c : cases) AddNotes(c.Notes, c.What);
    auto people = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::unique_ptr<TStream> reader = Stream(*people, "NOTES", platform::bmRead);
        std::string read(10, '\0');
        // The string shrinks to what was really read: 10 bytes of the memo, none of the NULL one.
        read.resize(static_cast<size_t>(reader->Read(read.data(), 10)));
        people->Edit();
        people->FieldByName("CITY")->SetAsString("Oslo");
        std::string rest(1000, '\0');
        // The reader must keep its place across Edit. For the 300-byte memo it goes on at byte 10
        // and gets the remaining 290, fewer than the 1000 asked for.
        rest.resize(static_cast<size_t>(reader->Read(rest.data(), 1000)));
        EXPECT_EQ(read + rest, c.Notes);
        // The reader is gone before the post, and the edit of CITY must not have left a BLOB open
        // for NOTES, nor may the post change the memo.
        reader.reset();
        EXPECT_EQ(OpenBlobs(*people), 0);
        people->Post();
        EXPECT_EQ(people->FieldByName("NOTES")->AsString(), c.Notes);
        EXPECT_EQ(people->FieldByName("CITY")->AsString(), "Oslo");
        people->Next();
    }
    // A record another cursor changed under the reader is refused as changed.
    people->First();
    std::unique_ptr<TStream> reader = Stream(*people, "NOTES", platform::bmRead);
    {
        TDataCursor other(Database->EngineDirectory());
        other.SetTableName("People");
        other.Open();
        std::vector<uint8_t> record(other.GetCursorRecordSize());
        // This reads the same first record that the dataset stands on. Another field than NOTES is
        // changed, so the refusal is about the record as a whole, not its BLOB.
        ASSERT_EQ(other.GetNextRecord(record.data()), 0);
        other.SetFieldData(3, record.data(), false, false, "Rome");
        other.ModifyRecord(record.data(), false, true);
        other.Close(false);
    }
    try {
        people->Edit();
        ADD_FAILURE() << "an edit of a record changed elsewhere went on";
    } catch (const EQUARNEEngineError& error) {
        // The record still exists; a record that was changed elsewhere is reported with this same
        // code.
        EXPECT_EQ(error.ErrorCode, QUARNE_KEYORRECDELETED);
    }
    EXPECT_EQ(people->State(), platform::dsBrowse);
    reader.reset();
    EXPECT_EQ(OpenBlobs(*people), 0);
    // Deleting with a reader open: the record goes, and its BLOB with it.
    people->Refresh();
    people->Last();
    // The reader outlives its record here, and destroying it afterwards must neither fail nor
    // leave its BLOB open. Of the two records one remains.
    reader = Stream(*people, "NOTES", platform::bmRead);
    people->Delete();
    reader.reset();
    EXPECT_EQ(OpenBlobs(*people), 0);
    EXPECT_EQ(people->RecordCount(), 1);
}

// ---- writing ----

TEST_F(BlobStreamTest, WritingNeedsAnEditableRecordAndField) {
    AddNotes("old");
    auto people = Open();
    TBlobField& notes = Notes(*people);
    // The label differs from the field's name, so the read-only message shows which of the two it
    // uses.
    notes.SetDisplayLabel("Notes");
    struct Case {
        const char* What;
        std::function<void()> Prepare;
        TBlobStreamMode Mode;
        const char* Field;
        const char* Message;
    };
    // The last row asks for a stream on a plain text field in edit mode, so the state of the table
    // cannot be the reason for the refusal.
    const std::vector<Case> cases = {
        {"browsing, write", [] {}, platform::bmWrite, "NOTES",
         "Table is not in edit or insert mode."},
        {"browsing, read and write", [] {}, platform::bmReadWrite, "NOTES",
         "Table is not in edit or insert mode."},
        {"read-only field", [&] { people->Edit(); notes.SetReadOnly(true); },
         platform::bmWrite, "NOTES", "Field Notes cannot be modified."},
        {"no BLOB field", [&] { people->Edit(); }, platform::bmWrite, "NAME",
         "Invalid class typecast"},
    };
    for (const Case& c : cases) {
        c.Prepare();
        // The error is raised when the stream is created, before a byte is written, and the
        // refused attempt must leave neither an open BLOB nor a mark on the field.
        EXPECT_EQ(MessageOf([&] { Stream(*people, c.Field, c.Mode); }), c.Message) << c.What;
        EXPECT_EQ(OpenBlobs(*people), 0) << c.What;
        EXPECT_FALSE(notes.Modified()) << c.What;
        people->Cancel();
        // Undoes the preparation, so that the next case fails for its own reason and not for a
        // read-only field.
        notes.SetReadOnly(false);
    }
    // Reading a value needs neither; a stream opened for reading writes nothing.
    std::unique_ptr<TStream> reader = Stream(*people, "NOTES", platform::bmRead);
    // Write reports that it took 0 bytes, while WriteBuffer turns the same shortfall into an
    // error.
    EXPECT_EQ(reader->Write("x", 1), 0);
    EXPECT_EQ(MessageOf([&] { reader->WriteBuffer("x", 1); }), "Stream write error");
    reader.reset();
    EXPECT_EQ(people->FieldByName("NOTES")->AsString(), "old");
}

TEST_F(BlobStreamTest, WritesAndTruncationsLastUntilThePost) {
    const std::string old = Pattern(100);
    struct Case {
        const char* What;
        TBlobStreamMode Mode;
        std::function<void(TStream&)> Change;
        std::string Expected;
    };
    // The first two rows make the same 10-byte write: in write mode the value is those 10 bytes,
    // in read and write mode the other 90 old ones follow them.
    const std::vector<Case> cases = {
        {"a write stream discards the old value", platform::bmWrite,
         [](TStream& s) { s.WriteBuffer("0123456789", 10); }, "0123456789"},
        {"overwriting the start", platform::bmReadWrite,
         [](TStream& s) { s.WriteBuffer("0123456789", 10); }, "0123456789" + old.substr(10)},
        {"truncating at the position", platform::bmReadWrite,
         [](TStream& s) {
             // Truncate takes no length and cuts at the current position, so the seek decides that
             // 40 bytes remain.
             s.Seek(40, platform::soBeginning);
             dynamic_cast<TQUARNEBlobStream&>(s).Truncate();
         },
         old.substr(0, 40)},
        {"appending", platform::bmReadWrite,
         [](TStream& s) {
             s.Seek(0, platform::soEnd);
             s.WriteBuffer("xyz", 3);
         },
         old + "xyz"},
        {"writing past the end", platform::bmReadWrite,
         [](TStream& s) {
             // The old value ends at 100, so bytes 100 and 101 are a gap, filled with zeros, and
             // the result is 103 bytes long.
             s.Seek(102, platform::soBeginning);
             s.WriteBuffer("!", 1);
         },
         old + std::string(2, '\0') + "!"},
        {"setting the size", platform::bmReadWrite, [](TStream& s) { s.SetSize(3); },
         old.substr(0, 3)},
    };
    for (size_t i = 0; i < cases.size(); ++i) AddNotes(old);
    auto people = Open();
    for (const Case& c : cases) {
        people->Edit();
        // The stream is a temporary and is destroyed at the end of this statement. The change must
        // therefore outlast its stream: the checks below look at the field, the dataset and the
        // cursor after it has gone.
        c.Change(*Stream(*people, "NOTES", c.Mode));
        EXPECT_TRUE(Notes(*people).Modified()) << c.What;
        EXPECT_TRUE(people->Modified()) << c.What << ": the change was announced";
        EXPECT_EQ(OpenBlobs(*people), 1) << c.What << ": the written value stays open";
        people->Post();
        EXPECT_FALSE(Notes(*people).Modified()) << c.What;
        EXPECT_EQ(OpenBlobs(*people), 0) << c.What << ": the post freed it";
        EXPECT_EQ(people->FieldByName("NOTES")->AsString(), c.Expected) << c.What;
        people->Next();
    }
    // What the table holds, read by a dataset of its own.
    auto again = Open();
    for (const Case& c : cases) {
        EXPECT_EQ(again->FieldByName("NOTES")->AsString(), c.Expected) << c.What;
        again->Next();
    }
}

TEST_F(BlobStreamTest, StreamsOnAWrittenValueShareItUntilTheCancel) {
    AddNotes("old");
    auto people = Open();
    TBlobField& notes = Notes(*people);
    int changes = 0;
    // Counts announcements: two assignments must give exactly two, so the reads between them may
    // not announce a change.
    notes.OnChange = [&](platform::TField&) { ++changes; };
    people->Edit();
    notes.SetAsString("first");
    EXPECT_EQ(notes.AsString(), "first") << "a reader shares the written value";
    notes.SetAsString("second");
    EXPECT_EQ(notes.AsString(), "second") << "a second writer replaces it";
    EXPECT_EQ(changes, 2);
    // The second assignment reuses the BLOB of the first; a new one for each writer would make
    // this 2.
    EXPECT_EQ(OpenBlobs(*people), 1);
    EXPECT_EQ(notes.OldValue().AsString(), "old") << "the old value is the stored one";
    EXPECT_EQ(OpenBlobs(*people), 1) << "reading the old value let go of its own BLOB";
    people->Cancel();
    EXPECT_FALSE(notes.Modified());
    EXPECT_EQ(OpenBlobs(*people), 0);
    EXPECT_EQ(notes.AsString(), "old");
    // A new record's written value goes with its cancel too.
    people->Append();
    // There is no stored value to fall back on in a new record, so the cancel has to free the BLOB
    // and drop the record, which brings Anna's back.
    notes.SetAsString("never");
    people->Cancel();
    EXPECT_EQ(OpenBlobs(*people), 0);
    EXPECT_EQ(people->RecordCount(), 1);
    EXPECT_EQ(notes.AsString(), "old");
}

// ---- the fields on top ----

TEST_F(BlobStreamTest, MemoAndGraphicFieldsMoveTheirValuesThroughStreams) {
    auto people = Open();
    platform::TField& notes = *people->FieldByName("NOTES");
    platform::TField& photo = *people->FieldByName("PHOTO");
    // The table is still empty. Without a value the text is "(Memo)"; once there is one it is
    // "(MEMO)", as checked after the post.
    EXPECT_EQ(notes.DisplayText(), "(Memo)");
    std::string picture = Pattern(3000);
    // A zero byte inside the picture: code that took the value for a C string would cut it to 7
    // bytes.
    picture[7] = '\0';
    platform::TMemoryStream source;
    source.WriteBuffer(picture.data(), static_cast<int32_t>(picture.size()));
    people->Append();
    people->FieldByName("NAME")->SetAsString("Anna");
    notes.SetAsString("a memo");
    // WriteBuffer left the source at its end, yet a count of 0 copies the whole of it from the
    // start. The target stream ends with this statement, before the post.
    Stream(*people, "PHOTO", platform::bmWrite)->CopyFrom(source, 0);
    people->Post();

    EXPECT_EQ(notes.AsString(), "a memo");
    EXPECT_EQ(notes.AsVariant().AsString(), "a memo");
    EXPECT_EQ(notes.DisplayText(), "(MEMO)");
    EXPECT_EQ(photo.DisplayText(), "(GRAPHIC)");
    platform::TMemoryStream saved;
    saved.CopyFrom(*Stream(*people, "PHOTO", platform::bmRead), 0);
    EXPECT_EQ(std::string(saved.Bytes().begin(), saved.Bytes().end()), picture);
    // The variant of a graphic field carries bytes, where that of the memo carries a string.
    const std::vector<uint8_t> bytes = photo.AsVariant().AsBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), picture);
    EXPECT_EQ(OpenBlobs(*people), 0);
}

TEST_F(BlobStreamTest, ATableFilledRecordByRecordLeavesNoBlobOpen) {
    // More records than the cursor can hold BLOBs open at once.
    constexpr int records = 200;
    auto people = Open();
    for (int i = 0; i < records; ++i) {
        people->Append();
        people->FieldByName("NAME")->SetAsString("P" + std::to_string(i));
        {
            std::unique_ptr<TStream> stream = Stream(*people, "NOTES", platform::bmWrite);
            // Lengths run from 50 to 249, a different one for each record, so a value that landed
            // in the wrong record would show.
            const std::string value = Pattern(50 + static_cast<size_t>(i));
            stream->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
        }
        people->Post();
        // Stops at the first record that leaves a BLOB open, before the leftovers pile up and a
        // later call fails for want of room.
        ASSERT_EQ(OpenBlobs(*people), 0) << "record " << i;
    }
    EXPECT_EQ(people->RecordCount(), records);
    people->Last();
    // The last record has i = 199, so its length is 50 + 199 = 249. It was written long after a
    // leak would have used up the cursor's places.
    EXPECT_EQ(people->FieldByName("NOTES")->AsString(), Pattern(50 + records - 1));
}

}  // namespace
}  // namespace quarne::test
