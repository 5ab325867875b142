// The dataset core: states, the ring of record buffers, navigation at both ends, editing,
// the order of events and what data links hear, through a small dataset kept in a vector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/database_error.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "tests/platform_data/field_writes.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

// Records are (id, value); the bookmark is the id. Buffer: value, id, bookmark flag.
class TVectorDataSet : public TDataSet {
public:
    // Id identifies a row for good, while its index in Rows shifts with inserts and deletes. That
    // is why bookmarks hold the id.
    struct Row {
        int32_t Id;
        int32_t Value;
    };

    // Row i gets id i and value i * 10, so in an unchanged dataset the record number is the value
    // divided by 10. NextId starts past the last id, so a posted row gets an id that no row made
    // here has had. The log is held by reference and must outlive the dataset.
    TVectorDataSet(TComponent* owner, Log& log, int rows) : TDataSet(owner), FLog(log) {
        for (int i = 1; i <= rows; ++i) Rows.push_back({i, i * 10});
        NextId = rows + 1;
        Field = new TField(this, ftInteger, 4);
        Field->SetFieldName("Value");
        Field->SetDataSet(this);
    }
    // Close has to run here and not be left to the base destructor: by then virtual calls no
    // longer reach this class, and InternalClose and FreeRecordBuffer are overridden here.
    ~TVectorDataSet() override {
        Destroying();
        Close();
    }

    std::vector<Row> Rows;
    int NextId = 1;
    int Pos = -1;  // -1 before the first row, Rows.size() past the last
    bool Opened = false;
    int FailPosts = 0;  // InternalPost fails this many times
    // Makes InternalOpen raise after it has set Opened, which leaves a half-open cursor for the
    // base to clean up.
    bool FailOpen = false;
    TField* Field = nullptr;

