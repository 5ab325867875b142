// TDataCursor: one open view of one table of one database directory. Everything a dataset
// does with a table goes through a cursor: its open and close, its field list, navigation in
// an index or in natural order, keys and ranges, the filters of its view, record editing,
// BLOBs, the full-text index, locks, and the table's definition and maintenance. Every
// cursor of a directory that works on one table shares that table's TDataTable, which the
// directory's registry hands out (data_directory.h).
//
// The cursor is also what the storage layer's caches and pages call back into: the read
// lock of a cache miss (TCacheCursor), the read-ahead size of a record fetch (TRecordCursor),
// the slot of a page fetch (TIndexCursor; the pages compare with its KeyLayout directly), the
// errors of its index walk (TWalkCursor), and the block access and remote side of an open
// BLOB (TBlobCursor). The
// expression layer's filters read the records they test through it (TFilterRecordSource).
//
// The public methods below are the cursor's contract, grouped by concern; each group names
// the file that implements it and the room that holds its state or does its work. A room is
// a class of its own with its contract in its header, held by the cursor as a member, and
// the cursor's methods of that concern are short delegates to it:
//   TFieldList (field_list.h)           the field descriptors, language, record size and
//                                       record flags
//   TComputedFields (computed_fields.h) the computed fields' expressions and their guard
//   TDefinitionCheck (definition_check.h) the definition checks, run with the cursor's
//                                       context
//   TCursorPosition (cursor_position.h) the position, its leaf copy and the read-ahead count
//   TIndexWalk (storage, index_walk.h)  the walks over the B-tree and their descent path
//   TKeyLayout (storage, key_layout.h)  the current index's keys
//   TCursorView (storage, cursor_view.h) the view's bitmaps and their combination
//   TViewUpkeep (view_upkeep.h)         the bitmaps' rebuild and per-record upkeep, asking
//                                       the cursor through TCursorViewHost
//                                       (cursor_view_host.h)
//   TFilterList (filter_list.h)         the filters in evaluation order and their settings
//   TFilterOptimizer (filter_optimizer.h) the index answers of filter conditions, over the
//                                       cursor's TCursorIndexKeys (cursor_index_keys.h)
//   TOpenBlobs (open_blobs.h)           the open BLOBs and their handles
//   TPostJournal (post_journal.h)       the notes, undo and images of the post under way
//   TTextIndexUpkeep (text_index_upkeep.h) the full-text index's keys, searches and
//                                       parameters, over TTextIndexState
//                                       (text_index_state.h)
//   TRemoteCursor (remote_cursor.h)     every operation's remote branch
//
// The cursor's own files, one concern each:
//   data_cursor.cpp             construction, options, open, close, clone, change detection,
//                               header values, password callback, the storage interfaces
//   data_cursor_locks.cpp       record and table locks, write-back, positioning on another
//                               cursor
//   data_cursor_definition.cpp  the field list and descriptor lookups
//   data_cursor_navigation.cpp  index selection, positions, moves, bookmarks, record reads
//                               and the page access
//   data_cursor_keys.cpp        search, ranges, key insertion and deletion
//   data_cursor_view.cpp        the key-range walks, the view upkeep's host and the filters'
//                               record source
//   data_cursor_editing.cpp     field values, defaults, checks, and the three posts on one
//                               skeleton
//   data_cursor_blobs.cpp       BLOB access and the BLOB steps of a post
//   data_cursor_columns.cpp     the column resolver and value callback of filters and computed
//                               fields, and the evaluation of computed fields
//   data_cursor_filters.cpp     the filter list's changes and the filters' record tests
//   data_cursor_optimizer.cpp   the cursor as the optimiser's key source
//   data_cursor_filter_text.cpp a filter text parsed, bound, normalised and prepared
//   data_cursor_tables.cpp      creating, deleting and renaming tables
//   data_cursor_maintenance.cpp emptying, index building and deleting, the identity index
//                               of a recreated index file, recovery at open
//   data_cursor_restructure.cpp restructure by copy, re-index or new descriptors
// The private members are grouped by the same concerns: the steps first, then the state.
//
// Each operation has a local branch on the shared TDataTable and a remote branch that talks
// to a database server through the session: a cursor of a remote session holds a
// TRemoteCursor (remote_cursor.h), and each operation's remote branch is one call on it.
// The remote client's cursor (remote_client_cursor.h) sends each of them to the server.
//
// Threading: a cursor is used by one thread at a time. It does not own its directory, but is
// counted by it from construction to destruction, and the directory (with its session) stays
// until the last counted cursor is gone, however it is closed meanwhile; the engine refuses
// to stop while a cursor exists. It holds one reference on its table while open.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/expr/column_source.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/filter.h"
#include "engine/expr/filter_record_source.h"
#include "engine/session/computed_fields.h"
#include "engine/session/cursor_index_keys.h"
#include "engine/session/cursor_position.h"
#include "engine/session/cursor_view_host.h"
#include "engine/session/definition_check.h"
#include "engine/session/field_list.h"
#include "engine/session/filter_list.h"
#include "engine/session/filter_optimizer.h"
#include "engine/session/open_blobs.h"
#include "engine/session/post_journal.h"
#include "engine/session/table_definition.h"
#include "engine/session/text_index_state.h"
#include "engine/session/text_index_upkeep.h"
#include "engine/session/view_upkeep.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/cursor_view.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/index_walk.h"
#include "engine/storage/key_layout.h"
#include "engine/storage/language_string_list.h"
#include "engine/storage/records_bitmap.h"
#include "engine/storage/sort_rebuild.h"

