// TRemoteCursor: the remote branch of a cursor. A cursor of a remote session's directory
// works on no table files of its own: each of its operations is a request to the database
// server, and the cursor holds one TRemoteCursor that makes them. Every cursor operation
// that has a remote branch is one method here, with the cursor operation's name and
// arguments, so that the cursor's whole branch is `if (Remote) return Remote->Operation(...)`
// and the remote client implements this one class.
//
// A cursor holds its remote object from construction to destruction (data_cursor.h); a
// local cursor holds none. The object belongs to its cursor and is used by the cursor's
// thread only. A method that answers in place of the cursor answers what the cursor's
// operation answers (same results and codes); failures raise through the engine's central
// raise with the cursor's database and table as context.
//
// The remote client's cursor (remote_client_cursor.h) implements it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"

namespace quarne {

class TRemoteCursor {
public:
    virtual ~TRemoteCursor() = default;

    // ---- Life cycle ----
    // At construction: the server's handle for the cursor, unless handleLater (clones and
    // SQL result cursors receive theirs in another reply).
    virtual void Create(bool handleLater) = 0;
    // The open request (unless handleGiven: the handle and table information came with a
    // reply just read): the table information, cursor state and field descriptors.
    virtual void Open(bool handleGiven) = 0;
    // The close request (not for a result cursor); never fails.
    virtual void Close() noexcept = 0;
    // The cursor goes: the free request (not for a result cursor); never fails.
    virtual void Free() noexcept = 0;
    // What an SQL result cursor takes from the reply that brings it, in place of creating
    // and opening itself: its handle, table name and options; its field descriptors (with
    // their expressions); its cursor state.
    virtual void ReadCursorParams() = 0;
    virtual void ReadRemoteFieldDescriptors() = 0;
    virtual void ReadCursorState() = 0;
    virtual std::unique_ptr<TDataCursor> Clone() = 0;
    virtual void Refresh() = 0;
    // The data header of a table the cursor has not opened.
    virtual void ReadDataHeader(uint8_t* header) = 0;
    // The database name a field's origin records.
    virtual std::string OriginDatabase() const = 0;
    // An open BLOB's items of a request and of its reply.
    virtual void ReadReplyItem(const uint8_t*& data, int32_t& length) = 0;
    virtual void WriteRequestItem(const void* data, int32_t length) = 0;

    // ---- Locks ----
    // The server keeps every writer out; true when another program had changed the table.
    virtual bool LockTable() = 0;
    virtual void UnlockTable() = 0;
    virtual void LockRecord(int32_t recordNo) = 0;
    virtual void UnlockRecord(int32_t recordNo, bool localOnly) = 0;
    virtual void FlushBuffers(bool force, bool trimCaches, bool dataChanged, bool indexChanged,
                              bool blobChanged) = 0;
    virtual int16_t SetToCursor(TDataCursor& other) = 0;

    // ---- Field list ----
    virtual TFieldDescriptor GetFieldDescriptor(int number) const = 0;

    // ---- Navigation ----
    virtual void SwitchIndex(uint8_t slot) = 0;
    virtual void SetIndexName(const std::string& name) = 0;
    virtual void SetToBegin() = 0;
    virtual void SetToEnd() = 0;
    virtual bool SetToRecNo(int32_t n) = 0;
    virtual int16_t GetNextRecord(uint8_t* buffer) = 0;
    virtual int16_t GetPriorRecord(uint8_t* buffer) = 0;
    virtual int16_t ReadRecordBlock(int32_t& count, uint8_t* buffers) = 0;
    virtual int16_t GetCurrentRecord(uint8_t* buffer, bool lock) = 0;
    virtual int16_t CloneCurrentRecord(uint8_t* buffer) = 0;
    // The server's key of the current position, size bytes.
    virtual void GetBookmark(uint8_t* bookmark, uint16_t size) = 0;
    virtual bool SetToBookmark(const uint8_t* bookmark, bool nearest, bool noCheck) = 0;
    // The server's logical and physical record numbers and its view's count.
    virtual int32_t GetRecNo() const = 0;
    virtual int32_t GetPhysicalRecNo() const = 0;
    virtual int32_t GetRecordCount() const = 0;