    // Reads a row of the ring directly, without making it the active record.
    int32_t ValueAt(int ringIndex) const { return Read(Buffer(ringIndex), 0); }
    // Builds the same four bytes that GetBookmarkData delivers. The id need not exist, so a test
    // can ask for a deleted record.
    TBookmark BookmarkOf(int32_t id) const {
        TBookmark bookmark(4);
        std::memcpy(bookmark.data(), &id, 4);
        return bookmark;
    }
    // The number comes from the id in the active buffer and not from Pos, because Pos follows the
    // last row fetched into the ring and may be elsewhere. It counts from 1; an empty dataset
    // gives -1, and an id no longer in Rows gives 0.
    int GetRecNo() const override {
        if (IsEmpty()) return -1;
        return IndexOf(Read(ActiveBuffer(), 4)) + 1;
    }
    int GetRecordCount() const override { return static_cast<int>(Rows.size()); }
    // A null buffer just asks whether there is a value. Emptiness counts only while browsing: in
    // an insert on an empty dataset the active buffer holds the new record and must be readable.
    bool GetFieldData(const TField&, void* buffer) const override {
        const TRecordBuffer record = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
        if (record == nullptr || (State() == dsBrowse && IsEmpty())) return false;
        if (buffer != nullptr) std::memcpy(buffer, record, 4);
        return true;
    }
    // The write check runs before the buffer is touched, and the announcement comes after the new
    // bytes are in place, so whoever reacts to it reads the new value. A null buffer stores zero,
    // since the record has no room for a null mark.
    void SetFieldData(TField& field, const void* buffer) override {
        CheckFieldWrite(*this, field, buffer);
        std::memset(ActiveBuffer(), 0, 4);
        if (buffer != nullptr) std::memcpy(ActiveBuffer(), buffer, 4);
        AnnounceFieldWrite(*this, field);
    }

protected:
    // Nine bytes hold the value at 0, the id at 4 and the bookmark flag at 8; the braces zero
    // them. The offsets in the methods below depend on this layout.
    TRecordBuffer AllocRecordBuffer() override { return new uint8_t[9]{}; }
    // The pointer comes by reference, so the caller's copy is cleared along with the memory.
    void FreeRecordBuffer(TRecordBuffer& buffer) override {
        delete[] buffer;
        buffer = nullptr;
    }
    // The cursor moves first and is checked afterwards. With 3 rows, gmNext at Pos 2 moves to 3
    // and reports grEOF; another gmNext stays at 3, and gmPrior then reads row 2, the last one.
    // Other modes read at Pos without moving. The buffer is filled only when the result is grOK.
    TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
        const int size = static_cast<int>(Rows.size());
        if (mode == gmNext && Pos < size) ++Pos;
        if (mode == gmPrior && Pos >= 0) --Pos;
        if (Pos < 0) return grBOF;
        if (Pos >= size) return grEOF;
        std::memcpy(buffer, &Rows[Pos].Value, 4);
        std::memcpy(buffer + 4, &Rows[Pos].Id, 4);
        buffer[8] = bfCurrent;
        return grOK;
    }
    void InternalOpen() override {
        FLog.push_back("InternalOpen");
        // Set before the failure below, so that IsCursorOpen reports a cursor that still has to be
        // closed.
        Opened = true;
        if (FailOpen) DatabaseError("Table is busy");
        Pos = -1;
        SetBookmarkSize(4);
    }
    void InternalClose() override {
        FLog.push_back("InternalClose");
        Opened = false;
    }
    bool IsCursorOpen() const override { return Opened; }
    // The cursor goes before row 0, not onto it, so that the following gmNext fetches the first
    // row. InternalLast mirrors this for gmPrior.
    void InternalFirst() override { Pos = -1; }
    void InternalLast() override { Pos = static_cast<int>(Rows.size()); }
    // Clears value and id but leaves byte 8, the bookmark flag, as it is.
    void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, 8); }
    void InternalEdit() override { FLog.push_back("InternalEdit"); }
    void InternalInsert() override { FLog.push_back("InternalInsert"); }
    void InternalCancel() override { FLog.push_back("InternalCancel"); }
    // Pos must be on the row to delete. It is not adjusted afterwards: erasing index 1 of 3 leaves
    // Pos on the former third row, and erasing the last row leaves it just past the end.
    void InternalDelete() override {
        FLog.push_back("InternalDelete");
        Rows.erase(Rows.begin() + Pos);
    }
    // The call is logged before it can fail, so failed attempts are visible too. An edit
    // overwrites the row at Pos; an insert puts a new row in front of Pos, which appends when Pos
    // equals the row count.
    void InternalPost() override {
        FLog.push_back("InternalPost");
        if (FailPosts > 0) {
            --FailPosts;
            DatabaseError("Key violation");
        }
        const int32_t value = Read(ActiveBuffer(), 0);
        if (State() == dsEdit) {
            Rows[Pos].Value = value;
            return;
        }
        // Before the first row Pos is -1, which is no place to insert at. Raising it to 0 puts the
        // new row in front, or makes it the first one in an empty dataset.
        Pos = std::max(Pos, 0);
        Rows.insert(Rows.begin() + Pos, Row{NextId++, value});
    }
    void GetBookmarkData(TRecordBuffer buffer, void* data) const override {
        std::memcpy(data, buffer + 4, 4);
    }
    void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
        std::memcpy(buffer + 4, data, 4);
    }
    TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) const override {
        return static_cast<TBookmarkFlag>(buffer[8]);
    }
    void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override { buffer[8] = flag; }
    // A lost id raises nothing here. With Pos at the row count the next read returns grEOF, and
    // the base turns that into its own error or an empty ring.
    void InternalGotoBookmark(const void* bookmark) override {
        int32_t id;
        std::memcpy(&id, bookmark, 4);
        const int index = IndexOf(id);
        Pos = index < 0 ? static_cast<int>(Rows.size()) : index;  // lost: past the end
    }
    // The four bytes at offset 4 are the id, which is exactly what a bookmark consists of.
    void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + 4); }

