// TRemoteClientCursor: the remote side of a cursor of a connected remote directory. Each
// operation it covers is one request to the database server through the session's client
// (remote_client.h), built in one order: reconnect when needed, the code, the items, the
// exchange (answering the server's callbacks with the cursor's handlers,
// remote_cursor_callbacks.h), the reply's result raised as the server's error, then the
// reply's items, ending with the cursor state where the request can move the cursor.
//
// The position items open every navigating request: the cursor's handle (4 bytes, sent
// once), its position key (the bookmark size: 4 in natural order, else the current index's
// key size), its BOF and its EOF byte. The cursor state that ends a moving reply is the
// logical and physical record numbers, the view's record count, the table's four counters
// (its physical record count, last auto-increment value, last update time and live record
// count), the position key, BOF and EOF; the client keeps it as the cursor's position.
//
// Next and prior read ahead (remote_read_ahead.h): a request only when the buffered
// entries are spent or came from another request.
//
// Contract: what the server sends is checked before use (an item of the wrong width, a
// record of another size than the cursor's, a position key longer than its buffer, more
// than 1024 field descriptors, more records in a block than were asked for): 15002, and the
// connection is closed. Close and Free never fail. The operations this class does not
// cover raise 11280 as the stand-in does (it derives from it).
//
// Owned by its cursor (data_cursor.h) and used by the cursor's thread only. The client
// belongs to the session, which outlives the cursor's directory and so the cursor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/session/remote_cursor.h"
#include "engine/session/remote_read_ahead.h"

namespace quarne {

class TRemoteClient;
class TRemoteItems;

class TRemoteClientCursor final : public TRemoteCursorStandIn {
public:
    TRemoteClientCursor(TDataCursor& cursor, TRemoteClient& client);

    void Create(bool handleLater) override;
    void Open(bool handleGiven) override;
    void Close() noexcept override;
    void Free() noexcept override;
    void ReadCursorParams() override;
    void ReadRemoteFieldDescriptors() override;
    void ReadCursorState() override;
    std::unique_ptr<TDataCursor> Clone() override;
    void Refresh() override;
    void FlushBuffers(bool force, bool trimCaches, bool dataChanged, bool indexChanged,
                      bool blobChanged) override;

    void SetToBegin() override;
    void SetToEnd() override;
    bool SetToRecNo(int32_t n) override;
    int16_t GetNextRecord(uint8_t* buffer) override;
    int16_t GetPriorRecord(uint8_t* buffer) override;
    int16_t ReadRecordBlock(int32_t& count, uint8_t* buffers) override;
    int16_t GetCurrentRecord(uint8_t* buffer, bool lock) override;
    void GetBookmark(uint8_t* bookmark, uint16_t size) override;
    bool SetToBookmark(const uint8_t* bookmark, bool nearest, bool noCheck) override;
    int32_t GetRecNo() const override;
    int32_t GetPhysicalRecNo() const override;
    int32_t GetRecordCount() const override { return ViewRecordCount; }

    // ---- Index, keys, ranges and search (remote_client_cursor_keys.cpp) ----
    // The index by its name (SwitchIndex by the slot's name; natural order has none, and a
    // remote cursor reaches it only on a table without a primary index: 10022 otherwise).
    // The range goes with the index, as locally.
    void SwitchIndex(uint8_t slot) override;
    void SetIndexName(const std::string& name) override;
    // On another cursor of this session (8710 for any other, without a request).
    int16_t SetToCursor(TDataCursor& other) override;
    int16_t CloneCurrentRecord(uint8_t* buffer) override;
    // Keys built here from a record, as locally; a range bound not given is sent as the
    // lowest (start) or highest (end) key, which stands for the whole index on that side.
    bool Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
              uint8_t partialLength, uint8_t* outRecord) override;
    void SetRange(bool keyGiven, const uint8_t* start, int startFieldCount, const uint8_t* end,
                  int endFieldCount) override;
    void ResetRange() override;