    // ---- Keys and ranges ----
    virtual bool Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
                      uint8_t partialLength, uint8_t* outRecord) = 0;
    virtual void SetRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                          const uint8_t* end, int endFieldCount) = 0;
    virtual void ResetRange() = 0;

    // ---- Editing and BLOBs ----
    virtual void SuppressAutoInc(bool flag) = 0;
    virtual void AppendRecord(uint8_t* buffer, bool resync) = 0;
    virtual void ModifyRecord(uint8_t* buffer, bool unlock, bool resync) = 0;
    virtual void DeleteRecord(uint8_t* buffer, bool resync) = 0;
    virtual void CancelRecord() = 0;
    virtual uint16_t OpenBlob(uint16_t fieldNo, uint8_t* buffer, bool clientOnly, uint32_t& size,
                              bool autoFree, bool tableFields, uint8_t mode) = 0;
    virtual uint16_t FreeBlob(uint16_t fieldNo, uint8_t* buffer, bool internal,
                              bool tableFields) = 0;
    // The server's open BLOBs freed, unless localOnly; never fails (a close runs it).
    virtual void FreeAllBlobs(bool localOnly) noexcept = 0;
    virtual uint16_t GetBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                             uint32_t& bytesRead, uint32_t count, void* target,
                             uint32_t offset) = 0;
    virtual uint16_t PutBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t count,
                             const void* source, uint32_t offset) = 0;
    virtual uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                                  uint32_t newSize) = 0;
    virtual uint16_t GetBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                                 uint32_t& size) = 0;

    // ---- Filters ----
    // The cursor makes the filter and keeps its list; these make the server's filter agree.
    // AddFilter sends a new filter (its prepared tree or its callback, and its options) and
    // gives it the server's handle and, for an expression, the server's optimisation level.
    virtual void AddFilter(TFilter& filter) = 0;
    // The filter (nullptr: all of the cursor's) dropped, activated or deactivated on the
    // server; the cursor's state comes from the reply.
    virtual void DropFilter(TFilter* filter) = 0;
    virtual void SetFilterActivity(TFilter* filter, bool active) = 0;
    // The active filter's expression replaced by tree on the server: the filter takes tree
    // (owned as its old one was), the server's new handle and level.
    virtual void SetFilterExpression(TExpToken* tree, TFilter* filter) = 0;

    // ---- Full-text index ----
    // The server's parameters into the cursor's, marked loaded (an older server's: empty
    // ones).
    virtual void LoadTextIndexParams() = 0;
    virtual void EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                                    TRecordsBitmap& bitmap) = 0;

    // ---- Tables, maintenance and restructure ----
    virtual void CreateTable(const TTableInfo& info, bool noPrimaryIndex,
                             TIndexDescriptor* indexes, int secondaryCount,
                             TFieldDescriptor* fields, int fieldCount,
                             const TTextIndexParams& textParams, bool overwrite) = 0;
    virtual void DeleteTable() = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    virtual void EmptyTable() = 0;
    virtual void AddIndex(const TIndexDescriptor& descriptor, bool serverFlag) = 0;
    virtual void DeleteIndex(const std::string& name, bool compact) = 0;
    virtual TSortResult SortRecords(const TSortRequest& request) = 0;
    virtual void BackupTableFiles() = 0;
    virtual void RestructureTable(const TTableInfo& info, bool noPrimaryIndex,
                                  TIndexDescriptor* indexes, int secondaryCount,
                                  TFieldDescriptor* fields, int fieldCount,
                                  const TTextIndexParams& textParams, int32_t lastAutoInc,
                                  bool noBackup, bool serverFlag1, bool serverFlag2) = 0;
};

}  // namespace quarne
