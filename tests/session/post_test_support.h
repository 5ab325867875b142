// The players table of the post tests and what the cases do with it, for any cursor: fill
// and read a player's buffer, append, move onto a record by its identity (locked for an
// edit), the records and identities in an index's order, and the table's state (every
// order and the counters) to compare before and after a post that must change nothing.
// Used by the local post tests and by the cases that run locally and through the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/session/editing_test_support.h"

namespace quarne::test::editing {

// ID auto-increment (primary), NAME string 60 ("ByName", not unique; long keys, so that few
// records fill several pages), SCORE integer ("ByScore", unique), TEAM string 8 with NAME
// ("ByTeam": descending, case-insensitive), NOTE string 20 (no index).
constexpr int PName = 2, PScore = 3, PTeam = 4, PNote = 5;
constexpr uint8_t ByName = 1, ByScore = 2, ByTeam = 3;

inline TTableLayout PlayersLayout() {
    TTableLayout layout;
    layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
    layout.AddField("NAME", FieldType::String, 60);
    layout.AddField("SCORE", FieldType::Integer);
    layout.AddField("TEAM", FieldType::String, 8);
    layout.AddField("NOTE", FieldType::String, 20);
    layout.SetPrimary({1});
    layout.AddIndex("ByName", {PName});
    layout.AddIndex("ByScore", {PScore}, true);
    layout.AddIndex("ByTeam", {PTeam, PName}, false, true, true);
    return layout;
}

struct TPlayer {
    std::string Name;
    int32_t Score = 0;
    std::string Team;
    std::string Note;
    bool operator==(const TPlayer&) const = default;
};

// The helpers work on Cursor unless given another cursor.
class TPlayerPosts {
protected:
    std::vector<uint8_t> Buffer(const TPlayer& p, TDataCursor* cursor = nullptr) {
        TDataCursor& c = On(cursor);
        auto buffer = NewBuffer(c);
        Fill(c, buffer, p);
        return buffer;
    }
    static void Fill(TDataCursor& c, std::vector<uint8_t>& buffer, const TPlayer& p) {
        SetString(c, buffer, PName, p.Name);
        SetInteger(c, buffer, PScore, p.Score);
        SetString(c, buffer, PTeam, p.Team);
        SetString(c, buffer, PNote, p.Note);
    }
    static TPlayer Player(TDataCursor& c, const std::vector<uint8_t>& buffer) {
        return {GetString(c, buffer, PName), GetInteger(c, buffer, PScore),
                GetString(c, buffer, PTeam), GetString(c, buffer, PNote)};
    }
    int32_t Append(const TPlayer& p, TDataCursor* cursor = nullptr) {
        TDataCursor& c = On(cursor);
        auto buffer = Buffer(p, &c);
        c.AppendRecord(buffer.data(), true);
        return TDataCursor::GetRecordAutoInc(buffer.data());
    }
    // Moves onto the record with the identity and gives its buffer (locked for an edit).
    std::vector<uint8_t> Edit(int32_t id, bool lock = true, TDataCursor* cursor = nullptr) {
        TDataCursor& c = On(cursor);
        c.SwitchIndex(PrimaryIndexSlot);
        auto buffer = NewBuffer(c);
        TDataCursor::SetRecordAutoInc(buffer.data(), id);
        EXPECT_TRUE(c.Find(false, buffer.data(), 1, false, 0, buffer.data())) << id;
        if (lock) {
            EXPECT_EQ(c.GetCurrentRecord(buffer.data(), true), 0);
        }
        return buffer;
    }
    // The records in the order of the slot (255: natural order), by identity.
    std::vector<std::pair<int32_t, TPlayer>> Records(uint8_t slot, TDataCursor* cursor = nullptr) {
        TDataCursor& c = On(cursor);
        c.SwitchIndex(slot);
        c.SetToBegin();
        std::vector<std::pair<int32_t, TPlayer>> records;
        auto buffer = NewBuffer(c);
        while (c.GetNextRecord(buffer.data()) == 0)
            records.emplace_back(TDataCursor::GetRecordAutoInc(buffer.data()), Player(c, buffer));
        return records;
    }
    // The identities alone: for any table with an identity.
    std::vector<int32_t> Order(uint8_t slot, TDataCursor* cursor = nullptr) {
        TDataCursor& c = On(cursor);
        c.SwitchIndex(slot);
        c.SetToBegin();
        std::vector<int32_t> ids;
        auto buffer = NewBuffer(c);
        while (c.GetNextRecord(buffer.data()) == 0)
            ids.push_back(TDataCursor::GetRecordAutoInc(buffer.data()));
        return ids;
    }
    struct TState {
        std::vector<std::vector<int32_t>> Orders;
        int32_t Live = 0, Slots = 0, NextFree = 0, LastAutoInc = 0;
        bool operator==(const TState&) const = default;
    };
    // The next free record number comes from the files, and natural order and the identity
    // index are chosen by slot: only for a cursor of this program.
    TState State() {
        TState s;
        for (uint8_t slot : {uint8_t{0}, ByName, ByScore, ByTeam, IdentityIndexSlot, uint8_t{255}})
            if (!Cursor->IsRemote() || slot < IdentityIndexSlot) s.Orders.push_back(Order(slot));
        s.Live = Cursor->GetTable()->GetRecordCount();
        s.Slots = Cursor->GetTable()->GetPhysicalRecordCount();
        if (!Cursor->IsRemote()) s.NextFree = Cursor->GetTable()->NextFreeRecordNo();
        s.LastAutoInc = Cursor->GetTable()->GetLastAutoInc();
        return s;
    }

    std::unique_ptr<TDataCursor> Cursor;
    std::unique_ptr<TDataCursor> Other;

private:
    TDataCursor& On(TDataCursor* cursor) { return cursor != nullptr ? *cursor : *Cursor; }
};

}  // namespace quarne::test::editing