private:
    // Copying the bytes avoids reading an int32_t through a byte pointer, which need not be
    // aligned for it.
    static int32_t Read(TRecordBuffer buffer, int offset) {
        int32_t value;
        std::memcpy(&value, buffer + offset, 4);
        return value;
    }
    int IndexOf(int32_t id) const {
        for (size_t i = 0; i < Rows.size(); ++i)
            if (Rows[i].Id == id) return static_cast<int>(i);
        return -1;
    }

    Log& FLog;
};

// Records what a data link is told.
class TRecordingLink : public TDataLink {
public:
    explicit TRecordingLink(Log& log) : FLog(log) {}
    // Detaching here, while this class is still whole, lets notifications sent by the detach reach
    // the overrides below and the log.
    ~TRecordingLink() override { SetDataSource(nullptr); }

protected:
    // The entry records the state at the moment of the call, so it also shows whether the link was
    // already switched over when it was told.
    void ActiveChanged() override { FLog.push_back(Active() ? "Active" : "Inactive"); }
    void CheckBrowseMode() override { FLog.push_back("CheckBrowseMode"); }
    void DataSetChanged() override { FLog.push_back("DataSetChanged"); }
    void DataSetScrolled(int distance) override {
        FLog.push_back("Scrolled " + std::to_string(distance));
    }
    void EditingChanged() override { FLog.push_back(Editing() ? "Editing" : "NotEditing"); }
    // A null field means that the record as a whole changed; it is logged as "-".
    void RecordChanged(TField* field) override {
        FLog.push_back("RecordChanged " + (field ? field->FieldName() : std::string("-")));
    }
    void UpdateData() override { FLog.push_back("UpdateData"); }

private:
    Log& FLog;
};

// Given the same log as the dataset, the handlers mix their entries with the Internal ones, so a
// single list shows the order of both. The log must live as long as the handlers can fire.
void WatchEvents(TDataSet& d, Log& log) {
    auto add = [&log](TDataSetNotifyEvent& event, const char* name) {
        event = [&log, name](TDataSet&) { log.push_back(name); };
    };
    add(d.BeforeOpen, "BeforeOpen"); add(d.AfterOpen, "AfterOpen");
    add(d.BeforeClose, "BeforeClose"); add(d.AfterClose, "AfterClose");
    add(d.BeforeInsert, "BeforeInsert"); add(d.AfterInsert, "AfterInsert");
    add(d.BeforeEdit, "BeforeEdit"); add(d.AfterEdit, "AfterEdit");
    add(d.BeforePost, "BeforePost"); add(d.AfterPost, "AfterPost");
    add(d.BeforeCancel, "BeforeCancel"); add(d.AfterCancel, "AfterCancel");
    add(d.BeforeDelete, "BeforeDelete"); add(d.AfterDelete, "AfterDelete");
    add(d.BeforeScroll, "BeforeScroll"); add(d.AfterScroll, "AfterScroll");
    add(d.OnNewRecord, "OnNewRecord");
}

// A failed read is reported but does not stop the test; the -1 returned then matches no value the
// tests store.
int32_t Value(const TVectorDataSet& d) {
    int32_t value = -1;
    EXPECT_TRUE(d.Field->GetData(&value));
    return value;
}

// Writes through the field, as a control would, so the state check and the change notification are
// part of it.
void SetValue(TVectorDataSet& d, int32_t value) { d.Field->SetData(&value); }

