// The cursor's life cycle: construction, options, open (with the password loop), close,
// clone, change detection, header values and callbacks, and the storage interfaces that
// need nothing of navigation.
#include "engine/session/data_cursor.h"

#include <exception>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_cursor.h"
#include "engine/storage/cipher.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/path_names.h"

namespace quarne {

namespace {


// Works on a copy, so the header keeps the password as it was loaded. An unencrypted header gives
// an empty string whatever its password field holds, and an empty text is not handed to the
// unscrambling.
std::string HeaderPassword(const TDataHeader& header) {
    if (header.Encrypted == 0) return {};
    std::string text = header.Password.Str();
    if (!text.empty()) UnscrambleWithHeaderKey(text.data(), static_cast<uint32_t>(text.size()));
    return text;
}

// Differs from HeaderPassword for an unencrypted table: its description is stored as plain text
// and returned as it is, where the password is dropped.
std::string HeaderDescription(const TDataHeader& header) {
    std::string text = header.Description.Str();
    if (header.Encrypted != 0 && !text.empty())
        UnscrambleWithHeaderKey(text.data(), static_cast<uint32_t>(text.size()));
    return text;
}

}  // namespace

TDataCursor::TDataCursor(TDataDirectory* directory, bool handleLater)
    : Directory(directory), Parser(this) {
    Position.SetReadAhead(1);
    // A cursor of a remote session asks its server for everything; a local one works on
    // the shared table through its bitmaps.
    if (Directory->IsRemote()) {
        // Whether Remote is set decides the branch of each operation from here on, open or closed.
        // The bitmaps are taken only in the other branch, since a remote cursor keeps no local
        // view.
        Remote = Directory->MakeRemoteCursor(*this);
        Remote->Create(handleLater);
    } else {
        View.TakeBitmaps();
    }
    // Registered last: a cursor whose construction failed must not be counted, since the
    // directory stays as long as a counted cursor exists.
    Directory->AddCursor(this);
}

TDataCursor::~TDataCursor() {
    try {
        // Close raises the first error it collected after all its steps have run. An exception
        // leaving a destructor would end the program, so it is swallowed here, and the releases
        // below still happen.
        Close(true);
    } catch (...) {
        // Destruction gives everything back as best it can.
    }
    View.ReleaseBitmaps();
    // A remote cursor that is not a result cursor tells the server here; any failure of
    // that exchange is ignored.
    if (Remote) Remote->Free();
    // Last: a directory closed meanwhile, and a stand-in session, go with their last cursor.
    Directory->RemoveCursor(this);
}

TDataSession* TDataCursor::GetSession() const {
    return Directory->Session;
}

bool TDataCursor::IsRemote() const {
    return Remote != nullptr;
}

// The context names the bare TableName. An error about a name given with a directory therefore
// calls RaiseErrorWithContext itself with PathTableName, as CheckTableNameWithoutPath does.
void TDataCursor::RaiseError(uint16_t code, const std::string& field, const std::string& index,
                             const std::string& detail) const {
    RaiseErrorWithContext(code, {}, {}, GetDatabaseName(), TableName, field, index, detail);
}

std::string TDataCursor::GetDatabaseName() const {
    return Directory->GetDirectoryName();
}

uint16_t TDataCursor::GetProgressSteps() const {
    return GetSession()->GetProgressPercentStep();
}

int64_t TDataCursor::GetServerVersion() const {
    return GetSession()->ServerVersion;
}

// Options.

void TDataCursor::SetExclusive(bool value) {
    CheckClosed();
    if (value != Exclusive) Exclusive = value;
}

void TDataCursor::SetReadOnly(bool value) {
    CheckClosed();
    if (value != ReadOnly) ReadOnly = value;
}

void TDataCursor::SetInMemory(bool value) {
    CheckClosed();
    if (value != InMemory) InMemory = value;
}

// "T.DAT" gives TableName "T" and an empty PathTableName. "sub/T.DAT" also gives TableName "T",
// but PathTableName keeps "sub/T.DAT", and that is what makes the later table operations refuse
// it.
void TDataCursor::SetTableName(const std::string& name) {
    CheckClosed();
    const std::string normalized = NormalizePathDelimiters(name);
    const std::string bare = FileBaseName(normalized, ".DAT");
    if (bare != TableName) TableName = bare;
    // Assigned on each call, also when the bare name is unchanged: going from "sub/T" to "T" must
    // clear the path, or the cursor would go on refusing a valid name.
    PathTableName = normalized.find_first_of("/:") != std::string::npos ? normalized : std::string();
}

void TDataCursor::CheckTableNameWithoutPath() const {
    // The bare name would open the directory's own table of that name, which is not the
    // one asked for.
    if (!PathTableName.empty())
        RaiseErrorWithContext(QUARNE_OSEACCES, {}, {}, GetDatabaseName(), PathTableName);
}

void TDataCursor::SetSqlSource(bool value) {
    CheckClosed();
    if (value != SqlSource) SqlSource = value;
}

void TDataCursor::SetTemporary(bool value) {
    CheckClosed();
    if (value != Temporary) Temporary = value;
}

void TDataCursor::SetRestructureCopy(bool value) {
    CheckClosed();
    if (value != RestructureCopy) RestructureCopy = value;
}

// May change while the cursor is open. Close passes the value of that moment to the directory, but
// field descriptors already loaded keep the origin they were given under the old value.
void TDataCursor::SetResultCursor(bool value) {
    if (value != ResultCursor) ResultCursor = value;
}

// Open and close.

void TDataCursor::Open(bool handleGiven) {
    if (Opened) return;
    CheckTableNameWithoutPath();
    // A remote or memory directory has no files to finish a switch in.
    FinishInterruptedSwitch();
    // Cleared first, so that only a cut tail met by this open, and not one left from an earlier
    // attempt, can start the recovery.
    TailRecoveryWanted = false;
    try {
        OpenOnce(handleGiven);
    } catch (const EEngineError&) {
        // A shared open of a table an append cut short: once this program can hold the
        // table exclusively it is repaired, and the open is made again.
        if (!TailRecoveryWanted) throw;
        // OpenOnce has closed the cursor again by now, so the recovery and the second attempt
        // start from a closed one. That attempt lies outside the try block: its error goes to the
        // caller, and there is no third attempt. When the recovery cannot get the table, the bare
        // throw passes on the first error.
        TailRecoveryWanted = false;
        if (!OpenForTailRecovery()) throw;
        OpenOnce(handleGiven);
    }
}

void TDataCursor::OpenOnce(bool handleGiven) {
    Fields.Descriptors.clear();
    Computed.Clear();
    TDataTable* table = nullptr;
    // The directory answers a failure as a negated error code: -11013 is raised as 11013. Table
    // and Opened are still untouched then, so there is nothing to undo.
    const int16_t result = Directory->OpenTable(TableName, table, SqlSource, ResultCursor,
                                                Temporary, InMemory, ShareExclusive, Exclusive);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
    Table = table;
    // Set before the rest of the open, because Close returns at once for a cursor that is not
    // marked open. Otherwise the undo below would do nothing and the table reference just taken
    // would never be given back.
    Opened = true;
    UndoOnFailure(
        [&] {
            if (Remote) return Remote->Open(handleGiven);
            OpenLocal();
        },
        [&] { Close(true); });
}

void TDataCursor::ReadCursorParams() {
    if (Remote) Remote->ReadCursorParams();
}

void TDataCursor::ReadRemoteFieldDescriptors() {
    if (Remote) Remote->ReadRemoteFieldDescriptors();
}

void TDataCursor::ReadCursorState() {
    if (Remote) Remote->ReadCursorState();
}

void TDataCursor::OpenLocal() {
    if (Table->IsReadOnly()) ReadOnly = true;
    // Set before the steps below, since LockOperationsApply and TableChanged both switch their
    // work off by this flag.
    ReadOnlyFiles = Table->HasReadOnlyFiles();
    if (ReadOnlyFiles) ReadOnly = true;

    // The first open checks the files, unless this program's own transaction has written
    // them meanwhile (they then differ from what a check expects).
    bool tailCut = false;
    // The directory has already counted this open, so a count of 1 means that no other cursor
    // holds the table. A second cursor sees 2 and skips the checks.
    if (Table->GetReferenceCount() == 1 && !(Table->InTransaction() && Table->HasWritten())) {
        if (RestructureCopy) {
            Table->CheckVersions();
        } else {
            // The read is ended on both ways out: by the undo when a check raises, and by the
            // EndRead after it when all went well. A new step between the two belongs inside the
            // guarded body.
            Table->BeginRead();
            UndoOnFailure(
                [&] {
                    // Comes before VerifyFiles, so that the check meets a data file of the length
                    // its header counts. The answer is kept because the index trees emptied by the
                    // cut are rebuilt further down.
                    tailCut = CutUncountedTail();
                    Table->VerifyFiles();
                },
                [&] { Table->EndRead(); });
            Table->EndRead();
            // Room a program left past what the headers count (one killed while it held the
            // table) goes when this program has the table alone.
            Table->CutRoomWhenAlone();
        }
    }

    if (IsEncrypted()) {
        // A callback that answers true has not proved anything: the session is asked again each
        // time, so a wrong password leads to another request. The loop ends when the session holds
        // the password or the callback declines. It stands before the field list and the records
        // are read.
        while (!GetSession()->HasPassword(GetTablePassword())) {
            if (!RequestPassword()) RaiseError(QUARNE_NOTSUFFTABLERIGHTS);
        }
    }

    Fields.LanguageId = static_cast<uint16_t>(Table->GetLanguageId());
    Fields.SortId = static_cast<uint16_t>(Table->GetSortId());
    // The collation must be in the key layout before the index recovery and the slot selection
    // below, which work with keys built and compared under it.
    KeyLayout.SetLanguage(Fields.LanguageId, Fields.SortId);
    Fields.Count = Table->GetFieldCount();
    Fields.RecordSize = Table->GetRecordSize();
    // Taken before the descriptors, counts and position are read. A change another program makes
    // from here on still differs from the snapshot and is found by the next check.
    SnapshotChangeCounters();
    LoadFieldDescriptors();

    CurrentRecord = Table->AllocRecordObject();
    Position.LeafPage = Table->AllocPageObject();
    Position.Ordinal = 1;
    RangeFirstOrdinal = 1;
    // Without a range the ordinals run over the whole table, 1 to 50 for 50 live records. An empty
    // table gives 1 to 0, which holds nothing.
    RangeLastOrdinal = GetTableRecordCount();
    RangeActive = false;
    // Only sizes the two buffers. WalkView hands out null bounds while RangeActive is false, so
    // these zeros do not restrict a walk.
    RangeStartKey.assign(MaxIndexKeySize, 0);
    RangeEndKey.assign(MaxIndexKeySize, 0);
    Position.Bof = false;
    Position.Eof = false;
    View.SetOnBitmaps(false);

    // Needs the field list, the key layout and the pooled objects from above, and must precede the
    // slot selection and the first positioning, which would otherwise run on trees still waiting
    // to be rebuilt.
    RecoverIndexesAtOpen(tailCut);

    SelectIndexSlot(SqlSource ? NaturalOrderSlot : PrimaryIndexSlot);
    // Asks for the order and not for SqlSource: a plain cursor on a table without a primary index
    // selects slot 0 and is in natural order too. Such a view finds its records through the
    // bitmaps, so they are filled before SetToBegin looks for the first one.
    if (IsNaturalOrder()) {
        View.SetOnBitmaps(true);
        ComputeRangeBounds();
        RefreshView();
    }
    SetToBegin();
}

// The order matters: BLOBs, filters, locks and pooled objects are given back while Table is still
// valid, then the table reference, then the cursor's own fields are reset. Collect keeps a failing
// step from skipping the later ones.
void TDataCursor::Close(bool discard) {
    if (!Opened) return;
    std::exception_ptr error;
    // The close request frees the server's BLOBs.
    Collect(error, [&] { FreeAllBlobs(true); });
    Collect(error, [&] { DropAllFilters(); });
    View.SetOnBitmaps(false);
    RangeActive = false;
    // Must run before CloseTable, since it frees the record and page objects and writes the
    // full-text parameters through Table.
    CloseTableSide(error);
    LockedRecordNo = 0;
    RecordChanged = false;

    int16_t result = 0;
    Collect(error,
            [&] { result = Directory->CloseTable(Table, discard, SqlSource, ResultCursor); });
    // From here the header getters go to the data file, and the ones that need an open table give
    // their fixed answers.
    Table = nullptr;

    Fields.Clear();
    Computed.Clear();
    FreeIndexFields();
    IndexDescriptor = TIndexDescriptor{};
    IndexSlot = PrimaryIndexSlot;
    ClearRecordFlags();
    // These handlers last until the close only; a caller that opens the cursor again sets them
    // anew.
    PasswordCallback.Clear();
    OnSteppedProgress.Clear();
    OnLogMessage.Clear();
    OnIndexProgress.Clear();
    OnProgress5.Clear();
    OnProgress6.Clear();
    OnRestructureProgress.Clear();
    OnDataLost.Clear();
    OnProgress15.Clear();
    OnProgress16.Clear();
    TextIndex.Reset();
    AutoIncSuppressed = false;
    Opened = false;

    // Raised only now that the cursor is fully reset, so a second Close returns at once. An error
    // collected from a step takes precedence over the code CloseTable answered.
    if (error) std::rethrow_exception(error);
    if (result < 0) RaiseError(static_cast<uint16_t>(-result));
}

void TDataCursor::CloseTableSide(std::exception_ptr& error) {
    if (Remote) return Remote->Close();
    View.Clear();
    RangeStartKey.clear();
    // Clearing a vector keeps its capacity; the shrink asks for the memory back, so that a closed
    // cursor does not go on holding two full key buffers.
    RangeStartKey.shrink_to_fit();
    RangeEndKey.clear();
    RangeEndKey.shrink_to_fit();
    // A record still held for an edit that never ended would keep every other cursor of
    // this process out of it for as long as the table stays open.
    if (LockedRecordNo != 0) Collect(error, [&] { UnlockRecord(LockedRecordNo); });
    if (CurrentRecord != nullptr) Table->FreeRecordObject(CurrentRecord);
    if (Position.LeafPage != nullptr) {
        Table->FreePageObject(Position.LeafPage);
        Position.LeafPage = nullptr;
    }
    Position.Reset();
    RangeFirstOrdinal = 0;
    RangeLastOrdinal = 0;
    // Has to happen while the table is open, because the parameters are stored in its pages, and
    // before Close resets TextIndex, which would drop the changed ones.
    if (TextIndex.Changed) Collect(error, [&] { TextUpkeep.WriteParams(); });
}

// The steps build on each other: options before the open, the field list before the filters that
// name its columns, the index before the range whose keys belong to it, and range and filters
// before the position, which must be a visible record. If a step raises, the unique_ptr destroys
// the half-made copy, which closes it and takes it off the directory's count.
std::unique_ptr<TDataCursor> TDataCursor::Clone() {
    if (Remote) return Remote->Clone();
    // The body is empty on purpose: only the check is wanted, so that this cursor has taken in
    // other programs' changes before its range and position are copied.
    WithChangeCheck([] {});
    auto copy = std::make_unique<TDataCursor>(Directory);
    copy->TableName = TableName;
    copy->Exclusive = Exclusive;
    // The copy of an exclusive cursor opens a table that is already held exclusively, so it has to
    // ask for sharing. For a shared cursor both flags stay false.
    copy->ShareExclusive = Exclusive;
    copy->ReadOnly = ReadOnly;
    copy->InMemory = InMemory;
    copy->ResultCursor = ResultCursor;
    copy->SqlSource = SqlSource;
    copy->Open();
    // Replaces the list the open has just loaded from the table, since this cursor's list may have
    // been changed since its own open, for instance by computed fields.
    copy->InstallFieldDescriptors(Fields.Count, Fields.Descriptors.data());
    // Natural order has no index name; the primary index's name is empty too.
    if (IndexSlot == NaturalOrderSlot)
        copy->SwitchIndex(NaturalOrderSlot);
    else
        copy->SetIndexName(IndexDescriptor.Name);
    // The stored bounds are complete keys, not records, hence keyGiven and the index's full field
    // count on both sides.
    if (RangeActive)
        copy->SetRange(true, RangeStartKey.data(), IndexDescriptor.FieldCount, RangeEndKey.data(),
                       IndexDescriptor.FieldCount);
    copy->CopyFiltersFrom(*this);
    copy->SetToCursor(*this);
    return copy;
}

void TDataCursor::Refresh() {
    if (!Opened) return;
    if (Remote) return Remote->Refresh();
    WithReadUnlock([&] {
        // Taken before the lock, while the position still belongs to the old view. The array is
        // large enough for a full index key, and so also for the 4-byte bookmark of natural order.
        std::array<uint8_t, MaxIndexKeySize> bookmark{};
        GetBookmark(bookmark.data());
        // A read lock that found a change has resynchronised already.
        if (!ReadLockTable()) ResyncView(bookmark.data());
    });
}

void TDataCursor::RefreshIfChanged() {
    if (!Opened) return;
    if (Remote || !LockOperationsApply()) return Refresh();
    // The read lock resynchronises the view when it finds a change.
    WithReadUnlock([&] { (void)ReadLockTable(); });
}

// Field descriptors.

void TDataCursor::ClearRecordFlags() {
    Fields.ClearFlags();
    Computed.StopEvaluating();
}

void TDataCursor::SetRecordFlags() {
    Fields.SetFlags();
    Computed.StopEvaluating();
}

void TDataCursor::LoadFieldDescriptors() {
    ClearRecordFlags();
    Fields.Descriptors.clear();
    Computed.Clear();
    Fields.Descriptors.reserve(Fields.Count);
    const std::string origin = OriginDatabase();
    // Positions count from 1 and the vector from 0, so the field at position 1 lands in element 0.
    // A missing descriptor means that the header's field count and its field list disagree.
    for (int position = 1; position <= Fields.Count; ++position) {
        const TFieldDescriptor* stored = Table->GetFieldDescriptor(position);
        if (stored == nullptr) RaiseError(QUARNE_HEADERCORRUPT);
        TFieldDescriptor field = *stored;
        // A cursor on an ordinary table is the origin of its own fields: field 1 "Id" of table
        // "Orders" becomes "Orders.Id" with origin number 1. A result cursor without SqlSource
        // gets only the number, and one with SqlSource keeps the origin as stored.
        if (!ResultCursor) {
            field.QualifiedName.Assign(TableName + "." + field.Name.Str());
            field.OriginFieldNumber = static_cast<uint16_t>(field.FieldNumber);
            field.OriginDatabase.Assign(origin);
        } else if (!SqlSource) {
            field.OriginFieldNumber = static_cast<uint16_t>(field.FieldNumber);
        }
        Fields.Descriptors.push_back(field);
    }
    // Follows the loop because it sizes the computed expressions to the finished list. The record
    // flags come last, as they are derived from that list.
    Computed.Reset(Fields.Descriptors.size());
    SetRecordFlags();
}

// Change detection.

void TDataCursor::SnapshotChangeCounters() {
    if (Table == nullptr) return;
    DataChangeSnapshot = static_cast<uint32_t>(Table->GetDataChangeCount());
    IndexChangeSnapshot = static_cast<uint32_t>(Table->GetIndexChangeCount());
    BlobChangeSnapshot = static_cast<uint32_t>(Table->GetBlobChangeCount());
}

// The answer true is given once per change, because the snapshot is renewed with it. A caller that
// gets it must resynchronise then; if it does not, the next call reports no change and the view
// stays old.
bool TDataCursor::TableChanged() {
    if (Table == nullptr) return false;
    if ((Exclusive && !ShareExclusive) || ReadOnlyFiles) return false;
    // Both sides are cut to 32 bits and tested for equality only, so a counter that wraps around
    // to a smaller value still counts as a change.
    if (static_cast<uint32_t>(Table->GetDataChangeCount()) == DataChangeSnapshot &&
        static_cast<uint32_t>(Table->GetIndexChangeCount()) == IndexChangeSnapshot &&
        static_cast<uint32_t>(Table->GetBlobChangeCount()) == BlobChangeSnapshot)
        return false;
    SnapshotChangeCounters();
    return true;
}

void TDataCursor::ResyncView(const uint8_t* bookmark) {
    ++Resyncs;
    // The view is rebuilt before the bookmark is looked up, so the search sees the records as they
    // are now. Nearest is asked for because the bookmarked record may be deleted or no longer
    // visible.
    RefreshView();
    SetToBookmark(bookmark, true);
}

void TDataCursor::ResyncIfChanged() {
    if (!TableChanged()) return;
    std::array<uint8_t, MaxIndexKeySize> bookmark{};
    // The bookmark must be read before ResyncView, which rebuilds the view the present position
    // refers to.
    GetBookmark(bookmark.data());
    ResyncView(bookmark.data());
}

void TDataCursor::CheckForChanges() {
    if (!Opened) return;
    // The answer of ReadLockTable can be dropped here, since it has already resynchronised the
    // cursor when it reports a change.
    if (GetSession()->StrictChangeDetection)
        ReadLockTable();
    else
        ResyncIfChanged();
}

// Header values.

TDataHeader TDataCursor::ReadClosedHeader() {
    // Each call on a closed cursor reads the header anew: GetLanguageId followed by GetSortId
    // makes two reads. Through ReadDataHeader each of them can also ask for a password and raise.
    uint8_t bytes[DataHeaderSize] = {};
    ReadDataHeader(bytes);
    TDataHeader header;
    header.Load(bytes);
    return header;
}

// The caller's buffer must hold DataHeaderSize bytes. An open table answers from its own header, a
// closed remote cursor asks its server, and only a closed local one opens the file.
void TDataCursor::ReadDataHeader(uint8_t* header) {
    if (Opened && Table != nullptr) {
        Table->GetDataHeader(header);
        return;
    }
    CheckTableNameWithoutPath();
    if (Remote) return Remote->ReadDataHeader(header);
    {
        TFileHandler file;
        file.FileName = Directory->Path + ForceFileExtension(TableName, ".DAT", ".DAT");
        file.InMemory = InMemory;
        file.Open();
        file.Seek(0, 0);
        const int64_t read = file.Read(header, DataHeaderSize, true);
        // Closed before the length is judged and before any password request, so neither the error
        // nor a waiting callback keeps the file open. A file of 100 bytes cannot fill the 127-byte
        // header and is reported as corrupt.
        file.Close();
        if (read < DataHeaderSize) RaiseError(QUARNE_HEADERCORRUPT);
    }
    TDataHeader parsed;
    parsed.Load(header);
    if (parsed.Encrypted != 0) {
        // Taken from the header just read and not through GetTablePassword, which on a closed
        // cursor calls this method again and would never come to an end.
        const std::string password = HeaderPassword(parsed);
        while (!GetSession()->HasPassword(password)) {
            if (!RequestPassword()) RaiseError(QUARNE_NOTSUFFTABLERIGHTS);
        }
    }
}

int32_t TDataCursor::GetLastAutoInc() {
    return Table != nullptr ? Table->GetLastAutoInc() : ReadClosedHeader().LastAutoInc;
}

uint32_t TDataCursor::GetBlobBlockSize() {
    return Table != nullptr ? Table->GetBlobBlockSize() : ReadClosedHeader().BlobBlockSize;
}

// A block of 512 bytes leaves 512 - 18 = 494 bytes for the value.
int32_t TDataCursor::GetBlobBlockDataSize() {
    return static_cast<int32_t>(GetBlobBlockSize()) - BlobBlockHeaderSize;
}

uint16_t TDataCursor::GetLanguageId() {
    return static_cast<uint16_t>(Table != nullptr ? Table->GetLanguageId()
                                                  : ReadClosedHeader().LanguageId);
}

uint16_t TDataCursor::GetSortId() {
    return static_cast<uint16_t>(Table != nullptr ? Table->GetSortId() : ReadClosedHeader().SortId);
}

int16_t TDataCursor::GetUserMajorVersion() {
    return Table != nullptr ? Table->GetUserMajorVersion() : ReadClosedHeader().UserMajorVersion;
}

int16_t TDataCursor::GetUserMinorVersion() {
    return Table != nullptr ? Table->GetUserMinorVersion() : ReadClosedHeader().UserMinorVersion;
}

std::string TDataCursor::GetDescription() {
    return Table != nullptr ? Table->GetDescription() : HeaderDescription(ReadClosedHeader());
}

// On a closed cursor even this question can fail: reading the header of an encrypted table asks
// for its password first and raises when it is refused.
bool TDataCursor::IsEncrypted() {
    return Table != nullptr ? Table->IsEncrypted() : ReadClosedHeader().Encrypted != 0;
}

std::string TDataCursor::GetTablePassword() {
    return Table != nullptr ? Table->GetPassword() : HeaderPassword(ReadClosedHeader());
}

int32_t TDataCursor::GetPhysicalRecordCount() const {
    return Table != nullptr ? Table->GetPhysicalRecordCount() : 0;
}

int32_t TDataCursor::GetLastBlobBlockNumber() {
    return Table != nullptr ? Table->GetBlobBlockCount() : 0;
}

// Without a table this gives the largest int32_t and not 0 as its neighbours do, so every id lies
// at or below it.
int32_t TDataCursor::GetLastBlobId() {
    return Table != nullptr ? Table->GetDataFile().GetLastBlobId() : INT32_MAX;
}

uint16_t TDataCursor::GetRecordLength() const {
    return Table != nullptr ? Table->GetRecordSize() : 0;
}

uint16_t TDataCursor::GetFieldCount() const {
    return Table != nullptr ? Table->GetFieldCount() : 0;
}

uint16_t TDataCursor::GetBlobFieldCount() const {
    return Table != nullptr ? Table->GetBlobFieldCount() : 0;
}

// Password callback.

void TDataCursor::SetPasswordCallback(TPasswordCallback callback, void* data) {
    // The pointer is only stored and handed back to the callback, so what it points to must stay
    // valid until the callback is cleared or replaced.
    PasswordCallback.Code = callback;
    PasswordCallback.Data = data;
}

bool TDataCursor::RequestPassword() {
    if (!PasswordCallback) return false;
    return PasswordCallback.Code(*this, PasswordCallback.Data);
}

// Storage interfaces: the remote items of an open BLOB.

void TDataCursor::ReadReplyItem(const uint8_t*& data, int32_t& length) {
    // The outputs are set before either branch, so a caller that catches the error finds a null
    // pointer and length 0 and not its old values.
    data = nullptr;
    length = 0;
    if (Remote) return Remote->ReadReplyItem(data, length);
    // A local cursor has no server to hear from.
    RaiseErrorWithContext(QUARNE_REMOTECONNECT, GetSession()->GetServerName(), {}, GetDatabaseName(),
                          GetTableName());
}

void TDataCursor::WriteRequestItem(const void* data, int32_t length) {
    if (Remote) return Remote->WriteRequestItem(data, length);
    RaiseErrorWithContext(QUARNE_REMOTECONNECT, GetSession()->GetServerName(), {}, GetDatabaseName(),
                          GetTableName());
}

}  // namespace quarne