namespace quarne {

class TBlock;
class TDataDirectory;
class TDataSession;
class TDataTable;
class TFilesBackup;
class TFilter;
class TPage;
class TRemoteCursor;

class TDataCursor;

// Callbacks into the application. Each is a plain function and the user data it was set
// with; an empty one is not called.
//
// The password request: true when the caller should try again (the callback has then
// usually added a password to the session).
using TPasswordCallback = bool (*)(TDataCursor& cursor, void* data);
using TCursorSteppedProgressEvent = void (*)(TDataCursor& cursor, void* data,
                                             const std::string& step, uint16_t percent);
using TCursorLogEvent = void (*)(TDataCursor& cursor, void* data, const std::string& text);
using TCursorProgressEvent = void (*)(TDataCursor& cursor, void* data, uint16_t percent);
// A record that a restructure cannot carry over: its cause (0-4), the field or index it is
// about; the handler may clear continueRestructure or set stopAsking.
using TCursorDataLostEvent = void (*)(TDataCursor& cursor, void* data, uint8_t cause,
                                      const std::string& context, uint8_t& continueRestructure,
                                      uint8_t& stopAsking);

template <class F>
struct TCursorEvent {
    F Code = nullptr;
    void* Data = nullptr;
    explicit operator bool() const { return Code != nullptr; }
    void Clear() {
        Code = nullptr;
        Data = nullptr;
    }
};

class TDataCursor : public TRecordCursor,
                    public TWalkCursor,
                    public TBlobCursor,
                    public TFilterRecordSource,
                    public TFilterCursor,
                    public TColumnSource {
public:
    // The index slot of natural order (physical record order through the view bitmap).
    static constexpr uint8_t NaturalOrderSlot = 255;
    static constexpr int MaxFieldDescriptors = MaxFieldCount;  // 1024
    static constexpr int MaxOpenBlobs = 128;
    static constexpr int MaxFilters = 64;
    // Levels of the B-tree descent path, 1-based.
    static constexpr int MaxPathLevels = TIndexPath::MaxLevels;

    // ---- Life cycle and options (data_cursor.cpp) ----

    // Registers with the directory. A local cursor takes its three bitmaps from the pool. A
    // remote cursor asks the server for its handle unless handleLater (clones and SQL result
    // cursors receive theirs in another reply).
    explicit TDataCursor(TDataDirectory* directory, bool handleLater = false);
    // Closes with discard; never raises.
    ~TDataCursor() override;
    TDataCursor(const TDataCursor&) = delete;
    TDataCursor& operator=(const TDataCursor&) = delete;

    // Options: each raises 10031 while the cursor is open (SetResultCursor excepted) and
    // stores only a changed value.
    void SetExclusive(bool value);
    void SetReadOnly(bool value);
    void SetInMemory(bool value);
    // Without a directory and without a ".DAT" extension (any case); another extension stays.
    // A name given with a directory part ("sub/T", "../db/T", "/etc/T") names no table of
    // this cursor's directory: every table operation (open, create, delete, rename, the
    // header reads of a closed cursor) then refuses it with 11013 naming it as given.
    void SetTableName(const std::string& name);
    void SetSqlSource(bool value);
    void SetTemporary(bool value);
    void SetRestructureCopy(bool value);
    void SetResultCursor(bool value);

    bool IsOpen() const { return Opened; }
    bool IsExclusive() const { return Exclusive; }
    bool IsShareExclusive() const { return ShareExclusive; }
    bool IsReadOnly() const { return ReadOnly; }
    bool HasReadOnlyFiles() const { return ReadOnlyFiles; }
    bool IsInMemory() const { return InMemory; }
    bool IsResultCursor() const { return ResultCursor; }
    bool IsSqlSource() const { return SqlSource; }
    uint32_t GetRemoteHandle() const { return RemoteHandle; }
    void SetRemoteHandle(uint32_t handle) { RemoteHandle = handle; }
    TDataDirectory* GetDirectory() const { return Directory; }
    TDataSession* GetSession() const;
    // The shared table while open, else nullptr.
    TDataTable* GetTable() const { return Table; }

    // Opens the table through the directory (11013 when it is in use incompatibly), checks
    // its files on the first open, asks for the password of an encrypted table until the
    // session holds it (10498 when the callback declines or there is none), copies the field
    // descriptors and moves to the beginning. handleGiven: a remote cursor whose handle and
    // table information came with a reply just read. A failure closes the cursor again.
    // Nothing when open.
    void Open(bool handleGiven = false);
    // A remote SQL result cursor, from the reply just read that brings it: its handle, table
    // name and options (before Open with handleGiven), its field descriptors with their
    // expressions, and its cursor state. On a local cursor each does nothing.
    void ReadCursorParams();
    void ReadRemoteFieldDescriptors();
    void ReadCursorState();
    // Frees the open BLOBs, filters, bitmaps and pooled objects, gives back the table
    // reference (the last one flushes, or with discard drops a temporary table's buffers)
    // and resets the table state. Nothing when closed. Every step runs; the first error is
    // raised at the end.
    void Close(bool discard);
    // A second open cursor on the same table with this one's options (sharing an exclusive
    // table), field list, index, range, filters and position.
    std::unique_ptr<TDataCursor> Clone();
    // Picks up other programs' changes and stays on the current record.
    void Refresh();
    // Refresh for a caller that re-runs over the cursor: the view is rebuilt only when the
    // table's change counters (read under a read lock) say that it changed; otherwise the
    // cost is the header check. Where no lock check applies (exclusive, read-only files,
    // remote), it is Refresh.
    void RefreshIfChanged();
    // Copies the table's field descriptors, with their origin, and sets the record flags.
    void LoadFieldDescriptors();

    // Change detection (local cursors).
    void SnapshotChangeCounters();
    // False for an exclusive cursor that does not share and for read-only files; otherwise
    // whether the table's change counters differ from the snapshot (which is then renewed).
    bool TableChanged();
    // On a change: bookmark, recompute the view, back to the bookmark (nearest).
    void ResyncIfChanged();
    // Before every local read and navigation: the table read lock under strict change
    // detection, else ResyncIfChanged. The caller releases with ReadUnlockTable afterwards,
    // also when it fails (WithChangeCheck does both).
    void CheckForChanges();
    template <class F>
    decltype(auto) WithChangeCheck(F&& body);
    // Runs body, then gives back the table read lock, also when body fails; body takes the
    // read lock itself where it needs the lock's answer.
    template <class F>
    decltype(auto) WithReadUnlock(F&& body);

    // Header values: from the open table, or from the data file header on disk.
    int32_t GetLastAutoInc();
    // A closed cursor gives the stored value; the open table reads a stored 0 as 512.
    uint32_t GetBlobBlockSize();
    int32_t GetBlobBlockDataSize() override;  // block size - 18
    uint16_t GetLanguageId();
    uint16_t GetSortId();
    int16_t GetUserMajorVersion();
    int16_t GetUserMinorVersion();
    std::string GetDescription();
    bool IsEncrypted();
    // Empty when the table is not encrypted.
    std::string GetTablePassword();
    // Open table only (0 when closed).
    int32_t GetPhysicalRecordCount() const;
    int32_t GetLastBlobBlockNumber() override;
    int32_t GetLastBlobId() override;
    uint16_t GetRecordLength() const;
    uint16_t GetFieldCount() const;
    uint16_t GetBlobFieldCount() const;
    // The 127-byte data header. A closed cursor reads it from the file (shared), asking for
    // the password of an encrypted table as the open does (10498 when refused).
    void ReadDataHeader(uint8_t* header);

    // Slot 255, or slot 0 of a table without a primary index.
    // Inline: every step of a walk asks.
    bool IsNaturalOrder() const {
        if (IndexSlot == NaturalOrderSlot) return true;
        return IndexSlot == PrimaryIndexSlot && Table != nullptr && Table->HasNoPrimaryIndex();
    }
    uint16_t GetProgressSteps() const;
    int64_t GetServerVersion() const;
    // The directory's name for error contexts (the path, or the name for remote and
    // server-side sessions).
    std::string GetDatabaseName() const;

    void SetPasswordCallback(TPasswordCallback callback, void* data);
    // Calls the password callback: true means try again; false without a callback.
    bool RequestPassword();

    // Raises an engine error with this cursor's database and table as context.
    [[noreturn]] void RaiseError(uint16_t code, const std::string& field = {},
                                 const std::string& index = {},
                                 const std::string& detail = {}) const;

    // Event handlers; an empty one is not called. Index building fires OnIndexProgress, a
    // restructure OnRestructureProgress and OnDataLost (the table component passes them on);
    // the others only pass on a server's callbacks.
    // The names follow the server callback sub-codes they pass on.
    TCursorEvent<TCursorSteppedProgressEvent> OnSteppedProgress;   // 2
    TCursorEvent<TCursorLogEvent> OnLogMessage;                    // 3
    TCursorEvent<TCursorSteppedProgressEvent> OnSteppedProgress2;  // 9, kept at close
    TCursorEvent<TCursorLogEvent> OnLogMessage2;                   // 10, kept at close
    TCursorEvent<TCursorProgressEvent> OnIndexProgress;            // 4, adding an index
    TCursorEvent<TCursorProgressEvent> OnProgress5;
    TCursorEvent<TCursorProgressEvent> OnProgress6;
    TCursorEvent<TCursorProgressEvent> OnRestructureProgress;  // 7, restructure
    TCursorEvent<TCursorDataLostEvent> OnDataLost;             // 8, restructure
    TCursorEvent<TCursorProgressEvent> OnProgress15;
    TCursorEvent<TCursorProgressEvent> OnProgress16;

    // ---- Storage interfaces (data_cursor.cpp) ----

    // TBlobCursor.
    std::string GetTableName() const override { return TableName; }
    std::string GetDirectoryName() const override { return GetDatabaseName(); }
    bool IsRemote() const;
    TRemoteTable* GetRemoteTable() const override { return Table ? Table->GetRemote() : nullptr; }
    void ReadReplyItem(const uint8_t*& data, int32_t& length) override;
    void WriteRequestItem(const void* data, int32_t length) override;
    // Block access through the table (data_cursor_blobs.cpp).
    [[nodiscard]] bool GetBlobBlock(int32_t b, bool readAhead, TBlock*& block, int32_t count) override;
    void ReleaseBlobBlock(TBlock* block) override;
    TBlock* AllocateBlobBlock() override;
    [[nodiscard]] bool FreeBlobBlocks(int32_t& firstBlock, int32_t blobId, bool force, int32_t recordNo) override;
    [[nodiscard]] bool FreeBlobChainFrom(TBlock* block, int32_t count, bool force, int32_t recordNo,
                           int32_t blobId) override;

    // TIndexCursor: the slot of page fetches. The pages compare with KeyLayout and the tree
    // changes walk the walk's own path (Walk.Path()), both handed to them directly.
    uint8_t GetIndexSlot() const override { return IndexSlot; }

    // TRecordCursor: CountVisibleAhead, see navigation below.

    // ---- Record and table locks (data_cursor_locks.cpp) ----
    //
    // Every one does nothing, and every lock counts as granted, for an exclusive cursor or
    // one on read-only files. The table locks resynchronise the cursor (bookmark, view,
    // bookmark) when another program changed the table.

    // Locks record recordNo (0: the current record) for editing: 10258 at once when a cursor
    // of this process holds it, else after the session's retries. Without strict change
    // detection the table read lock taken on the way stays for the caller's ReadUnlockTable
    // (the operations that lock records run inside WithChangeCheck).
    void LockRecord(int32_t recordNo);
    // 10242 when the record was not locked.
    void UnlockRecord(int32_t recordNo, bool localOnly = false);
    // TCacheCursor: true when a change by another program was seen (and the cursor has
    // re-positioned itself).
    bool ReadLockTable() override;
    // Nothing when no read lock is held.
    void ReadUnlockTable();
    void WriteLockTable();
    void WriteUnlockTable();
    // Keeps every writer out while the SQL engine reads the whole table.
    bool LockTable();
    void UnlockTable();
    // After a change: a shared (or forced) cursor has the table write its buffers; an
    // exclusive one only bumps the changed files' counters so its data reaches the files at
    // close, unless the session forces buffer flushes (then every change is written and on
    // disk when its post returns, exclusive or not). Either way a new snapshot follows, so
    // the cursor does not see its own change as another program's.
    void FlushBuffers(bool force, bool trimCaches, bool dataChanged, bool indexChanged,
                      bool blobChanged);
    // The image of the current record object; nullptr while closed.
    uint8_t* GetCurrentRecordImage() const;
    // Moves onto the other cursor's record: 0, or 8710 when it is not found (returned).
    int16_t SetToCursor(TDataCursor& other);
    int32_t GetLockedRecordNo() const { return LockedRecordNo; }
    // Records a remote cursor asks for per request while moving (the dataset sets its ring's
    // size); a local cursor reads through the table's cache and only keeps the number.
    int32_t GetReadAheadCount() const { return Position.ReadAhead; }
    // The expression of the computed field at position, else nullptr.
    const TExpToken* ComputedExpression(int position) const { return Computed.Get(position); }
    void SetReadAheadCount(int32_t count) { Position.SetReadAhead(count); }
    bool IsRecordChanged() const { return RecordChanged; }

    // ---- Definition and field lists (data_cursor_definition.cpp; the list is TFieldList,
    // the checks TDefinitionCheck's, the computed fields TComputedFields) ----
    //
    // Checks run in a fixed order and the first violation raises, with the table, the
    // database and, where it applies, the field or index as context; nothing is written
    // before. The checks write their normalisations (trimmed names, sizes, offsets, key
    // sizes) into the caller's descriptors. A field name longer than a descriptor holds
    // arrives with its length byte above 30 and is refused.
    //
    // indexes: slots 0 (primary), 1..secondaryCount and 32 (full text), IndexSlotCount long.
    void ValidateTableDefinition(uint16_t languageId, uint16_t sortId, bool computedAllowed,
                                 bool noPrimaryIndex, TIndexDescriptor* indexes, int secondaryCount,
                                 TFieldDescriptor* fields, int fieldCount, int32_t startingAutoInc,
                                 uint32_t blobBlockSize, const std::string& password,
                                 bool encrypted);
    void ValidateFieldDefinitions(bool computedAllowed, TFieldDescriptor* fields, int count,
                                  bool assignOffsets);
    // Replaces the field list with checked copies; computed fields get offsets after the
    // stored record, which grows by each one's physical size + 1. More than 1024: 9492.
    void InstallFieldDescriptors(int count, const TFieldDescriptor* descriptors);
    // A remote result's field list: computed offsets again, and each field's origin (its
    // qualified name, origin number and database).
    void RecalcFieldOffsets();
    // The compiled expression of a computed field, owned by the cursor from then on (9985
    // for no such position); nullptr for none.
    void SetFieldExpression(int position, TTokenTreePtr expression);
    // The resolver and value callback of filters and computed fields, and a computed field's
    // expression from its text (data_cursor_columns.cpp).
    static bool ResolveFilterColumn(void* owner, TExpToken& column);
    static void GetFilterColumnValue(void* source, const uint8_t* record, TExpToken& value);
    void SetFieldExpressionText(int position, const std::string& text);

    // Lookups, copied out. By position 1..count, or by field number during a restructure;
    // 9985 with the number (or name) when there is no such field.
    TFieldDescriptor GetFieldDescriptor(int number) const;
    TFieldDescriptor GetOwnFieldDescriptor(int position) const;
    TFieldDescriptor GetOwnFieldDescriptorByNumber(int number) const;
    TFieldDescriptor GetOwnFieldDescriptorByName(const std::string& name) const;
    TFieldDescriptor GetTableFieldDescriptor(int number) const;
    TFieldDescriptor GetTableFieldDescriptorAt(int position) const;
    TFieldDescriptor GetTableFieldDescriptorByNumber(int number) const;
    // False when the cursor's field of that name has no origin field; else the table's
    // descriptor of the origin.
    bool FindFieldDescriptor(const std::string& name, TFieldDescriptor& result) const;
    // The position in the cursor's list, 0 when there is none.
    int GetFieldNumberByName(const std::string& name) const;
    // Slot 255 gives an empty descriptor.
    TIndexDescriptor GetIndexDescriptor(uint8_t slot) const;
    std::array<uint16_t, MaxIndexFields> GetIndexFieldNumbers(uint8_t slot) const;
    uint16_t GetCursorFieldCount() const { return Fields.Count; }
    uint16_t GetCursorRecordSize() const { return Fields.RecordSize; }
    const TFieldDescriptor* FieldDescriptorAt(int position) const;
    bool HasChecksFlag() const { return Fields.HasChecks; }
    bool HasComputedFieldsFlag() const { return Fields.HasComputedFields; }
    bool HasAutoIncFieldFlag() const { return Fields.HasAutoIncField; }
    void SetRestructuring(bool value) { Fields.Restructuring = value; }

    // Table forwarders.
    bool HasNoPrimaryIndex() const;
    void SetIndexCount(uint8_t count);
    void SetNoPrimaryIndex(bool flag);
    void DiscardBuffers();
    // 10253 unless exclusive; 11013 for a read-only cursor; 10031 for an open one.
    void CheckExclusive() const;
    void CheckWritable() const;
    // A record to modify or delete: the cursor stands on one (a remote cursor's record
    // object is the server's).
    bool HasEditableRecord() const;
    void CheckClosed() const;
    // 11013 when the table name was given with a directory part.
    void CheckTableNameWithoutPath() const;
    // Raises 10032 unless the cursor is open.
    void CheckOpen() const;

    // ---- Navigation and the B-tree path (data_cursor_navigation.cpp; the walks are
    // TIndexWalk's, the position TCursorPosition) ----
    //
    // A cursor shows its table in natural order (slot 255, or slot 0 without a primary
    // index: physical record numbers through the view bitmap) or in the order of one index.
    // In index order it keeps a private copy of the leaf page it stands on and the entry in
    // it; ordinals come from the subtree counts of the interior entries, so record numbers
    // and counts never walk the leaves.
    //
    // Position states: no current record (BOF and EOF both set), before the first record
    // (BOF; the copy still holds the first visible entry, or in a range the key before it),
    // on a record (neither), after the last record (EOF; the copy holds the last visible
    // entry, or in a range the first key beyond its end).
    //
    // Every walk (positioning, counting, range bounds) starts again from the root when a
    // page or record fetch reports that another program changed the table; the position is
    // stored only when a whole walk has succeeded. Pages are held one at a time and never
    // while another is fetched. The descents, steps, refetches, key changes and their path
    // are the member Walk's (TIndexWalk, engine/storage/index_walk.h); the cursor decides
    // where its position goes and keeps it.
    //
    // The public operations run the change check and release the read lock again; the
    // Move*, Skip and Load* steps run inside an operation that did.

    // Page and record access for the cursor's current slot (the page operations of the
    // index file call back through TIndexCursor).
    void SetRootPage(int32_t pageNumber);
    void SetDataChainPage(int32_t pageNumber);
    TPage* NewPage();
    void FreePage(TPage* page);
    // The root page with a use, or nullptr: restart set when the table changed, else the
    // index is empty.
    TPage* GetRootPage(bool& restart);
    // The first page of the slot's raw data chain, or nullptr when it has none.
    TPage* GetDataChainPage();
    // False (no page) when the table changed during a cache miss.
    [[nodiscard]] bool GetPage(int32_t pageNumber, TPage*& page);
    void ReleasePage(TPage* page);
    TPage* AllocPageObject();
    void FreePageObject(TPage* page);
    TRecord* AllocRecordObject();
    void FreeRecordObject(TRecord*& record);

    // Index selection. The number of secondary indexes of the table.
    uint8_t GetIndexCount() const;
    // Sets the slot without moving; loads the descriptor copy unless 255; natural order
    // marks the view as running on bitmaps. Operations that work in another index for a
    // moment restore the previous slot afterwards (TIndexSlotGuard).
    void SelectIndexSlot(uint8_t slot);
    // For the SQL engine: cancels the range, sets the slot, recomputes the view and finds
    // the current record again, under the table read lock. Nothing for the current slot.
    void SwitchIndex(uint8_t slot);
    // The dataset's index by name, ignoring case (empty: the primary index); 10022 for an
    // unknown name. Nothing when the name is the current one.
    void SetIndexName(const std::string& name);
    const std::string& GetIndexName() const { return IndexDescriptor.Name; }
    uint8_t GetIndexSlotNumber() const { return IndexSlot; }
    void LoadIndexDescriptor();
    void FreeIndexFields();

    // Positioning and reading. Results 8705 (BOF), 8706 (EOF) and 8709 (no current record)
    // are returned, never raised; buffers (record size bytes; may be null) then get zeros.
    void SetToBegin();
    void SetToEnd();
    // True when the cursor stands on logical record n afterwards.
    bool SetToRecNo(int32_t n);
    int16_t GetNextRecord(uint8_t* buffer);
    int16_t GetPriorRecord(uint8_t* buffer);
    // Up to count following records into consecutive record-size buffers; count comes back
    // as the number read. The result is that of the first step that failed, else 0.
    int16_t ReadRecordBlock(int32_t& count, uint8_t* buffers);
    // With lock: the record is locked for editing first (pessimistic locking) and compared
    // with buffer, which must hold the record as the caller has it; a difference raises 8708
    // (the lock given back). Optimistic locking only compares.
    int16_t GetCurrentRecord(uint8_t* buffer, bool lock);
    // The current record with every non-null field copied by value (the record's own
    // auto-increment value only while its suppression is set); each BLOB value goes into a
    // new BLOB opened in the buffer (CopyRecordBlobs), to be saved as the new record's own.
    // Without copyBlobs (a server answering a client that copies the BLOBs itself) the BLOB
    // fields keep the stored record's references; a remote cursor always copies.
    int16_t CloneCurrentRecord(uint8_t* buffer, bool copyBlobs = true);

    // Bookmarks: in natural order the 4-byte physical record number (little-endian), in
    // index order the full key of the current entry (zeros without one).
    uint16_t GetBookmarkSize() const;
    void GetBookmark(uint8_t* bookmark);
    // noCheck: runs inside a caller's change check (takes and releases no read lock).
    // Found: nearest set, or the new position's bookmark equals the given one.
    bool SetToBookmark(const uint8_t* bookmark, bool nearest, bool noCheck = true);
    int CompareBookmarks(const uint8_t* a, const uint8_t* b);

    // Logical record number (1-based within the range; 0 without a current record).
    int32_t GetRecNo() const;
    int32_t GetPhysicalRecNo() const;
    // Records in the view.
    int32_t GetRecordCount() const;
    // Live records of the table.
    int32_t GetTableRecordCount() const;
    void IncRecordCount();
    void DecRecordCount();
    bool IsBof() const { return Position.Bof; }
    bool IsEof() const { return Position.Eof; }

    // TRecordCursor: natural order counts the visible records that follow (or precede) the
    // current one without a gap; index order the entries of the leaf copy whose record
    // numbers run on by one. The current record counts; at most count.
    int32_t CountVisibleAhead(int32_t count, int direction) override;
    // Index order: the current leaf's entries from the current one on, within the range.
    int32_t RecordsAhead(int32_t recordNo, int32_t count, int direction, int32_t* numbers) override;

    void ClearRecordBuffer(uint8_t* buffer) const;
    // A non-zero code is raised with the table and database (and the field) as context.
    void CheckResult(int16_t code) const;
    void CheckFieldResult(int16_t code, const std::string& fieldName) const;

    // The steps of the operations above (inside a change check).
    //
    // Copies the record of the current position into the current record object (cleared
    // when there is none). direction 1 forward, 2 backward, for the cache's read-ahead.
    // readAhead: the cursor is moving through records (navigation), so the records it is
    // about to visit come with it; a search or a jump reads just its record.
    void LoadCurrentRecord(int direction = 1, bool readAhead = true);
    // No current record: ordinal 0, BOF and EOF set, the leaf copy cleared.
    void ClearPosition();
    void MoveToFirst();
    void MoveToLast();
    // n visible records forward or back; running out sets EOF (BOF) on the last record
    // reached. A cursor at EOF does not move further forward, one at BOF not further back;
    // a cursor at BOF moving forward starts from the first record, one at EOF moving back
    // from the last.
    void Skip(int32_t n);
    void MoveToRecNo(int32_t n);
    // Natural order: 0 leaves the position; otherwise clamped to the record slots, then the
    // nearest visible record (at or after, else before). Gives the physical record number
    // the cursor ends on (0 with none).
    int32_t SetToPhysicalRecNo(int32_t recordNo);
    // After the key, the index, the range or the view changed: back onto the current
    // record (nearest, keeping the edges) and reload it.
    void ResyncCurrentRecord();
    // The range bounds and, in natural order or on bitmaps, the view bitmaps.
    void RefreshView();
    // One record appended or modified (its record buffer), or deleted.
    void UpdateViewForRecord(int32_t recordNo, const uint8_t* recordBuffer);
    void RemoveRecordFromView(int32_t recordNo);
    // After the table dropped a failed post's changes: the view as the files hold it, and
    // the place the bookmark (taken before the post) gives.
    void ResyncAfterAbandonedPost(const uint8_t* bookmark);

    // ---- Keys, search and ranges (data_cursor_keys.cpp; the keys are TKeyLayout's) ----
    //
    // The keys are the current index's key layout (KeyLayout; key_layout.h has their bytes,
    // their order and the contracts). The methods up to NextCollationChar stay here as the
    // cursor's face, inline: posts build keys per record, and the pages compare one per
    // search step. Every key buffer is MaxIndexKeySize bytes or more.
    uint16_t GetKeySize() const { return KeyLayout.GetKeySize(); }
    // The current index's key of a record: field values from recordBuffer, the record id of
    // a non-unique index from recordImage (usually the same buffer). 8965 for a descriptor
    // whose fields do not fit its key size.
    void BuildKey(const uint8_t* recordBuffer, uint8_t* key, const uint8_t* recordImage) {
        if (!KeyLayout.BuildKey(recordBuffer, key, recordImage)) RaiseIndexCorrupt();
    }
    void BuildIdentityKey(const uint8_t* recordImage, uint8_t* key) const {
        TKeyLayout::BuildIdentityKey(recordImage, key);
    }
    // -1, 0 or 1 over the first length bytes under the current index.
    int CompareKeys(const uint8_t* a, const uint8_t* b, uint16_t length) const {
        return KeyLayout.CompareKeys(a, b, length);
    }
    // Padded so that the key sorts before (FillKeyLow) or after (FillKeyHigh) every key that
    // shares its first position bytes, staying inside the run of its prefix.
    void FillKeyLow(uint8_t* key, int position) const { KeyLayout.FillKeyLow(key, position); }
    void FillKeyHigh(uint8_t* key, int position) const { KeyLayout.FillKeyHigh(key, position); }
    void SetLowestKey(uint8_t* key) const { KeyLayout.SetLowestKey(key); }
    void SetHighestKey(uint8_t* key) const { KeyLayout.SetHighestKey(key); }
    void IncrementKey(uint8_t* key, int length) const { KeyLayout.IncrementKey(key, length); }
    void DecrementKey(uint8_t* key, int length) const { KeyLayout.DecrementKey(key, length); }
    uint8_t GetKeyByteType(int position) const { return KeyLayout.GetKeyByteType(position); }
    int CollationCharIndex(unsigned char c) const { return KeyLayout.CollationCharIndex(c); }
    bool IsLowestChar(unsigned char c) const { return KeyLayout.IsLowestChar(c); }
    bool IsHighestChar(unsigned char c) const { return KeyLayout.IsHighestChar(c); }
    unsigned char PriorCollationChar(unsigned char c) const {
        return KeyLayout.PriorCollationChar(c);
    }
    unsigned char NextCollationChar(unsigned char c) const {
        return KeyLayout.NextCollationChar(c);
    }

    // Index order only (false in natural order or without a record): finds by a record's
    // key (or the key itself when keyGiven). Partial when fieldCount lies between 1 and the
    // index's field count - 1, when the index is not unique, or with a partial length of
    // characters of the next string field: then the first record carrying the prefix is
    // found (nearest) and the answer is whether its key carries it. At EOF the cursor moves
    // to the last record. The record found is copied to outRecord when given.
    bool Find(bool keyGiven, const uint8_t* recordOrKey, int fieldCount, bool nearest,
              uint8_t partialLength, uint8_t* outRecord);
    // The positioning search (inside a change check): true on an exact visible match. With
    // nearest the cursor moves to the first visible key at or after key; without, it moves
    // only on an exact match. keepEdges: a cursor at BOF (EOF) stays there when the record
    // found is the first (last).
    bool SearchKey(const uint8_t* key, bool nearest, bool keepEdges);
    // Restricts the view to the keys between two bounds, each built from a record (or given
    // as a key) and padded after its first field count fields (all fields of a non-unique
    // index when 0). A bound that is not given (nullptr) leaves that side open.
    void SetRange(bool keyGiven, const uint8_t* start, int startFieldCount, const uint8_t* end,
                  int endFieldCount);
    // SetRange, SetToBegin and GetNextRecord(buffer) in one: the view restricted to the keys
    // between the bounds (as SetRange takes them), the cursor on the first record of the
    // range with that record read into buffer (result 0), or, for an empty range, without a
    // current record and buffer zeroed (QUARNE_EOF). Where the range ends inside the leaf
    // it begins in, this is one descent of the index and one record read; a longer range
    // descends to its end as SetRange does. The record the cursor stood on before is not
    // looked for again. A cursor in natural order sets no range: its first record is read.
    int16_t SeekRange(bool keyGiven, const uint8_t* start, int startFieldCount,
                      const uint8_t* end, int endFieldCount, uint8_t* buffer);
    // SetRange and SetToBegin in one: the view restricted as SetRange restricts it, the
    // cursor before the first record of the range (no current record for an empty one), in
    // one descent where the range ends inside the leaf it begins in.
    void SetRangeAtBegin(bool keyGiven, const uint8_t* start, int startFieldCount,
                         const uint8_t* end, int endFieldCount);
    // SwitchIndex(slot) and SetRangeAtBegin in one: the current record is not looked for in
    // the new index first. For another slot than an index of the table's: the two calls.
    void SwitchIndexAtRange(uint8_t slot, bool keyGiven, const uint8_t* start,
                            int startFieldCount, const uint8_t* end, int endFieldCount);
    void ResetRange();
    // The first and last ordinals of the range (0: empty); the view count follows.
    void ComputeRangeBounds();
    // Of the count entries from the current leaf entry on in direction, how many lie inside
    // the active range (at least 1, the current entry's own).
    int32_t EntriesInRangeAhead(int32_t count, int direction);
    void SetRangeStartKey(const uint8_t* key);
    void SetRangeEndKey(const uint8_t* key);
    void ActivateRange() { RangeActive = true; }
    // Start all 0x00, end all 0xFF, ordinals 1 to the live count, inactive.
    void ClearRange();
    bool IsRangeActive() const { return RangeActive; }

    // True when the current index is unique (or slot 31 or 32) and holds the key.
    bool KeyExists(const uint8_t* key);
    bool KeyInTree(const uint8_t* key);
    [[noreturn]] void RaiseKeyViolation() const;
    // Key upkeep in the current slot (callers select it first and restore it afterwards),
    // under the table write lock. The subtree counts on the way down are raised (lowered)
    // as the descent passes them; a failure puts them back before the error leaves. 8965
    // when a key that must exist is missing or the tree is deeper than 64 levels.
    void AddKey(const uint8_t* key, int32_t recordNo) { InsertKey(key, recordNo); }
    void InsertKey(const uint8_t* key, int32_t recordNo);
    void DeleteKey(const uint8_t* key);
    void DeleteExistingKey(const uint8_t* key);
    void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNo);