TEST(DataSet, StatesFollowOpeningEditingAndClosing) {
    Log log;
    TVectorDataSet d(nullptr, log, 2);
    EXPECT_EQ(d.State(), dsInactive);
    // A closed dataset refuses to move or edit and raises an error instead of ignoring the call.
    EXPECT_THROW(d.Next(), EDatabaseError);
    EXPECT_THROW(d.Edit(), EDatabaseError);
    d.Open();
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_TRUE(d.Bof());
    EXPECT_FALSE(d.Eof());
    d.Edit();
    EXPECT_EQ(d.State(), dsEdit);
    d.Cancel();
    EXPECT_EQ(d.State(), dsBrowse);
    d.Insert();
    EXPECT_EQ(d.State(), dsInsert);
    // The new record is stored although no field was set, which takes the count from 2 to 3.
    d.Post();
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_EQ(d.RecordCount(), 3);
    d.Close();
    EXPECT_EQ(d.State(), dsInactive);
    EXPECT_FALSE(d.Opened);

    TVectorDataSet empty(nullptr, log, 0);
    empty.Open();
    EXPECT_TRUE(empty.Bof() && empty.Eof() && empty.IsEmpty());
    EXPECT_FALSE(empty.Field->GetData(nullptr));
    EXPECT_THROW(empty.Delete(), EDatabaseError);
}

TEST(DataSet, MoveByStopsAtBothEndsAndSetsBofOrEof) {
    struct Step {
        const char* Op;
        int Distance;
        int Moved;
        int32_t Value;
        bool Bof, Eof;
    };
    // Each step continues from the one before. MoveBy 10 from 30 gets 2 records far, to 50, and
    // sets Eof because it tried to go on. MoveBy -4 from 50 lands exactly on the first record
    // without trying to pass it, so Bof stays false. Moved is 0 for the other operations because
    // they return no distance.
    const Step steps[] = {
        {"First", 0, 0, 10, true, false},   {"MoveBy", 2, 2, 30, false, false},
        {"MoveBy", 10, 2, 50, false, true}, {"Next", 0, 0, 50, false, true},
        {"MoveBy", 1, 0, 50, false, true},  {"Prior", 0, 0, 40, false, false},
        {"MoveBy", -10, -3, 10, true, false}, {"MoveBy", -1, 0, 10, true, false},
        {"Last", 0, 0, 50, false, true},    {"MoveBy", -4, -4, 10, false, false},
    };
    for (int bufferCount : {1, 3, 8}) {  // a ring smaller than, inside and larger than the data
        Log log;
        TVectorDataSet d(nullptr, log, 5);
        TDataSource source(nullptr);
        source.SetDataSet(&d);
        TRecordingLink link(log);
        link.SetBufferCount(bufferCount);
        link.SetDataSource(&source);
        d.Open();
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.Op) + " " + std::to_string(step.Distance) +
                         " with ring " + std::to_string(bufferCount));
            int moved = 0;
            const std::string op = step.Op;
            if (op == "First") d.First();
            if (op == "Last") d.Last();
            if (op == "Next") d.Next();
            if (op == "Prior") d.Prior();
            if (op == "MoveBy") moved = d.MoveBy(step.Distance);
            EXPECT_EQ(moved, step.Moved);
            EXPECT_EQ(Value(d), step.Value);
            EXPECT_EQ(d.Bof(), step.Bof);
            EXPECT_EQ(d.Eof(), step.Eof);
            // Holds because row i was created with the value i * 10 and the steps change nothing.
            EXPECT_EQ(d.RecNo(), step.Value / 10);
            // The ring never holds more records than exist: a link that wants 8 gets 5.
            EXPECT_EQ(d.BufferedRecordCount(), std::min(bufferCount, 5));
        }
    }
}