    // ---- Editing (remote_client_cursor_editing.cpp) ----
    // Append, modify and delete send the position items, the record and the post's flags
    // (from 31100 the record's changed BLOBs after them) and take the cursor state; the
    // identity an append gave is the table's last auto-increment value in that state. The
    // server holds the record lock and the record-changed flag: the client keeps only the
    // marks of the record its cursor holds, dropped when a post or cancel gives it back.
    void SuppressAutoInc(bool flag) override;
    void AppendRecord(uint8_t* buffer, bool resync) override;
    void ModifyRecord(uint8_t* buffer, bool unlock, bool resync) override;
    void DeleteRecord(uint8_t* buffer, bool resync) override;
    void CancelRecord() override;

    // ---- Locks (remote_client_cursor_locks.cpp) ----
    // The table lock that keeps writers out is the server's (REQUEST_WRITELOCKTABLE, whose
    // reply says whether the table had changed and brings the cursor state;
    // REQUEST_WRITEUNLOCKTABLE gives it back). A record lock is taken by the server when the
    // record is read for an edit: LockRecord only marks it here; UnlockRecord gives it back
    // on the server (REQUEST_WRITEUNLOCKRECORD) unless told local only.
    bool LockTable() override;
    void UnlockTable() override;
    void LockRecord(int32_t recordNo) override;
    void UnlockRecord(int32_t recordNo, bool localOnly) override;

    // ---- BLOBs (remote_client_cursor_blobs.cpp) ----

    // ---- Full-text index (remote_client_cursor_text.cpp) ----

    // ---- Filters (remote_client_cursor_filters.cpp) ----

    // ---- Tables, maintenance and restructure (remote_client_cursor_tables.cpp) ----

    // For inspection: the read-ahead and its saved request header.
    const TRemoteReadAhead& ReadAheadBuffer() const { return ReadAhead; }

private:
    // Reconnects when needed and starts a request of code.
    void BeginRequest(uint16_t code);
    void WriteValueItem(const void* data, uint32_t length);
    template <class T>
    void WriteValue(T value) {
        WriteValueItem(&value, sizeof value);
    }
    void WritePositionItems();
    // Finishes, sends and waits (callbacks answered), raises a refusal.
    void Exchange();
    // A request of the position items alone whose reply is the cursor state.
    void Move(uint16_t code);
    void ReadState(TRemoteItems& items);
    // The reply's record into buffer (zeros when result is not 0); buffer may be nullptr.
    void ReadRecord(TRemoteItems& items, int16_t result, uint8_t* buffer);
    int16_t ReadOne(uint16_t code, uint8_t* buffer);
    // The reply to an open: table information, read-only flags, state, index slot.
    void ReadOpenReply();
    bool TableInformationSent() const;
    // Runs a request that must never fail (close, free).
    template <class F>
    void Quietly(F&& request) noexcept;
    uint32_t RecordSize() const;

    // ---- Helpers of the areas above, each in its area's file ----
    // keys:
    // The position items of another cursor of this client.
    void WritePositionOf(TDataCursor& other);
    // A key of the current index's key size.
    void WriteKey(const uint8_t* key);

    // editing:
    // The request of a post: position items, the record, then the flags.
    void BeginPost(uint16_t code, const uint8_t* buffer);
    // From 31100 the changed BLOBs of the record follow a post's flags (the BLOB side's
    // list: their count, then each one's handle, size and bytes).
    void WritePostBlobs(const uint8_t* buffer);
    // Ends a post: the exchange and the cursor state.
    void FinishPost();

    // locks:
    // This process's marks of a record the server holds for this cursor: taken, dropped.
    void MarkLocked(int32_t recordNo);
    void DropLockMarks(int32_t recordNo);

    // BLOBs:

    // full text:

    // filters:

    // tables:

    TRemoteClient& Client;
    TRemoteReadAhead ReadAhead;
    std::array<uint8_t, MaxIndexKeySize> Key{};
    int32_t ViewRecordCount = 0;
};

}  // namespace quarne