    // ---- The view's bitmaps: live records, range, filters (data_cursor_view.cpp; the
    // bitmaps are TCursorView, their upkeep TViewUpkeep) ----
    //
    // The view runs on bitmaps in natural order, and in index order while a filter is
    // active; otherwise the range alone restricts an index view. The bitmaps, their
    // combination and the walks over them are the member View
    // (engine/storage/cursor_view.h); their upkeep is the member ViewUpkeep
    // (view_upkeep.h), which asks the cursor for its walks and filters through the member
    // ViewHost (cursor_view_host.h).

    // Whether the view runs on bitmaps; off, a local cursor empties its bitmaps.
    void UpdateFilterState() { ViewUpkeep.UpdateState(); }
    // The range and live bitmaps from the indexes and every active filter's records,
    // restarting on a table change; then CombineFilterBitmaps (view := range and live and
    // every active filter).
    void RebuildFilterBitmaps() { ViewUpkeep.Rebuild(); }
    void CombineFilterBitmaps() { ViewUpkeep.Combine(); }
    // One record's upkeep after an append or modify (its record buffer), or a delete.
    void UpdateFilterBitmapsForRecord(int32_t recordNo, const uint8_t* recordBuffer) {
        ViewUpkeep.UpdateForRecord(recordNo, recordBuffer);
    }
    void RemoveRecordFromFilterBitmaps(int32_t recordNo) { ViewUpkeep.RemoveRecord(recordNo); }
    // Keys of the current index between two keys, inclusive; restart is set (and nothing
    // counted or marked) when another program's change interrupted the walk
    // (data_cursor_view.cpp).
    int32_t CountKeysInRange(const uint8_t* startKey, const uint8_t* endKey, bool& restart);
    // Clears the bitmap, then sets the records of those keys.
    void MarkKeysInRange(const uint8_t* startKey, const uint8_t* endKey, bool& restart,
                         TRecordsBitmap& bitmap);
    bool IsViewOnBitmaps() const { return View.IsOnBitmaps(); }