TEST(DataSet, RingOfBuffersAndResync) {
    Log log;
    TVectorDataSet d(nullptr, log, 10);
    TDataSource source(nullptr);
    source.SetDataSet(&d);
    TRecordingLink link(log);
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    d.Open();
    auto ring = [&d] {
        std::vector<int32_t> values;
        for (int i = 0; i < d.BufferedRecordCount(); ++i) values.push_back(d.ValueAt(i));
        return values;
    };
    EXPECT_EQ(d.BufferCount(), 3);
    EXPECT_EQ(ring(), (std::vector<int32_t>{10, 20, 30}));
    d.MoveBy(4);  // scrolls the ring: the active record stays in the last row
    // From 10 the first two moves stay inside the ring and reach 30; the other two shift it by one
    // row each, dropping 10 and 20.
    EXPECT_EQ(ring(), (std::vector<int32_t>{30, 40, 50}));
    EXPECT_EQ(d.ActiveRecord(), 2);
    EXPECT_EQ(link.ActiveRecord(), 2);
    EXPECT_EQ(link.RecordCount(), 3);

    // Resync re-reads the records around the cursor and keeps the active row.
    d.Rows[3].Value = 41;
    d.Rows[4].Value = 51;
    // The cursor is first set back on the active record, because Resync reads around the cursor's
    // position.
    d.UpdateCursorPos();
    d.Resync(0);
    EXPECT_EQ(ring(), (std::vector<int32_t>{30, 41, 51}));
    EXPECT_EQ(d.ActiveRecord(), 2);
    d.UpdateCursorPos();
    // Centring puts record 51 in the middle of three rows, so the active row goes from 2 to 1 and
    // 60 comes in below it.
    d.Resync(rmCenter);
    EXPECT_EQ(ring(), (std::vector<int32_t>{41, 51, 60}));
    EXPECT_EQ(d.ActiveRecord(), 1);

    // A bookmark centres its record; a bookmark of a record gone is "Record not found".
    const TBookmark eighth = d.BookmarkOf(8);
    d.GotoBookmark(eighth);
    EXPECT_EQ(ring(), (std::vector<int32_t>{70, 80, 90}));
    EXPECT_EQ(d.GetBookmark(), eighth);
    // Index 1 holds id 2, so the bookmark built next refers to a row that no longer exists.
    d.Rows.erase(d.Rows.begin() + 1);
    try {
        d.GotoBookmark(d.BookmarkOf(2));
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Record not found");
    }

    // Without any record near the cursor the ring empties.
    d.Rows.clear();
    // The rows vanished without the dataset being told, and Resync is what discovers it.
    d.Resync(0);
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_TRUE(d.Bof() && d.Eof());

    // The ring follows its widest link and shrinks back around the active record.
    d.Rows = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    d.First();
    d.MoveBy(2);
    // The second link asks for 5 rows, and the ring grows to the larger of the two requests while
    // record 3 stays current. Detaching the link takes the ring back to 3 rows, which must still
    // include that record.
    TRecordingLink wide(log);
    wide.SetBufferCount(5);
    wide.SetDataSource(&source);
    EXPECT_EQ(d.BufferCount(), 5);
    EXPECT_EQ(ring(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    wide.SetDataSource(nullptr);
    EXPECT_EQ(d.BufferCount(), 3);
    EXPECT_EQ(Value(d), 3);
    EXPECT_EQ(d.BufferedRecordCount(), 3);
}

TEST(DataSet, EditOnEmptyInsertsAndPostInBrowseDoesNothing) {
    Log log;
    TVectorDataSet d(nullptr, log, 0);
    d.Open();
    // There is no record to edit, so the call starts an insert instead of failing.
    d.Edit();
    EXPECT_EQ(d.State(), dsInsert);
    SetValue(d, 7);
    EXPECT_TRUE(d.Modified());
    d.Post();
    ASSERT_EQ(d.Rows.size(), 1u);
    EXPECT_EQ(d.Rows[0].Value, 7);
    EXPECT_EQ(Value(d), 7);

    WatchEvents(d, log);
    // The setup has already logged its own calls; clearing them means that one entry from the Post
    // below is enough to fail the test.
    log.clear();
    d.Post();
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_TRUE(log.empty());
    EXPECT_THROW(SetValue(d, 8), EDatabaseError);  // browsing does not write
    EXPECT_EQ(d.Rows[0].Value, 7);
}

TEST(DataSet, InsertAppendCancelAndDeleteKeepTheRightRecordCurrent) {
    Log log;
    TVectorDataSet d(nullptr, log, 3);
    d.Open();
    d.Next();
    d.Insert();  // before 20
    SetValue(d, 15);
    d.Post();
    EXPECT_EQ(Value(d), 15);
    EXPECT_EQ(d.RecNo(), 2);
    d.Append();
    SetValue(d, 99);
    d.Post();
    EXPECT_EQ(d.Rows.back().Value, 99);
    EXPECT_EQ(Value(d), 99);
    d.First();
    // The insert starts in front of the first record. Cancelling has to drop the empty buffer and
    // make 10 current again.
    d.Insert();
    d.Cancel();
    EXPECT_EQ(Value(d), 10);
    d.Last();
    d.Delete();  // the last record goes: its neighbour before becomes current
    EXPECT_EQ(Value(d), 30);
    EXPECT_EQ(d.RecordCount(), 4);
    d.Edit();
    SetValue(d, 31);
    d.Prior();  // leaving a modified record posts it
    // After the delete the rows are 10, 15, 20 and 30. The edit was on the fourth, and Prior
    // stored 31 there before moving to 20.
    EXPECT_EQ(d.Rows[3].Value, 31);
    EXPECT_EQ(Value(d), 20);
}

TEST(DataSet, EventsComeInThePlatformsOrder) {
    struct Case {
        const char* Op;
        Log Expected;
    };
    // The cases are one continuous session on one dataset, so their order matters: Post needs the
    // Edit before it, and SetAndNext works on the record that Append began. There Next posts the
    // record completely before its own BeforeScroll fires.
    const std::vector<Case> cases = {
        {"Open", {"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll"}},
        {"Next", {"BeforeScroll", "AfterScroll"}},
        {"Edit", {"BeforeEdit", "InternalEdit", "AfterEdit"}},
        {"Post", {"BeforePost", "InternalPost", "AfterPost"}},
        {"Insert",
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert",
          "AfterScroll"}},
        {"Cancel", {"BeforeCancel", "InternalCancel", "AfterCancel", "AfterScroll"}},
        {"Append",
         {"BeforeInsert", "BeforeScroll", "InternalInsert", "OnNewRecord", "AfterInsert",
          "AfterScroll"}},
        {"SetAndNext",
         {"BeforePost", "InternalPost", "AfterPost", "BeforeScroll", "AfterScroll"}},
        {"Delete", {"BeforeDelete", "BeforeScroll", "InternalDelete", "AfterDelete",
                    "AfterScroll"}},
        {"Close", {"BeforeClose", "InternalClose", "AfterClose"}},
    };
    Log log;
    TVectorDataSet d(nullptr, log, 3);
    WatchEvents(d, log);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Op);
        log.clear();
        const std::string op = c.Op;
        if (op == "Open") d.Open();
        if (op == "Next") d.Next();
        if (op == "Edit") d.Edit();
        if (op == "Post") d.Post();
        if (op == "Insert") d.Insert();
        if (op == "Cancel") d.Cancel();
        if (op == "Append") d.Append();
        // Clearing after SetValue leaves just what Next causes.
        if (op == "SetAndNext") { SetValue(d, 5); log.clear(); d.Next(); }
        if (op == "Delete") d.Delete();
        if (op == "Close") d.Close();
        EXPECT_EQ(log, c.Expected);
    }
}

