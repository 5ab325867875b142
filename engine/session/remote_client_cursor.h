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
// connection is closed. Close and Free never fail.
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

class TRemoteClientCursor final : public TRemoteCursor {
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
    // What the cursor's own descriptors and directory say: no request.
    TFieldDescriptor GetFieldDescriptor(int number) const override;
    std::string OriginDatabase() const override;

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
    // Servers before 31100 keep the open BLOBs: every operation is one request, and the
    // buffer's field holds the server's handle. From 31100 this cursor keeps them as a local
    // cursor does (the field holds this cursor's handle, the value is in memory): the server
    // is asked to open a BLOB (it returns the value and keeps a BLOB of its own, whose handle
    // travels as a positive number), to free one, and to free all; the changed values go
    // with the append or modify that posts them. A client-only open goes to the server too:
    // the post needs the server's BLOB to write the value into. FreeAllBlobs never fails.
    uint16_t OpenBlob(uint16_t fieldNo, uint8_t* buffer, bool clientOnly, uint32_t& size,
                      bool autoFree, bool tableFields, uint8_t mode) override;
    uint16_t FreeBlob(uint16_t fieldNo, uint8_t* buffer, bool internal,
                      bool tableFields) override;
    void FreeAllBlobs(bool localOnly) noexcept override;
    uint16_t GetBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                     uint32_t& bytesRead, uint32_t count, void* target, uint32_t offset) override;
    uint16_t PutBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t count,
                     const void* source, uint32_t offset) override;
    uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                          uint32_t newSize) override;
    uint16_t GetBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                         uint32_t& size) override;
    // The items of the reply just read (a BLOB's value, the full-text parameters), and the
    // items of the request being built.
    void ReadReplyItem(const uint8_t*& data, int32_t& length) override;
    void WriteRequestItem(const void* data, int32_t length) override;
    // For the posts (append, modify), in this order:
    //   WriteServerRecord(buffer)   the record item: each BLOB field holding one of this
    //                               cursor's open BLOBs carries the server's handle of it
    //                               (as the server gave it, negative); a handle of no open
    //                               BLOB raises 10030 before anything is sent;
    //   WriteChangedBlobs(buffer)   after the post's flags, from 31100: the count (4) of the
    //                               buffer's changed open BLOBs, then each one's server
    //                               handle (4, positive), size (4) and bytes (when not 0);
    //   ChangedBlobsPosted(buffer)  after the reply: the values posted are no longer
    //                               changed, and the auto-free BLOBs are freed here (the
    //                               server freed its own with the post).
    void WriteServerRecord(const uint8_t* buffer);
    void WriteChangedBlobs(const uint8_t* buffer);
    void ChangedBlobsPosted(uint8_t* buffer);

    // ---- Full-text index (remote_client_cursor_text.cpp) ----
    // The parameters come from the server (REQUEST_TEXTINDEXPARAMS, from 30400; older
    // servers: empty ones). The index path of TEXTSEARCH reads the table's records through a
    // cursor of its own and marks those whose text the scan path (the server's parameters)
    // accepts: the same records the server's index gives.
    void LoadTextIndexParams() override;
    void EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                            TRecordsBitmap& bitmap) override;

    // ---- Filters (remote_client_cursor_filters.cpp) ----
    // An expression filter travels as its prepared tree: in the argument-list form to a
    // server of 30400 or later, else in the older form (a copy linked for it; a tree that
    // form cannot carry raises 10051 before anything is sent). The estimate flag goes to
    // servers of 31100 or later. A filter handle of 0 or a level above 2 in a reply is
    // 15002. A replaced expression is added, activated and the old one dropped, so a
    // failure leaves the server's filter as it was; a nullptr tree is refused with 10051.
    void AddFilter(TFilter& filter) override;
    void DropFilter(TFilter* filter) override;
    void SetFilterActivity(TFilter* filter, bool active) override;
    void SetFilterExpression(TExpToken* tree, TFilter* filter) override;

    // ---- Tables, maintenance and restructure (remote_client_cursor_tables.cpp) ----
    // Each is one request. The definitions travel as the cursor checked and normalised them
    // (field descriptors by position, index descriptors of slots 0..secondaryCount, and from
    // servers that know full-text parameters slot 32 and the parameters). Index building,
    // restructure progress and the data-lost question come back as the server's callbacks
    // and reach the cursor's handlers; a cursor without a data-lost handler stops the
    // restructure at the first loss, as a local one fails. An added or deleted index is
    // added to or taken from this process's copy of the table's descriptors once the server
    // has done it. A sort has no request: a remote table is not sorted here (11299).
    // The data header of the cursor's table (the one the cursor names when it is closed).
    void ReadDataHeader(uint8_t* header) override;
    void CreateTable(const TTableInfo& info, bool noPrimaryIndex, TIndexDescriptor* indexes,
                     int secondaryCount, TFieldDescriptor* fields, int fieldCount,
                     const TTextIndexParams& textParams, bool overwrite) override;
    void DeleteTable() override;
    void RenameTable(const std::string& newName) override;
    void EmptyTable() override;
    void AddIndex(const TIndexDescriptor& descriptor, bool serverFlag) override;
    void DeleteIndex(const std::string& name, bool compact) override;
    TSortResult SortRecords(const TSortRequest& request) override;
    void BackupTableFiles() override;
    void RestructureTable(const TTableInfo& info, bool noPrimaryIndex, TIndexDescriptor* indexes,
                          int secondaryCount, TFieldDescriptor* fields, int fieldCount,
                          const TTextIndexParams& textParams, int32_t lastAutoInc, bool noBackup,
                          bool serverFlag1, bool serverFlag2) override;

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
    // The BLOBs a copied record names become BLOBs of this cursor's, opened in the copy.
    void CopyRecordBlobs(uint8_t* buffer);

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
    // True when the server keeps the open BLOBs (before 31100).
    bool ServerKeepsBlobs() const;
    // The items every request of a BLOB begins with: handle, field number, buffer.
    void BeginBlobRequest(uint16_t code, uint16_t fieldNo, const uint8_t* buffer);
    // The reply's result; with changed, the buffer as the server changed it follows.
    uint16_t ReadBlobResult(uint8_t* changed);
    // A write open of a BLOB held here that changes its auto-free flag changes its twin's
    // too, so that the post that frees the one frees the other (from 31100).
    uint16_t FollowAutoFree(uint16_t fieldNo, const uint8_t* buffer, bool autoFree,
                            bool tableFields, uint8_t mode);
    // The open of a BLOB not held yet (from 31100): the request, the server's handle.
    uint16_t FetchBlob(TBlobBuffer& blob, uint16_t fieldNo, const uint8_t* buffer, bool autoFree,
                       bool tableFields, uint8_t mode);

    // full text:

    // filters:
    // REQUEST_ADDEXPRFILTER: the server's handle and level.
    uint32_t SendExpressionFilter(const TExpToken& tree, const TFilterOptions& options,
                                  uint8_t& level);
    // Drop, activate or deactivate the server's filter handle (0: all of the cursor's);
    // the cursor state from the reply.
    void ChangeFilter(uint16_t code, uint32_t handle);
    // A clone's list: the server's clone holds copies of the cursor's filters under the
    // same handles, so the clone's list takes copies of the cursor's without a request.
    void MirrorFilters(TDataCursor& clone) const;

    // tables:
    // The cursor's handle, table name and in-memory flag: what names a closed cursor's table.
    void WriteTableItems();
    // The items a create and a restructure share, from the language id to the full-text
    // parameters.
    void WriteDefinition(const TTableInfo& info, const TIndexDescriptor* indexes,
                         int secondaryCount, const TFieldDescriptor* fields, int fieldCount,
                         const TTextIndexParams& textParams);

    TDataCursor& Cursor;
    TRemoteClient& Client;
    TRemoteReadAhead ReadAhead;
    std::array<uint8_t, MaxIndexKeySize> Key{};
    int32_t ViewRecordCount = 0;
};

}  // namespace quarne