    // TFilterRecordSource: what the filters read of a record, through the field reads and
    // the BLOB access below.
    void ReadRecordField(int fieldNo, const uint8_t* recordBuffer, bool& isNull,
                         void* value) override {
        GetFieldData(fieldNo, recordBuffer, isNull, value);
    }
    uint16_t ReadRecordBlob(int fieldNo, uint8_t* recordBuffer,
                            std::vector<uint8_t>& value) override;

    // ---- Record editing (data_cursor_editing.cpp; the post's notes and undo are
    // TPostJournal) ----
    //
    // A record buffer is a record image of the cursor's record size: status, record number,
    // record identity (the auto-increment value), then each stored field at its offset as a
    // flag byte (1 a value, 0 NULL) and its physical size in bytes; an auto-increment field
    // is the identity itself. Field numbers are the cursor's positions (the table's for the
    // Table variants, which never write computed fields).

    // isNull: the flag byte is 0 (never for an auto-increment field). value (may be null)
    // gets the field's bytes, zero-filled first; a BLOB field gives only its reference.
    void GetFieldData(int fieldNo, const uint8_t* buffer, bool& isNull, void* value);
    void GetTableFieldData(int fieldNo, const uint8_t* buffer, bool& isNull, void* value);
    // value null: NULL. A string is cut to size - 1 characters, loses its trailing blanks and
    // takes the field's character case; an empty one is NULL. A BLOB value is its 4-byte
    // reference (a handle's flag byte is !blobEmpty). A computed field is written only with
    // allowComputed; setting any other field evaluates the computed ones again.
    void SetFieldData(int fieldNo, uint8_t* buffer, bool blobEmpty, bool allowComputed,
                      const void* value);
    void SetTableFieldData(int fieldNo, uint8_t* buffer, bool blobEmpty, const void* value);
    // The same with the buffers' sizes known, for callers that hold them: the record must
    // hold the cursor's record size (else 9477) and the value the field's bytes as the table
    // of value sizes gives them (else 9492 naming the field), so that a buffer too small is
    // an error rather than a write or read past its end. A text is read up to its
    // terminator or its end, whichever comes first, and cut to the field's size as above.
    void GetFieldData(int fieldNo, std::span<const uint8_t> record, bool& isNull,
                      std::span<uint8_t> value);
    void GetFieldData(int fieldNo, std::span<const uint8_t> record, bool& isNull,
                      std::span<char> text);
    void SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty, bool allowComputed,
                      std::span<const uint8_t> value);
    void SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty, bool allowComputed,
                      std::string_view text);
    // NULL.
    void SetFieldData(int fieldNo, std::span<uint8_t> record, bool blobEmpty, bool allowComputed,
                      std::nullptr_t);
    // The values no field may hold, refused before SetFieldData and SetTableFieldData write
    // them: a date's day number below 1 (9730) or past 9999-12-31 (9731), the field's name as
    // context. Computed fields take what their expression gives.
    void CheckFieldValue(const TFieldDescriptor& field, const void* value) const;
    // The field of a sized call, after the record buffer's size is checked (9477).
    const TFieldDescriptor& SizedField(int fieldNo, size_t recordSize,
                                       std::optional<TFieldDescriptor>& scratch) const;
    // 9492 naming the field when a value buffer of size bytes is shorter than needed.
    void CheckValueSize(const TFieldDescriptor& field, size_t size, size_t needed) const;
    void EvaluateComputedFields(uint8_t* buffer);
    // A zeroed buffer with every field's default value.
    void InitRecord(uint8_t* buffer);
    // 9732 for a required field that is NULL, 9730 and 9731 for a value below the minimum or
    // above the maximum (a NULL is not compared); the field's name as context.
    void ValidateRecord(const uint8_t* buffer);
    // -1, 0, 1: a stored value against a limit text (0 for types without an order).
    int CompareWithLimit(const TFieldDescriptor& field, const uint8_t* value,
                         const std::string& limit) const;
    // While set, appends and modifies take the identity from the buffer (unique in the
    // record-identity index) and raise the table's last value to it.
    void SuppressAutoInc(bool flag);
    bool IsAutoIncSuppressed() const { return AutoIncSuppressed; }
    // 9492 naming the auto-increment field for an identity a suppressed post may not store
    // (a negative one).
    void CheckSuppressedAutoInc(int32_t id) const;
    std::string AutoIncFieldName() const;

    // The posts. Each runs under the table write lock and a record lock, checks the unique
    // indexes first (9729 with the index name, nothing changed) and keeps every index, the
    // record-identity index and the record's BLOBs up to date; a post that fails leaves the
    // indexes as they were. resync: the cursor's view takes in the change and the cursor
    // stands on the record (after a delete, on its neighbour).
    //
    // Append: the buffer's identity becomes the next auto-increment value (unless suppressed).
    void AppendRecord(uint8_t* buffer, bool resync);
    // The current record. Optimistic locking: 8708 when the record changed since the edit
    // began (and for every later post of that edit, until it is cancelled). Pessimistic:
    // unlock gives the edit's record lock back. A post without the edit's lock takes the
    // record lock for itself (10258 when another cursor or program holds the record).
    void ModifyRecord(uint8_t* buffer, bool unlock, bool resync);
    // The current record: 10258 when another cursor of this process edits it; 8708 when the
    // buffer no longer equals the stored record (unless this cursor holds it for editing).
    void DeleteRecord(uint8_t* buffer, bool resync);
    // Ends an edit: the record lock (pessimistic) or the record-changed flag (optimistic).
    void CancelRecord();

    // The record identity at image offset 5, the record number at offset 1, a BLOB field's
    // BLOB id at its offset + 5.
    static int32_t GetRecordAutoInc(const uint8_t* buffer);
    static void SetRecordAutoInc(uint8_t* buffer, int32_t value);
    static int32_t GetRecordNumber(const uint8_t* buffer);
    int32_t GetBlobId(int fieldNo, const uint8_t* buffer) const;
    void SetBlobId(int fieldNo, uint8_t* buffer, int32_t blobId) const;
    // Table forwarders (the record calls answer false when the caller must restart).
    void SetLastAutoInc(int32_t value);
    int32_t NextBlobId();
    int32_t NextFreeRecordNo() const;
    [[nodiscard]] bool AllocateRecord(TRecord*& record);
    void FreeRecord(TRecord* record);
    [[nodiscard]] bool GetRecord(int32_t recordNo, TRecord*& record);
    void ReleaseRecord(TRecord* record);

    // ---- BLOB access (data_cursor_blobs.cpp; the open BLOBs are TOpenBlobs) ----
    //
    // A BLOB field holds a reference: positive the first block of the stored value, 0 none,
    // negative the handle of a BLOB open in this cursor. Opening loads the whole value; reads,
    // writes and truncations work on it in memory; a post saves it. Expected failures are
    // answered, not raised: 10753 not a BLOB field, 10030 the field holds no handle of an open
    // BLOB, 9494 128 BLOBs are open, 9998 a foreign negative value, 8711 a read that starts at
    // or runs past the end (the bytes up to the end are still copied). tableFields: the field
    // number is the table's.

    // Opens the field's BLOB (or the one its handle names again, one more open); the field
    // then holds the handle. mode 1 read, 2 write (which also sets autoFree on a reopen).
    uint16_t OpenBlob(uint16_t fieldNo, uint8_t* buffer, bool clientOnly, uint32_t& size,
                      bool autoFree, bool tableFields, uint8_t mode);
    // One open less; the last gives the field its stored reference back.
    uint16_t FreeBlob(uint16_t fieldNo, uint8_t* buffer, bool internal, bool tableFields);
    uint16_t GetBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields, uint32_t& bytesRead,
                     uint32_t count, void* target, uint32_t offset);
    // Grows the value to offset + count when needed (new bytes zero).
    uint16_t PutBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t count,
                     const void* source, uint32_t offset);
    uint16_t TruncateBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t newSize);
    uint16_t GetBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields, uint32_t& size);
    int GetOpenBlobCount() const { return OpenBlobs.Count(); }
    // Whether handle (a BLOB field's negative value) names a BLOB open in this cursor.
    bool HoldsOpenBlob(int32_t handle) const { return OpenBlobs.Find(handle) != nullptr; }
    // The steps of a post, for the BLOBs whose handles the buffer holds: opened and emptied
    // (a delete), new BLOB ids for the changed ones, the changed ones saved (true when any
    // was), their stored references written into the buffer.
    void EmptyRecordBlobs(uint8_t* buffer);
    void AssignNewBlobIds(uint8_t* buffer, bool tableFields);
    bool FlushRecordBlobs(const uint8_t* buffer, bool tableFields);
    void StoreBlobReferences(uint8_t* buffer, bool tableFields);
    // Copies of the source record's BLOB values, each in a new BLOB opened (auto-free) in
    // target, which a post saves as a value of target's own; the other bytes of target's
    // BLOB fields are cleared first.
    void CopyRecordBlobs(const uint8_t* source, uint8_t* target);
    // Frees the open BLOBs whose handles a discarded buffer holds in fields flagged non-empty,
    // however often each was opened (10030 and the like raised).
    void FreeRecordBlobs(uint8_t* buffer);
    // Frees every open BLOB (at close); localOnly: without telling the server.
    void FreeAllBlobs(bool localOnly);
    // Frees the BLOBs opened auto-free (after every post).
    void FreeAutoFreeBlobs();

    // ---- The full-text index (TTextIndexUpkeep, text_index_upkeep.h) ----
    //
    // Slot 32 holds one key per distinct word (not a stop word) of each of its up to 16 text
    // fields per record. Its parameters (stop words, space and include characters) are
    // stored in the slot's raw page chain, loaded once per open and written back at close
    // when changed. The posts keep its keys through the member TextUpkeep.

    // Whether the field (table numbering) is one of the full-text index's.
    bool IsTextIndexField(int fieldNo) const { return TextUpkeep.IsIndexField(fieldNo); }
    // TColumnSource: TEXTSEARCH and TEXTOCCURS over one field's text (the scan path).
    bool TextSearch(const std::string& searchText, const std::string& fieldText) override {
        return TextUpkeep.TextSearch(searchText, fieldText);
    }
    int32_t TextOccurs(const std::string& searchText, const std::string& fieldText) override {
        return TextUpkeep.TextOccurs(searchText, fieldText);
    }
    // The index path of TEXTSEARCH(searchText, field): bitmap gets exactly the records the
    // scan path accepts (TextSearch of every record's text), read from slot 32 inside the
    // caller's change check. bitmap keeps its record count when it has one, else takes the
    // table's physical record count. A search without words (or only stop words) marks
    // every live record. The caller negates for = FALSE and <> TRUE. fieldNo is the table's
    // field number; a field outside the full-text index raises 10022 (the index cannot
    // answer for it).
    void EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                            TRecordsBitmap& bitmap) {
        TextUpkeep.EvaluateTextSearch(fieldNo, searchText, bitmap);
    }
    bool IsTextStopWord(const std::string& word) { return TextUpkeep.IsStopWord(word); }

    // The parameters: loaded once per open (a remote cursor asks its server; one before
    // 30400 leaves them empty).
    void LoadTextIndexParams() { TextUpkeep.LoadParams(); }
    const TLanguageStringList& GetTextIndexStopWords() { return TextUpkeep.GetStopWords(); }
    const TTextCharSet& GetTextIndexSpaceChars() { return TextUpkeep.GetSpaceChars(); }
    const TTextCharSet& GetTextIndexIncludeChars() { return TextUpkeep.GetIncludeChars(); }
    // Replaces the three (no list empties the stop words; an empty set means the default
    // set) and marks them changed.
    void SetTextIndexParams(const platform::TStringList* stopWords, const TTextCharSet& spaceChars,
                            const TTextCharSet& includeChars) {
        TextUpkeep.SetParams(stopWords, spaceChars, includeChars);
    }
    // The remote form, item by item: the stop-word count (4 bytes; -1 for no list), each
    // stop word, then each set as the string of its members. Reading a reply replaces the
    // cursor's parameters (11279 for an item that does not fit the form).
    void WriteTextIndexParamsToRequest(const platform::TStringList* stopWords,
                                       const TTextCharSet& spaceChars,
                                       const TTextCharSet& includeChars) {
        TextUpkeep.WriteParamsToRequest(stopWords, spaceChars, includeChars);
    }
    void ReadTextIndexParamsFromReply() { TextUpkeep.ReadParamsFromReply(); }

    // ---- Creating, deleting and renaming tables (data_cursor_tables.cpp) ----
    //
    // The table is the cursor's table name in its directory (and memory kind). Creating needs
    // an exclusive, writable cursor: the definition is checked (no computed fields, starting
    // auto-increment value 0) and normalised in the caller's descriptors, an existing table
    // is refused with 13060 unless overwrite, then the directory makes the files. indexes:
    // slots 0, 1..secondaryCount and 32, IndexSlotCount long. The cursor is closed afterwards.
    // Deleting and renaming need a closed cursor (10031); they read the table's header first,
    // so an encrypted table asks for its password. A table in use gives 11013.
    void CreateTable(const TTableInfo& info, bool noPrimaryIndex, TIndexDescriptor* indexes,
                     int secondaryCount, TFieldDescriptor* fields, int fieldCount,
                     const TTextIndexParams& textParams, bool overwrite);
    void DeleteTable();
    void RenameTable(const std::string& newName);

    // ---- Filters (data_cursor_filters.cpp; the list is TFilterList, filter_list.h; the
    // optimiser and the index answers are TFilterOptimizer's, filter_optimizer.h) ----
    //
    // A filter is created inactive; activating, deactivating, changing or dropping one
    // brings the view up to date (every filter evaluated after it again) and finds the
    // current record again. At most MaxFilters (9482 beyond); a filter not in the list
    // raises 10050.

    // What AddFilter is given: exactly one of a text, a tree and a callback is expected;
    // text comes before tree, a callback counts only without both.
    struct TFilterRequest {
        void* DataSet = nullptr;
        std::string Text;
        TExpToken* Tree = nullptr;
        bool OwnsTree = false;
        TFilterRecordCallback Callback = nullptr;
        bool EvaluateAfterEarlier = false;
        bool Estimate = false;
        bool UseKeyCounts = false;
        // Passed to the preparation of a text.
        bool CaseInsensitive = false;
        bool NoPartialCompare = false;
    };
    // The new filter (owned by the cursor). A text that does not parse or bind, or is not
    // boolean, raises 10051 with the detail; a tree given with OwnsTree is freed then too.
    TFilter* AddFilter(const TFilterRequest& request);
    // nullptr: all of them.
    void DropFilter(TFilter* filter);
    void ActivateFilter(TFilter* filter);
    void DeactivateFilter(TFilter* filter);
    void DropAllFilters();
    void ActivateAllFilters() { ActivateFilter(nullptr); }
    void DeactivateAllFilters() { DeactivateFilter(nullptr); }
    // Replaces the tree of an active filter (10050 for an inactive or unknown one) and
    // computes its records again.
    void SetFilterExpression(TExpToken* tree, TFilter* filter);
    int GetFilterCount() const { return static_cast<int>(Filters.size()); }
    TFilter* GetFilter(int index) const { return Filters.At(static_cast<size_t>(index)); }
    bool HasActiveFilter() const;
    // Copies of the other cursor's filters with their settings and activity (clones).
    void CopyFiltersFrom(const TDataCursor& other);
    // Off: every filter node is answered by reading records (tests compare both paths).
    void SetFilterIndexUse(bool allowed);
    // Off: scans test every record through the evaluator, also where the direct test of
    // column comparisons applies (tests compare both with it).
    void SetDirectFilterTests(bool allowed) { Filters.SetDirectTests(allowed); }

    // The filter text's tree: parsed (10051, "filter expression is empty"), bound against
    // the field list, not boolean refused, comparisons normalised, prepared.
    TExpToken* CompileFilterText(const std::string& text, bool caseInsensitive,
                                 bool noPartialCompare);
    // The same from a tree built by the caller (which keeps owning it): bound, checked,
    // normalised and prepared into a new tree.
    TExpToken* CompileFilterTree(TExpToken* tree, bool caseInsensitive, bool noPartialCompare);
    TExpToken* ParseFilter(const std::string& text);
    // A comparison (possibly under NOT or a sign) with a column only on its right side has
    // its sides swapped and its operator mirrored; inside AND and OR nothing changes.
    static void NormalizeFilterComparisons(TExpToken* tree);

    // The optimiser (TFilterOptimizer, filter_optimizer.h) over the cursor's indexes and
    // field list: annotates node's subtree with levels (0 none, 1 partly, 2 wholly from
    // indexes), counts and costs; the current index slot is the same afterwards.
    uint8_t AnalyzeOptimization(TExpToken* node, bool estimate, bool ninetyRule) {
        return Optimizer.Analyze(node, estimate, ninetyRule);
    }

    // TFilterCursor: the optimiser's answers (filter_optimizer.h) and the record tests.
    bool MarkIndexLeaf(const TFilter& /*filter*/, const TExpToken& leaf,
                       TRecordsBitmap& bitmap) override {
        return Optimizer.MarkLeaf(leaf, bitmap);
    }
    bool MarkIndexJunction(const TFilter& /*filter*/, const TExpToken& junction,
                           TRecordsBitmap& bitmap) override {
        return Optimizer.MarkJunction(junction, bitmap);
    }
    void ScanFilterRecords(TFilter& filter, const TExpToken* node, TRecordsBitmap& bitmap,
                           bool onlyMembers) override;
    bool TestFilterRecord(TFilter& filter, const TExpToken* node, uint8_t* recordBuffer,
                          int32_t recordNo) override;
    int32_t FilterRecordLength() const override { return Fields.RecordSize; }

    // ---- Table maintenance and index building (data_cursor_maintenance.cpp) ----
    //
    // Emptying a table, adding and deleting indexes, the record-identity index of a recreated
    // index file, and what a restructure needs of the table: backups of its files, table
    // information, descriptors. An index is built by scanning every physical record; progress
    // goes to OnIndexProgress in the session's steps. No build loses a record silently: a
    // record whose key a new unique index already holds is reported through OnDataLost
    // (cause 1, the index name), and only when the handler lets the build go on is it
    // removed; without a handler, or when it stops, the build fails with 9729 and the table
    // is as it was.

    // Which of the 33 index slots an operation touches.
    using TSlotSet = std::array<bool, IndexSlotCount>;

    // Exclusive and writable; the three files cut after their headers, the view recomputed.
    void EmptyTable();
    // Unless the descriptor is temporary, exclusive and writable. The key size is computed
    // from the key fields (10026 when 0 or above 522), the index added as the next secondary
    // one and built from every record; the cursor moves to the beginning afterwards.
    // serverFlag is only sent to a server.
    void AddIndex(TIndexDescriptor descriptor, bool serverFlag = false);
    // Exclusive and writable; by name (trimmed, ignoring case; empty: the primary index,
    // which only marks the table as having none), 10022 for none. compact moves the later
    // descriptors down one slot. The primary index is selected afterwards.
    void DeleteIndex(const std::string& name, bool compact);
    void DeleteIndexBySlot(uint8_t slot, bool compact);
    bool IndexExists(const std::string& name) const;
    // Run by the open when the index file had to be recreated: the table has no primary
    // index, every record slot gets its identity key and every live record is counted.
    void RebuildIdentityIndex();
    // Gives every page of the slot's tree back to its free chain, children first; the slot
    // is left empty.
    void FreeIndexPages(uint8_t slot);
    // Drops one record: its keys from the slots in holding (never slot 0 of a table without
    // a primary index), its identity key turned deleted, the live count lowered, its
    // full-text words and BLOBs freed, its slot put on the free chain. REQUIRES: the write
    // lock; the record is active.
    void RemoveRecordFromIndexes(int32_t recordNo, const TSlotSet& holding);
    // The slots that hold keys of every record: 0 (with a primary index), 1..count.
    TSlotSet KeyedSlots() const;
    // The SQL engine's sort of a result table (exclusive): only a table without any index is
    // sorted (otherwise nothing happens); its records are renumbered in the sort's order and
    // its identity index built again. The answer is the rebuild's (sort_rebuild.h).
    TSortResult SortRecords(const TSortRequest& request);
    // The SQL engine's fill of a result table that a sort follows: while deferred, appends
    // (of identities the counter gives) store no record-identity key, which SortRecords builds
    // again anyway. Ending the deferral builds the identity index from the records when an
    // append since the last sort left keys out. A remote cursor keeps its keys.
    void DeferIdentityKeys(bool deferred);
    // Closed cursor: the table's files moved to ".DBK", ".IBK" and ".BBK".
    void BackupTableFiles();
    // Exclusive and writable: a copy of the index file as ".IBK"; exclusive: the index file
    // copied back from it.
    void BackupIndexFile();
    void RestoreIndexFile();
    void SetTableInfo(const std::string& password, const std::string& description,
                      int32_t lastAutoInc, int16_t userMajorVersion, int16_t userMinorVersion);
    // Stored through the table; the cursor's copy reloaded when it is the current slot.
    void SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& descriptor);
    void UpdateIndexDescriptor(uint8_t slot, const TIndexDescriptor& descriptor);

    // Whether an operation may go on after a record or value it cannot carry over: false
    // without a handler (the caller then fails) or when the handler clears continue; once the
    // handler has set stop asking, true without asking again.
    bool ReportDataLost(uint8_t cause, const std::string& context, uint8_t& stopAsking);

    // ---- Restructure (data_cursor_restructure.cpp) ----
    //
    // Changes the table to a new definition with the least work that reaches it: a copy
    // through a new table in the session's private directory when the record layout or a
    // table option changes, a rebuild of the changed indexes in place when only indexes or
    // full-text parameters change, otherwise new descriptors only. Old fields are matched to
    // new ones by field number. Records or values that cannot be carried over go through
    // OnDataLost (causes 0-4); without a handler, or when the handler stops, the restructure
    // fails (or is cancelled) and the table stays byte for byte as it was. The old table is
    // given up only once the new one is complete, and a switch cut short is finished at the
    // next open (docs/formats.md, "Restructure").
    //
    // The cursor must be closed (10031), exclusive (10253) and writable (11013); it is closed
    // again at the end. indexes: slots 0, 1..secondaryCount and 32. lastAutoInc -1 keeps the
    // table's. The two server flags are only sent to a server.
    void RestructureTable(const TTableInfo& info, bool noPrimaryIndex, TIndexDescriptor* indexes,
                          int secondaryCount, TFieldDescriptor* fields, int fieldCount,
                          const TTextIndexParams& textParams, int32_t lastAutoInc,
                          bool noBackup, bool serverFlag1 = false, bool serverFlag2 = false);
    static bool FieldDefinitionChanged(const TFieldDescriptor& oldField,
                                       const TFieldDescriptor& newField);
    // 9985 with the number for a key field that none of the new fields has.
    bool IndexDefinitionChanged(const TIndexDescriptor& oldIndex, const TIndexDescriptor& newIndex,
                                const TFieldDescriptor* newFields, int newFieldCount) const;
    // A definition's field numbers become positions 1..n; each index's key fields follow.
    static void RenumberFields(TFieldDescriptor* fields, int fieldCount, TIndexDescriptor* indexes,
                               int secondaryCount);
    static void MapIndexFieldNumbers(TIndexDescriptor& index, const TFieldDescriptor* fields,
                                     int fieldCount);