TEST(DataSet, PostErrorHandlerMayRetryOrAbort) {
    Log log;
    TVectorDataSet d(nullptr, log, 1);
    d.Open();
    int calls = 0;
    // The handler asks for a retry on its first call and aborts on later ones. In the first round
    // the retry succeeds because FailPosts has dropped to 0, so it is called once; the second
    // round reaches daAbort, which surfaces as EAbort.
    d.OnPostError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
        EXPECT_STREQ(error.what(), "Key violation");
        action = ++calls == 1 ? daRetry : daAbort;
    };
    d.FailPosts = 1;
    d.Edit();
    SetValue(d, 3);
    d.Post();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(d.Rows[0].Value, 3);
    d.FailPosts = 1;
    d.Edit();
    SetValue(d, 4);
    EXPECT_THROW(d.Post(), EAbort);
    EXPECT_EQ(d.State(), dsEdit);  // nothing lost: still editing
    // Without a handler the original database error reaches the caller. The final Post then
    // succeeds, since the failure count is used up and the value 4 is still in the buffer.
    d.OnPostError = nullptr;
    d.FailPosts = 1;
    EXPECT_THROW(d.Post(), EDatabaseError);
    EXPECT_EQ(d.State(), dsEdit);
    d.Post();
    EXPECT_EQ(d.Rows[0].Value, 4);
}

TEST(DataSet, FailuresLeaveAConsistentDataSet) {
    Log log;
    TVectorDataSet d(nullptr, log, 2);
    d.FailOpen = true;
    EXPECT_THROW(d.Open(), EDatabaseError);
    EXPECT_EQ(d.State(), dsInactive);
    EXPECT_FALSE(d.Opened);  // the half-open cursor was closed again
    d.FailOpen = false;
    d.Open();
    d.Next();
    // This raises when the insert is already under way, so the base has to undo a started insert
    // and not merely refuse one.
    d.OnNewRecord = [](TDataSet&) { DatabaseError("No default"); };
    EXPECT_THROW(d.Insert(), EDatabaseError);
    EXPECT_EQ(d.State(), dsBrowse);
    EXPECT_EQ(Value(d), 20);  // back on the record the insert started from
    EXPECT_EQ(d.RecordCount(), 2);
    // Moving once more shows that the ring and the cursor still agree after the failed insert.
    d.Prior();
    EXPECT_EQ(Value(d), 10);
}

TEST(DataSet, TheBaseAnswersItsSeamsWithNothing) {
    Log log;
    TVectorDataSet d(nullptr, log, 3);
    d.Open();
    // Standing on the second record lets the check for 20 below notice a move to either side.
    d.Next();
    EXPECT_FALSE(d.Locate("Value", TVariant(30), {loCaseInsensitive}));
    EXPECT_TRUE(d.Lookup("Value", TVariant(30), "Value").IsNull());
    EXPECT_FALSE(d.FindFirst() || d.FindNext() || d.FindLast() || d.FindPrior());
    EXPECT_FALSE(d.Found());
    EXPECT_FALSE(d.BookmarkValid(d.GetBookmark()));
    EXPECT_EQ(d.CompareBookmarks(d.BookmarkOf(1), d.BookmarkOf(2)), 0);
    uint8_t record[9];
    EXPECT_FALSE(d.GetCurrentRecord(record));
    EXPECT_TRUE(d.IsSequenced());
    EXPECT_EQ(d.RecordSize(), 0);
    EXPECT_EQ(Value(d), 20);  // nothing moved

    // Both lists start with an entry, so finding them empty proves that the call clears them.
    std::vector<TField*> master{d.Field}, detail{d.Field};
    d.GetDetailLinkFields(master, detail);
    EXPECT_TRUE(master.empty() && detail.empty());

    // The filter settings are only kept; the base filters nothing.
    d.SetFilterText("Value > 10");
    d.SetFilterOptions({foCaseInsensitive});
    // The handler would refuse every record, so still reading 10 after First shows that the base
    // never asks it.
    d.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
    d.SetFiltered(true);
    EXPECT_EQ(d.Filter(), "Value > 10");
    EXPECT_TRUE(d.FilterOptions().Contains(foCaseInsensitive));
    EXPECT_FALSE(d.FilterOptions().Contains(foNoPartialCompare));
    EXPECT_TRUE(d.Filtered() && d.OnFilterRecord());
    d.First();
    EXPECT_EQ(Value(d), 10);

    // Without InternalAddRecord a new record cannot be added; it stays to be cancelled.
    try {
        d.AppendRecord({});
        FAIL() << "no error";
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message, "Abstract Error");
    }
    // The error comes after the insert has begun and does not end it. The caller has to cancel,
    // and the row count then is still 3.
    EXPECT_EQ(d.State(), dsInsert);
    d.Cancel();
    EXPECT_EQ(d.Rows.size(), 3u);

    // Refresh reloads the ring; definitions are filled once until a property change.
    d.First();
    // The stored row changes while the ring still holds 10; Refresh is what brings 11 into the
    // buffer.
    d.Rows[0].Value = 11;
    d.Refresh();
    EXPECT_EQ(Value(d), 11);
    d.UpdateFieldDefs();
    EXPECT_TRUE(d.FieldDefs().Updated());
    EXPECT_EQ(d.FieldDefs().Count(), 0);
    d.DataEvent(dePropertyChange);
    EXPECT_FALSE(d.FieldDefs().Updated());
}