private:
    // ---- Filters: the steps of the list changes and the optimiser ----
    void SetFilterActivity(TFilter* filter, bool active);
    // The filter's place in the list (10050 when it is not there).
    size_t FilterIndexOf(const TFilter* filter) const;
    // Under the change check: the view's state, the filters from index from on computed
    // again (all bitmaps when the view comes back onto bitmaps), the current record again.
    void UpdateViewAfterFilterChange(size_t from);
    // The active filters from index from on, each from range and live (and the earlier
    // ones' records where it asks for them); then the combination.
    void ApplyFiltersFrom(size_t from);
    void EvaluateFilters(size_t from);
    // Columns of a copied tree that name other as their owner name this cursor.
    void RetargetColumns(TExpToken* tree, const TDataCursor& other);
    // The optimiser's key source and the view upkeep's host reach the walks and the slot
    // guard.
    friend class TCursorIndexKeys;
    friend class TCursorViewHost;

    void OpenLocal();
    // The open's attempt; Open retries it once after an exclusive recovery.
    void OpenOnce(bool handleGiven);

    // ---- Maintenance and restructure: working parts (data_cursor_maintenance.h) ----
    class TIndexBuild;
    class TRestructure;
    // Where an operation keeps copies of the table's files: its path without extension.
    std::string WorkFileBase() const;
    void BuildAddedIndex(const TIndexDescriptor& descriptor);
    // After a table-wide change: the range and the view as the table is now (the range stays).
    void RecomputeView();
    void UndoAddedIndex(uint8_t slot, TFilesBackup* backup);
    void FreeSubtree(int32_t pageNumber, int level);
    void FreeStoredBlobs(int32_t recordNo, const uint8_t* image);
    // Builds the slots from the records under the write lock, recounting the live records,
    // every record taken as it is; toDisk: written to disk at once (a repair).
    void RebuildFromRecords(const TSlotSet& building, bool noPrimaryIndex, bool toDisk);
    static void AcceptEveryLoss(TDataCursor&, void*, uint8_t, const std::string&, uint8_t&,
                                uint8_t&);
    // Recovery at open. A data file longer than its header counts is what an append cut
    // short leaves: an exclusive cursor cuts the uncounted tail (true) and empties the index
    // trees for RecoverIndexesAtOpen to rebuild; a shared one raises 8961 with
    // TailRecoveryWanted set, and Open then tries the recovery through an exclusive cursor of
    // its own (OpenForTailRecovery: false when the table is held elsewhere). The BLOB file's
    // own uncounted tail goes with the data file's; the full-text parameters are kept
    // (KeepTextIndexParamsOfTail) and stored again by the rebuild.
    bool CutUncountedTail();
    void KeepTextIndexParamsOfTail();
    void RecoverIndexesAtOpen(bool tailCut);
    bool OpenForTailRecovery();
    bool TailRecoveryWanted = false;
    // A restructure's switch of files cut short is undone before the table is opened
    // (data_cursor_restructure.cpp).
    void FinishInterruptedSwitch();
    // Bookmark, recompute the view, back to the bookmark (nearest, no further check).
    void ResyncView(const uint8_t* bookmark);
    // After a table lock answered: resynchronise when it or the snapshot saw a change.
    bool ResyncAfterLock(bool tableChanged, const uint8_t* bookmark);
    // The table side of Close: a remote cursor's close request, or the view, range, locks,
    // pooled objects, position and the full-text parameters given back; the first error is
    // collected into error.
    void CloseTableSide(std::exception_ptr& error);
    // The database a field's origin records, at most 100 characters: the remote side's, a
    // server-side session's directory name, else the directory's path.
    std::string OriginDatabase() const;
    // The definition checks with this cursor's context (definition_check.h).
    TDefinitionCheck DefinitionCheck() const;
    // Record flags from the field list.
    void SetRecordFlags();
    void ClearRecordFlags();
    bool LockOperationsApply() const { return !Exclusive && !ReadOnlyFiles; }
    // The data header of a closed cursor (ReadDataHeader), parsed.
    TDataHeader ReadClosedHeader();

    // ---- Record editing and BLOB access: the steps (data_cursor_editing.cpp,
    // data_cursor_blobs.cpp) ----
    // The field of the cursor's list (or the table's) by position, without a copy; nullptr
    // during a restructure (fields are then looked up by number) or for no such field.
    const TFieldDescriptor* ListedField(int number, bool tableFields) const;
    // scratch holds the copy a restructure makes (and stays empty otherwise, so the common
    // path constructs no descriptor).
    const TFieldDescriptor& EditingField(int number, bool tableFields,
                                         std::optional<TFieldDescriptor>& scratch) const;
    void ReadFieldValue(const TFieldDescriptor& field, const uint8_t* buffer, bool& isNull,
                        void* value) const;
    void WriteFieldValue(const TFieldDescriptor& field, uint8_t* buffer, bool blobEmpty,
                         const uint8_t* value) const;
    void CopyIntoCurrentRecord(const uint8_t* image, int32_t recordNo);

    // The posts: one skeleton (RunPost) and the steps of each kind of post, which differ.
    class TAppendPost;
    class TModifyPost;
    class TDeletePost;
    template <class TPost>
    void RunPost(TPost& post);
    // Notes the key change of the post in the primary (when the table has one) and every
    // secondary index: from the stored image's key to the new image's (either may be null:
    // an append, a delete), checking a new key against a unique index (9729).
    void NoteIndexKeyChanges(int32_t recordNo, const uint8_t* stored, const uint8_t* image);
    // An SQL result table takes duplicates.
    bool ChecksUniqueKeys() const { return !(ResultCursor && !SqlSource); }
    void BuildRecordIdentityKey(uint8_t status, int32_t id, uint8_t* key);
    // The write-back at the end of a post; a failure puts the post's open BLOBs back.
    void WritePostBack(bool indexChanged, bool blobsSaved);

    // The open BLOB whose handle the field holds: 10753, 10030 (blob then null) or 0.
    uint16_t FindBufferBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                            TBlobBuffer*& blob, uint16_t& offset);
    uint16_t OpenLocalBlob(uint16_t fieldNo, uint8_t* buffer, uint32_t& size, bool autoFree,
                           bool tableFields, uint8_t mode);
    // OpenLocalBlob with a fetch: for a BLOB not open yet, after the limit check and before
    // the value is loaded, fetch(blob) runs (a remote cursor asks the server for it, whose
    // reply then holds the value's items); a result other than 0 is answered as it is.
    using TBlobFetch = std::function<uint16_t(TBlobBuffer& blob)>;
    uint16_t OpenCursorBlob(uint16_t fieldNo, uint8_t* buffer, uint32_t& size, bool autoFree,
                            bool tableFields, uint8_t mode, const TBlobFetch& fetch);
    // The reads, writes, truncations and sizes of the BLOBs this cursor holds open, for a
    // local cursor and for a remote one that keeps its open BLOBs itself.
    uint16_t GetHeldBlob(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                         uint32_t& bytesRead, uint32_t count, void* target, uint32_t offset);
    uint16_t PutHeldBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields, uint32_t count,
                         const void* source, uint32_t offset);
    uint16_t TruncateHeldBlob(uint16_t fieldNo, uint8_t* buffer, bool tableFields,
                              uint32_t newSize);
    uint16_t GetHeldBlobSize(uint16_t fieldNo, const uint8_t* buffer, bool tableFields,
                             uint32_t& size);
    // f(blob, field) for each BLOB field of the buffer that holds a handle.
    template <class F>
    void ForEachRecordBlob(uint8_t* buffer, bool tableFields, F&& f);
    // The open BLOBs whose handles the buffer's fields hold, in field order.
    std::vector<TBlobBuffer*> RecordBlobs(const uint8_t* buffer, bool tableFields);
    // Whether buffer holds the stored image: a BLOB field that holds the handle of a BLOB open
    // in this cursor counts as the value that BLOB was opened from, so a reader left open on
    // the record does not make the record look changed.
    bool HoldsRecordImage(const uint8_t* image, const uint8_t* buffer, size_t size);
    // Copies the current record into buffer, where the BLOB fields whose open BLOBs were
    // opened from the stored values keep their handles (their readers read on).
    void CopyCurrentRecordKeepingBlobs(uint8_t* buffer);
    // A record read from the table holds block numbers or 0 in its BLOB fields; a negative
    // one (damage, 8962 with the field) would be taken for the handle of a BLOB open in this
    // cursor. Checked wherever a stored image meets the handles: copied out to a caller's
    // buffer, cloned, or emptied by a delete.
    void CheckStoredBlobReferences(const uint8_t* image) const;
    // Checks the BLOB fields of a record being posted (10030 for a stale handle) and turns
    // values that come from another record's chain, and changed values of the record's own
    // chains, into values saved into new chains: a stored chain is never written over, so
    // the value the record on disk refers to stays whole until the record is replaced.
    void PrepareRecordBlobs(uint8_t* image, const uint8_t* stored);
    // Before the BLOBs are saved: the chains of stored that image no longer keeps, handed
    // to the table by HandOverReplacedBlobChains once the record is in the table's cache.
    void CollectReplacedBlobChains(const uint8_t* image, const uint8_t* stored);
    // A delete: the chains of the record's emptied BLOBs are let go of instead of freed.
    void ReleaseRecordBlobChains(uint8_t* image);
    // The table frees the collected chains with the write that stores the record, after
    // it (TDataTable::FreeBlobChainAfterWrite); true when there were any.
    bool HandOverReplacedBlobChains();

    // ---- Life cycle and options ----
    TDataDirectory* Directory;
    TDataTable* Table = nullptr;
    uint32_t RemoteHandle = 0;
    std::string TableName;  // without directory and ".DAT"
    std::string PathTableName;  // the name as given when it carried a directory part, else empty
    // The table's data, index and BLOB change counters when last looked at.
    uint32_t DataChangeSnapshot = 0;
    uint32_t IndexChangeSnapshot = 0;
    uint32_t BlobChangeSnapshot = 0;
    bool Opened = false;
    bool Exclusive = false;
    bool ShareExclusive = false;
    bool ReadOnly = false;
    bool ReadOnlyFiles = false;  // set at open; forces ReadOnly
    bool InMemory = false;
    bool ResultCursor = false;     // an SQL result table: no unique checks, no close request
    bool Temporary = false;        // buffered changes dropped at the last close
    bool RestructureCopy = false;  // open checks only the file versions
    bool SqlSource = false;        // opens in natural order
    // The current record, a pooled object of the table taken at open.
    TRecord* CurrentRecord = nullptr;
    TCursorEvent<TPasswordCallback> PasswordCallback;
    TExpressionParser Parser;

    // ---- Field list and record layout ----
    // The descriptors, language, record size and record flags (field_list.h).
    TFieldList Fields;
    // The compiled expressions of computed fields and their evaluation guard
    // (computed_fields.h).
    TComputedFields Computed;

    // ---- Navigation and the B-tree path ----
    // 0 primary, 1..30 secondary, 31 record identity, 32 full text, 255 natural order.
    uint8_t IndexSlot = 0;
    // The current index's descriptor (its key fields are in KeyLayout).
    TIndexDescriptor IndexDescriptor;
    // The position (the leaf copy and entry, ordinal, physical record number, the edges)
    // and the read-ahead count (cursor_position.h).
    TCursorPosition Position;
    // The walks over the current index's B-tree, with the descent path of key changes.
    TIndexWalk Walk{*this, KeyLayout};

    // ---- Keys and range ----
    // The current index's key fields and the table's collation, as keys are built, compared
    // and padded: set at open (the language) and whenever a slot is selected.
    TKeyLayout KeyLayout;
    // Two key buffers of MaxIndexKeySize bytes while open.
    std::vector<uint8_t> RangeStartKey;
    std::vector<uint8_t> RangeEndKey;
    int32_t RangeFirstOrdinal = 0;  // 0: an empty range
    int32_t RangeLastOrdinal = 0;
    bool RangeActive = false;
    bool ComputingBounds = false;  // set while the range bounds are computed

    // ---- View and filters ----
    // The optimiser over this cursor's indexes, and its key source.
    TCursorIndexKeys OptimizerKeys{*this};
    TFilterOptimizer Optimizer{OptimizerKeys};
    // The filters in evaluation order, owned, and their shared settings (filter_list.h).
    TFilterList Filters;
    static_assert(TFilterList::MaxCount == MaxFilters);
    // The view's bitmaps (a local cursor takes them at construction), its count and whether
    // it runs on bitmaps.
    TCursorView View;
    // Their upkeep (view_upkeep.h), which asks the cursor through its host.
    TCursorViewHost ViewHost{*this};
    TViewUpkeep ViewUpkeep{View, Filters, ViewHost};

    // ---- Editing and BLOBs ----
    bool AutoIncSuppressed = false;
    // DeferIdentityKeys: whether appends leave the identity key out, and whether one did
    // since the identity index was last built.
    struct TIdentityDeferral {
        bool Deferred = false;
        bool KeysMissing = false;
    } IdentityDeferral;
    // After a renumbering or appends without identity keys: the identity index (and the
    // full-text index, whose keys hold the identities) built again from the records.
    void RebuildRecordKeys();
    // A restructure's new table takes the old one's identities and values as they are
    // stored, even those no post could give now (CheckFieldValue, CheckSuppressedAutoInc).
    bool TakesStoredValues = false;
    // The open BLOBs and their handles (open_blobs.h).
    TOpenBlobs OpenBlobs;
    static_assert(TOpenBlobs::MaxCount == MaxOpenBlobs);

    // ---- Record editing and BLOB access: the posts' working state ----
    // The key changes, BLOB undo, replaced chains and record images of the post under way
    // (post_journal.h).
    TPostJournal Journal;

    // ---- Locks ----
    int32_t LockedRecordNo = 0;  // the record this cursor holds locked, 0 none
    bool RecordChanged = false;  // an optimistic edit met another program's change

    // ---- Full-text index ----
    // The parameters, their state and the post's key undo (text_index_state.h), and their
    // upkeep (text_index_upkeep.h), which reaches the cursor's slot guard, keys and BLOBs.
    TTextIndexState TextIndex;
    TTextIndexUpkeep TextUpkeep{*this, TextIndex};
    friend class TTextIndexUpkeep;

    // ---- Remote branch ----
    // The requests of a cursor of a remote session; nullptr for a local cursor.
    std::unique_ptr<TRemoteCursor> Remote;
    // It keeps the cursor's side of what the server answers.
    friend class TRemoteClientCursor;
    friend class TCursorCallbacks;

    // ---- Navigation, keys and the view: working state (data_cursor_navigation.cpp,
    // data_cursor_keys.cpp, data_cursor_view.cpp) ----

    // Tests reach the view bitmap of an index view through it.
    friend class TNavigationTestAccess;

    // Works in another index for a moment: the slot, its descriptor copy and key layout are
    // put back when it leaves scope.
    class TIndexSlotGuard {
    public:
        TIndexSlotGuard(TDataCursor& cursor, uint8_t slot);
        ~TIndexSlotGuard();
        TIndexSlotGuard(const TIndexSlotGuard&) = delete;
        TIndexSlotGuard& operator=(const TIndexSlotGuard&) = delete;

    private:
        void Restore();
        TDataCursor& Cursor;
        uint8_t Slot;
        bool ViewOnBitmaps;
        TIndexDescriptor Descriptor;
        TKeyLayout Layout;
    };

    // The storage layer's page guard (index_page.h), made from the table as the walks here
    // are written; the page gives its use back itself, so the table is not kept.
    class TPageHold : public quarne::TPageHold {
    public:
        explicit TPageHold(const TDataTable*) {}
    };

    // A position found by a walk (index_walk.h): the leaf (held), the entry in it and its
    // ordinal. It becomes the cursor's position only when the walk has succeeded (CommitWalk).
    struct TWalk : TWalkPosition {
        explicit TWalk(TDataTable* table) : TWalkPosition(table->GetIndexFile()) {}
    };
    using TStep = TWalkStep;
    using TDescent = quarne::TDescent;

    // The walk's descents and steps (TIndexWalk) in the current index, on the cursor's view
    // and range. Inline: a next or prior runs through them for every record.
    [[nodiscard]] bool Descend(TWalk& walk, TDescent how, const uint8_t* key, int32_t target, bool& empty,
                 bool& exact) {
        return Walk.Descend(walk, how, key, target, empty, exact);
    }
    TStep StepForward(TWalk& walk) { return Walk.Step(walk, true); }
    TStep StepBackward(TWalk& walk) { return Walk.Step(walk, false); }
    void TakeLeaf(TWalk& walk, TPage* page) { Walk.TakeLeaf(walk, page); }
    const uint8_t* WalkKey(const TWalk& walk) const { return walk.Key(); }
    bool WalkVisible(const TWalk& walk) const { return TIndexWalk::Visible(walk, WalkView()); }
    bool WalkAboveRangeEnd(const TWalk& walk) { return Walk.AboveRangeEnd(walk, WalkView()); }
    TStep SkipToVisibleForward(TWalk& walk) { return Walk.SkipToVisible(walk, true, WalkView()); }
    TStep SkipToVisibleBackward(TWalk& walk) { return Walk.SkipToVisible(walk, false, WalkView()); }
    // The walk onto the cursor's current leaf entry (TIndexWalk::RefetchLeaf).
    TStep RefetchLeaf(TWalk& walk, int& side) {
        return Walk.RefetchLeaf(walk, {Position.LeafPage, Position.LeafSlot, Position.Ordinal}, WalkView(), side);
    }
    void CommitWalk(const TWalk& walk);
    // What the walks skip by: the view, and the range while one is active.
    TWalkView WalkView() const {
        const uint8_t* start = RangeActive ? RangeStartKey.data() : nullptr;
        const uint8_t* end = RangeActive ? RangeEndKey.data() : nullptr;
        return {IndexDescriptor.KeySize, IndexSlot, &View, start, end};
    }
    // A walk from scratch until one succeeds; Restarts counts the walks given up.
    template <class F>
    void UntilComplete(F&& attempt) {
        while (!attempt())
            ++Restarts;
    }
    uint32_t Restarts = 0;
    // Resynchronisations after another program's change (ResyncView): each may have moved
    // the cursor to where its record is now, or past it when the record is gone.
    uint32_t Resyncs = 0;
    // While another slot is borrowed (TIndexSlotGuard), the cursor's own position is the
    // bookmark taken before; a resynchronisation asked for meanwhile (another program's
    // change met by a walk in the borrowed slot) waits until the slot is back.
    uint8_t SlotBorrowDepth = 0;
    bool ResyncPending = false;
    std::array<uint8_t, MaxIndexKeySize> BorrowedBookmark{};
    // TWalkCursor.
    [[noreturn]] void RaiseIndexCorrupt() const override;
    // The key of the current leaf entry, or nullptr without one.
    const uint8_t* CurrentLeafKey() const;
    // Cancels the range, selects the slot, recomputes the view and finds the current record
    // again (the caller holds the read lock).
    void ChangeIndexSlot(uint8_t slot);
    bool ViewIsEmpty() const { return GetRecordCount() <= 0; }
    void MoveToFirstIndex();
    void MoveToLastIndex();
    // The first (or last) visible entry of the range or the index.
    void MoveToIndexEdge(bool first);
    void SkipIndex(int32_t n);
    void MoveToRecNoIndex(int32_t n);
    // The first visible record at or after recordNo, else the last before it; 0 for none.
    int32_t NearestVisibleRecord(int32_t recordNo) const;
    // Where a next or prior read starts: the position of the record it steps from, and the
    // resynchronisations counted so far.
    struct TReadOrigin {
        std::array<uint8_t, MaxIndexKeySize> Bookmark;
        bool Bof = false;
        bool Eof = false;
        uint32_t Resyncs = 0;
    };
    TReadOrigin ReadOrigin();
    // Onto the first visible record after (forward) or before the origin's, as the table is
    // now; from an edge as a step from that edge.
    void MoveBeyondOrigin(const TReadOrigin& origin, bool forward);
    // At BOF in a range, without filters: whether the leaf copy's entry is the last key
    // before the range's start and the range's first key follows it in the same leaf (as
    // the leaf holds them now); with stepOn the cursor then stands on that first key. False
    // whenever that is not certain: the caller then finds the first key by a descent.
    bool BeforeRangeStart(bool stepOn);
    // The shared body of the next and prior reads: one step from the origin, and the record.
    int16_t ReadStep(uint8_t* buffer, const TReadOrigin& origin, bool forward);
    void CopyCurrentRecord(uint8_t* buffer) const;

    // Keys and ranges.
    // A bound of SetRange: built and padded into key (lowest or highest when not given).
    void BuildRangeBound(bool keyGiven, const uint8_t* source, int fieldCount, bool high,
                         uint8_t* key);
    // The ordinals of the first key at or after start and the last at or before end (0 when
    // there is none); false on a restart.
    bool LocateBounds(const uint8_t* startKey, const uint8_t* endKey, int32_t& first,
                      int32_t& last);
    // The walk onto the first key at or after startKey: first its ordinal (0 when there is
    // none), inRange whether that key lies at or before endKey, and last the ordinal of the
    // last key at or before endKey when the leaf shows it (a later key of the leaf lies
    // beyond endKey), else 0. False on a restart.
    bool DescendToRangeStart(TWalk& walk, const uint8_t* startKey, const uint8_t* endKey,
                             int32_t& first, bool& inRange, int32_t& last);
    // The ordinal of the last key at or before endKey (0 when there is none), by a descent;
    // false on a restart.
    bool LocateRangeEnd(const uint8_t* endKey, int32_t& last);
    // SetRange's bounds built and set, the range active; the view is not yet recomputed.
    void SetRangeBounds(bool keyGiven, const uint8_t* start, int startFieldCount,
                        const uint8_t* end, int endFieldCount);
    // SeekRange's positioning once the bounds are set: ordinals and position in one walk
    // where the leaf shows the range's end, else as RefreshView and MoveToFirst find them.
    void PlaceOnRangeStart();
};

template <class F>
decltype(auto) TDataCursor::WithReadUnlock(F&& body) {
    const auto unlock = [this] { ReadUnlockTable(); };
    if constexpr (std::is_void_v<decltype(body())>) {
        UndoOnFailure(body, unlock);
        ReadUnlockTable();
    } else {
        decltype(auto) result = UndoOnFailure(body, unlock);
        ReadUnlockTable();
        return result;
    }
}

template <class F>
decltype(auto) TDataCursor::WithChangeCheck(F&& body) {
    return WithReadUnlock([&]() -> decltype(auto) {
        CheckForChanges();
        return body();
    });
}

}  // namespace quarne