TEST(DataLink, IsToldOfStateScrollsEditsAndPosts) {
    Log log;
    TVectorDataSet d(nullptr, log, 3);
    TDataSource source(nullptr);
    int stateChanges = 0, dataChanges = 0;
    source.OnStateChange = [&](TDataSource&) { ++stateChanges; };
    source.OnDataChange = [&](TDataSource&, TField*) { ++dataChanges; };
    source.SetDataSet(&d);
    TRecordingLink link(log);
    link.SetDataSource(&source);
    EXPECT_FALSE(link.Active());
    struct Case {
        const char* Op;
        Log Expected;
    };
    // The cases run as one session, like the event cases above. One Open, Edit or Close is a
    // single state change for the link, while Post first asks it to hand over pending input with
    // UpdateData and reports the new state afterwards.
    const std::vector<Case> cases = {
        {"Open", {"Active"}},
        {"Next", {"CheckBrowseMode", "Scrolled -1"}},
        {"Edit", {"CheckBrowseMode", "Editing", "RecordChanged -"}},
        {"Set", {"RecordChanged Value"}},
        {"Post", {"UpdateData", "CheckBrowseMode", "NotEditing", "DataSetChanged"}},
        {"Disabled", {}},
        {"Enable", {"DataSetChanged"}},
        {"Close", {"Inactive"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Op);
        log.clear();
        const std::string op = c.Op;
        if (op == "Open") d.Open();
        if (op == "Next") d.Next();
        if (op == "Edit") d.Edit();
        if (op == "Set") SetValue(d, 1);
        if (op == "Post") d.Post();
        // Three moves go unreported while the controls are disabled; enabling them sends one
        // DataSetChanged in place of them all.
        if (op == "Disabled") { d.DisableControls(); d.Next(); d.Prior(); d.Last(); }
        if (op == "Enable") d.EnableControls();
        if (op == "Close") { log.clear(); d.Close(); }
        // The dataset and the link write to the same log, so the dataset's own entries are removed
        // before the comparison.
        std::erase(log, "InternalPost");
        std::erase(log, "InternalEdit");
        std::erase(log, "InternalClose");
        std::erase(log, "InternalOpen");
        EXPECT_EQ(log, c.Expected);
    }
    EXPECT_EQ(source.State(), dsInactive);
    EXPECT_EQ(stateChanges, 4);  // browse, edit, browse, inactive
    EXPECT_GT(dataChanges, 0);

    // A disabled source deactivates its links; freeing the dataset first leaves none behind.
    d.Open();
    EXPECT_TRUE(link.Active());
    source.SetEnabled(false);
    EXPECT_FALSE(link.Active());
    source.SetEnabled(true);
    EXPECT_TRUE(link.Active());
    {
        // Declared before the dataset because the destructor closes it, and InternalClose still
        // writes to this log.
        Log other;
        auto* gone = new TVectorDataSet(nullptr, other, 1);
        source.SetDataSet(gone);
        gone->Open();
        // The dataset is deleted while open and still attached. The source must drop its pointer
        // at that moment, or the checks below would follow a dangling one.
        delete gone;
    }
    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace platform
