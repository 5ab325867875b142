/*
 * Keeps one table's data file: a header, the field descriptors and then fixed-size record slots
 * numbered from 1. A record is looked for in the cache, then among the parked images, then in the
 * copied runs, and last in the file, where its neighbours can be read in the same run. Changes
 * stay in memory behind dirty flags until WriteHeader, WriteFieldDescriptors and WriteDirtyRecords
 * bring them to the file. Open or CreateTable has to come first, since the record size they
 * establish sets the length of images, runs and buffers. Record locks are single bytes at offsets
 * counted down from a fixed base.
 */
#include "engine/storage/data_file.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/storage/byte_order.h"
#include "engine/storage/cipher.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/literal_checks.h"
#include "engine/storage/locale_ids.h"
#include "engine/storage/lock_retry.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/os_errors.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/date_time.h"

namespace quarne {

namespace {

// One retry setting for every TDataFile in the program, so the two functions below that change it
// affect all open tables at once.
TLockRetry TableByteRetry;

// Divided by the record size to give the length of a read-ahead run: records of 100 bytes are read
// 81 at a time, and records longer than 4096 bytes one at a time.
constexpr int64_t ReadAheadBytes = 8192;
constexpr int64_t TransferBlock = 4096;
constexpr int64_t ImageBlock = 64;
// Table and record locks are taken at the top of the 32-bit offset range. The table has byte
// 0xFFFFFFFF, and record r has 0xFFFFFFFE - r, so record 1 locks 0xFFFFFFFD.
constexpr int64_t TableByteOffset = 0xFFFFFFFF;
constexpr int64_t RecordLockBase = 0xFFFFFFFE;
// Records added to the cache's capacity when nothing can be evicted, written back or parked;
// TrimCache takes the growth back later.
constexpr int32_t CacheGrowth = 64;
constexpr int RecentlyUsedTried = 4;
constexpr int32_t InitialMapRoom = 1024;

// Writes text into a stored text, its characters scrambled with the header key when asked.
template <size_t N>
void StoreHeaderText(TShortText<N>& stored, std::string_view text, bool scramble) {
    stored.Assign(text);
    // Only the characters are scrambled, and the stored length stays readable: LoadHeaderText
    // needs it to know how many characters to turn back.
    if (scramble) ScrambleWithHeaderKey(stored.Chars, stored.Length);
}

// Unscrambles a copy, so the held header keeps the scrambled form that the next header write puts
// in the file.
template <size_t N>
std::string LoadHeaderText(const TShortText<N>& stored, bool unscramble) {
    std::string text = stored.Str();
    if (unscramble && !text.empty())
        UnscrambleWithHeaderKey(text.data(), static_cast<uint32_t>(text.size()));
    return text;
}

}  // namespace

void SetDataFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds) {
    TableByteRetry.Set(tries, waitMilliseconds);
}

void ResetDataFileLockRetry() {
    TableByteRetry.Reset();
}

// TDataHeader.

void TDataHeader::Load(const uint8_t* bytes) {
    // Each field is read from its own offset in little-endian order, so neither struct padding nor
    // the machine's byte order reaches the file format. A field added here must be added to Store
    // too, or the next header write would not carry it.
    ChangeCount = LoadI32LE(bytes + DataHeader::ChangeCount);
    BlobBlockSize = LoadU32LE(bytes + DataHeader::BlobBlockSize);
    Version = bytes[DataHeader::Version];
    FreeHead = LoadI32LE(bytes + DataHeader::FreeHead);
    NextRecordNo = LoadI32LE(bytes + DataHeader::NextRecordNo);
    LastAutoInc = LoadI32LE(bytes + DataHeader::LastAutoInc);
    RecordSize = LoadU16LE(bytes + DataHeader::RecordSize);
    FieldCount = LoadU16LE(bytes + DataHeader::FieldCount);
    BlobFieldCount = LoadU16LE(bytes + DataHeader::BlobFieldCount);
    ChangeTime = LoadDoubleLE(bytes + DataHeader::ChangeTime);
    Description.Load(bytes + DataHeader::Description);
    Encrypted = bytes[DataHeader::Encrypted];
    Password.Load(bytes + DataHeader::Password);
    LanguageId = LoadI16LE(bytes + DataHeader::LanguageId);
    SortId = LoadI16LE(bytes + DataHeader::SortId);
    UserMajorVersion = LoadI16LE(bytes + DataHeader::UserMajorVersion);
    UserMinorVersion = LoadI16LE(bytes + DataHeader::UserMinorVersion);
    Dirty = bytes[DataHeader::Dirty];
    LastBlobId = LoadI32LE(bytes + DataHeader::LastBlobId);
    EngineVersion = LoadI64LE(bytes + DataHeader::EngineVersion);
    WriteBackUnderWay = bytes[DataHeader::WriteBackUnderWay];
}

void TDataHeader::Store(uint8_t* bytes) const {
    StoreI32LE(bytes + DataHeader::ChangeCount, ChangeCount);
    StoreU32LE(bytes + DataHeader::BlobBlockSize, BlobBlockSize);
    bytes[DataHeader::Version] = Version;
    StoreI32LE(bytes + DataHeader::FreeHead, FreeHead);
    StoreI32LE(bytes + DataHeader::NextRecordNo, NextRecordNo);
    StoreI32LE(bytes + DataHeader::LastAutoInc, LastAutoInc);
    StoreU16LE(bytes + DataHeader::RecordSize, RecordSize);
    StoreU16LE(bytes + DataHeader::FieldCount, FieldCount);
    StoreU16LE(bytes + DataHeader::BlobFieldCount, BlobFieldCount);
    StoreDoubleLE(bytes + DataHeader::ChangeTime, ChangeTime);
    Description.Store(bytes + DataHeader::Description);
    bytes[DataHeader::Encrypted] = Encrypted;
    Password.Store(bytes + DataHeader::Password);
    StoreI16LE(bytes + DataHeader::LanguageId, LanguageId);
    StoreI16LE(bytes + DataHeader::SortId, SortId);
    StoreI16LE(bytes + DataHeader::UserMajorVersion, UserMajorVersion);
    StoreI16LE(bytes + DataHeader::UserMinorVersion, UserMinorVersion);
    bytes[DataHeader::Dirty] = Dirty;
    StoreI32LE(bytes + DataHeader::LastBlobId, LastBlobId);
    StoreI64LE(bytes + DataHeader::EngineVersion, EngineVersion);
    bytes[DataHeader::WriteBackUnderWay] = WriteBackUnderWay;
    // The caller's buffer may be uninitialised, as WriteHeader's is: without this, two stray bytes
    // from the stack would end up in the file.
    std::memset(bytes + DataHeader::WriteBackUnderWay + 1, 0, 2);
}

// TRecord.

namespace {

// Never below the fixed part, so status, link and id are always there to read.
int64_t ImageRoom(uint16_t size) {
    const int64_t needed = std::max<int64_t>(size, RecordImage::Data);
    // Rounds up to whole blocks: a record of 130 bytes gets (130 + 63) / 64 * 64 = 192 bytes, and
    // one of 128 stays at 128.
    return (needed + ImageBlock - 1) / ImageBlock * ImageBlock;
}

}  // namespace

// The extra bytes behind the object hold its first image, so a record whose size stays within that
// room costs one allocation instead of two.
void* TRecord::operator new(size_t size, int64_t inlineCapacity) {
    void* p = std::malloc(size + static_cast<size_t>(inlineCapacity));
    if (p == nullptr) RaiseErrorWithContext(QUARNE_OSENOMEM);
    return p;
}

// The same room goes to operator new and to the constructor: the image capacity the record
// believes in has to be what was allocated behind it.
TRecord* TRecord::Make(TDataFile& owner) {
    const int64_t room = ImageRoom(owner.GetRecordSize());
    return new (room) TRecord(owner, room);
}

TRecord::TRecord(TDataFile& owner, int64_t inlineCapacity)
    : Owner(&owner),
      InlineImage(true),
      Image(reinterpret_cast<uint8_t*>(this + 1)),
      ImageCapacity(inlineCapacity) {
    // The whole capacity is zeroed and not just the record's size, so a later SetSize within this
    // room uncovers zeros instead of chance bytes.
    std::memset(Image, 0, static_cast<size_t>(ImageCapacity));
    SetSize(owner.GetRecordSize());
    // The link has two uses. In an active record it holds the record's own number; in a deleted
    // one it holds the next slot of the free chain.
    StoreI32LE(Image + RecordImage::Link, RecordNumber);
}

TRecord::~TRecord() {
    // An inline image is part of the object's own allocation and goes with it; only a separate
    // buffer is freed on its own.
    if (!InlineImage) std::free(Image);
    std::free(SortKey);
}

// The room grows and never shrinks. Going from 100 to 120 bytes stays within 128 and only sets
// Size, while 130 needs 192 and takes a new buffer. Pointers into the image do not survive a
// growth.
void TRecord::SetSize(uint16_t size) {
    const int64_t needed = ImageRoom(size);
    if (needed > ImageCapacity) {
        if (InlineImage) {
            // Out of the object's own room: a buffer of its own, the bytes kept.
            uint8_t* inlineImage = Image;
            uint8_t* grown = nullptr;
            int64_t capacity = 0;
            ResizeBlockBuffer(needed, ImageBlock, grown, capacity);
            // ImageCapacity still tells the inline room here, which is all there is to copy. The
            // members change only after the new buffer exists, so a failed allocation leaves the
            // record with its old image.
            std::memcpy(grown, inlineImage, static_cast<size_t>(ImageCapacity));
            Image = grown;
            ImageCapacity = capacity;
            InlineImage = false;
        } else {
            ResizeBlockBuffer(needed, ImageBlock, Image, ImageCapacity);
        }
    }
    Size = size;
}

// The number is taken before the image is wiped: NextAutoInc can raise an error, and the record is
// then left as it was. The record ends up clean, so a caller that needs the empty image written
// marks it dirty afterwards, as AppendRecord does.
void TRecord::Clear(bool takeAutoInc) {
    const int32_t id = takeAutoInc ? Owner->NextAutoInc() : 0;
    std::memset(Image, 0, static_cast<size_t>(ImageCapacity));
    StoreI32LE(Image + RecordImage::Id, id);
    StoreI32LE(Image + RecordImage::Link, RecordNumber);
    SetDirty(false);
}

void TRecord::LoadFromBuffer(uint8_t* bytes) {
    // Unscrambles in the caller's buffer, so the same bytes cannot be loaded a second time.
    // CacheFromCopiedRun makes a copy first for this reason.
    if (Owner->IsEncrypted()) UnscrambleWithDataKey(bytes, Size);
    std::memcpy(Image, bytes, Size);
    // The link of an active record is set from RecordNumber, which therefore has to be right
    // before the load. A deleted record keeps the link it was read with, or the free chain would
    // break.
    if (Image[RecordImage::Status] == RecordActive)
        StoreI32LE(Image + RecordImage::Link, RecordNumber);
    SetDirty(false);
}

// Scrambles the copy and leaves the image plain. The record counts as clean from here on although
// nothing has been written yet; WriteDirtyRecords marks it dirty again when its write fails.
void TRecord::StoreToBuffer(uint8_t* destination) {
    std::memcpy(destination, Image, Size);
    if (Owner->IsEncrypted()) ScrambleWithDataKey(destination, Size);
    SetDirty(false);
}

// Clean and dirty records are kept in separate lists, so a listed record has to change lists
// together with its flag. Setting Dirty directly is right only while the record is in no list.
void TRecord::SetDirty(bool dirty) {
    if (Dirty == dirty) return;
    Dirty = dirty;
    if (CacheList != TCacheList::None) Owner->Relist(this);
}

void TRecord::SetStatus(uint8_t status) {
    Image[RecordImage::Status] = status;
    SetDirty(true);
}

// An active record's link is its own number and no part of the free chain, so it is reported as 0,
// the end of the chain.
int32_t TRecord::GetFreeLink() const {
    if (Image[RecordImage::Status] == RecordActive) return 0;
    return LoadI32LE(Image + RecordImage::Link);
}

void TRecord::SetFreeLink(int32_t link) {
    StoreI32LE(Image + RecordImage::Link, link);
    SetDirty(true);
}

int32_t TRecord::GetAutoInc() const {
    return LoadI32LE(Image + RecordImage::Id);
}

void TRecord::SetAutoInc(int32_t value) {
    StoreI32LE(Image + RecordImage::Id, value);
    SetDirty(true);
}

// A deleted record's link is left alone, since it points to the next free slot and not to the
// record itself.
void TRecord::SetRecordNumber(int32_t number) {
    RecordNumber = number;
    if (Image[RecordImage::Status] == RecordActive) StoreI32LE(Image + RecordImage::Link, number);
}

bool TRecord::SameImage(const uint8_t* buffer) const {
    return std::memcmp(Image, buffer, Size) == 0;
}

void TRecord::SetFieldData(const uint8_t* buffer) {
    // The buffer is laid out as a whole record image, but its status, link and id are passed over:
    // the record keeps its own. The test keeps the length from falling below zero for a record
    // with no fields.
    if (Size > RecordImage::Data)
        std::memcpy(Image + RecordImage::Data, buffer + RecordImage::Data,
                    Size - RecordImage::Data);
    SetDirty(true);
}

void TRecord::Assign(const TRecord& source) {
    if (&source == this) return;
    // Only a record in no list takes another owner: a listed one stays in its owner's lists.
    if (CacheList == TCacheList::None) Owner = source.Owner;
    // Goes through SetDirty and not a plain assignment, because the target may be in a list that
    // has to follow the flag.
    SetDirty(source.Dirty);
    RecordNumber = source.RecordNumber;
    // The shorter size bounds the copy, so neither image is overrun. The target keeps its own
    // Size, and any bytes beyond the source's are left as they were.
    std::memcpy(Image, source.Image, std::min(Size, source.Size));
}

void TRecord::SetSortKeySize(uint16_t size) {
    // At least one byte is asked for, so even a key of size 0 gets a buffer. A smaller key reuses
    // the room already there.
    if (size > SortKeyCapacity || SortKey == nullptr)
        ResizeBlockBuffer(std::max<int64_t>(size, 1), ImageBlock, SortKey, SortKeyCapacity);
    SortKeySize = size;
}

// TRecordStack.

TRecordStack::~TRecordStack() {
    for (int i = 0; i < Count; ++i)
        delete Items[i];
}

TRecord* TRecordStack::Pop() {
    // An empty pool is no error: a new record is made. A pooled one may date from another record
    // size, so its size is set before it is cleared, and clearing takes no automatic number.
    if (Count == 0) return TRecord::Make(Owner);
    TRecord* record = Items[--Count];
    record->SetSize(Owner.GetRecordSize());
    record->Clear(false);
    record->ClearUses();
    return record;
}

// Takes the record over and nulls the caller's pointer. The links are just cut and the neighbours
// are not mended, so the record must be unlinked first, unless the lists are cleared as a whole as
// in ClearCache.
void TRecordStack::Push(TRecord*& record) {
    if (record == nullptr) return;
    record->Older = record->Newer = nullptr;
    record->CacheList = TCacheList::None;
    record->Detached = false;
    // The pool holds no more than Capacity objects; beyond that the record is freed.
    if (Count >= Capacity)
        delete record;
    else
        Items[Count++] = record;
    record = nullptr;
}

// TDataFile.

namespace {

// The run being read ahead, for the length of its read and merge: write-back leaves the
// run's records alone, since the merge is about to decide about them from the bytes read.
class TReadAheadWindow {
public:
    TReadAheadWindow(int64_t& offset, int64_t& length, int64_t runOffset, int64_t runLength)
        : Offset(offset), Length(length) {
        Offset = runOffset;
        Length = runLength;
    }
    // A length of 0 is what InRunBeingRead takes as "no run". Resetting it here also covers a read
    // or merge that raises an error; otherwise write-back would go on passing over those records.
    ~TReadAheadWindow() {
        Offset = 0;
        Length = 0;
    }
    TReadAheadWindow(const TReadAheadWindow&) = delete;
    TReadAheadWindow& operator=(const TReadAheadWindow&) = delete;

private:
    int64_t& Offset;
    int64_t& Length;
};

}  // namespace

TDataFile::TDataFile(TTableContext& table) : Table(table), Pool(*this) {}

TDataFile::~TDataFile() {
    try {
        Close();
    } catch (...) {
        // Closing in a destructor never throws.
    }
    // These were in use when the cache was cleared and have not been released since. No cache or
    // pool owns them, so they are freed here, and any pointer still held to them ends with the
    // file.
    for (TRecord* record : DetachedRecords)
        delete record;
    DetachedRecords.clear();
    std::free(ReadBuffer);
    std::free(WriteBuffer);
}

// Header.

void TDataFile::WriteAt(int64_t offset, const void* buffer, int64_t count) {
    // Whatever the write changes, the copied runs no longer stand for the file.
    CopiedRuns.Drop();
    // The guard is held over the seek and the write together, because the write goes to wherever
    // the last seek left the file.
    TFileAccessGuard guard(*this);
    Seek(0, offset);
    Write(buffer, count);
}

void TDataFile::ReadHeaderBytes(uint8_t* bytes) {
    if (ReadAt(0, bytes, DataHeaderSize, true) < DataHeaderSize)
        Table.RaiseError(QUARNE_HEADERCORRUPT);
}

void TDataFile::AcceptHeader(const uint8_t* bytes, bool keepDirtyByte) {
    // Loaded into a local first, so a header that is refused below leaves the held one untouched.
    TDataHeader header;
    header.Load(bytes);
    // While the file is open its layout cannot change under it (restructuring needs the table
    // alone): a header that says otherwise is damaged, and taking it would mis-size records.
    if (Established &&
        (header.RecordSize != Header.RecordSize || header.FieldCount != Header.FieldCount ||
         header.BlobFieldCount != Header.BlobFieldCount ||
         (header.Encrypted != 0) != (Header.Encrypted != 0)))
        Table.RaiseError(QUARNE_HEADERCORRUPT);
    Header = header;
    // The byte doubles as the flag that the held header needs writing. WriteHeader stores it
    // before clearing it, so the file often has a 1 there, which would make a freshly read header
    // look changed.
    if (!keepDirtyByte) Header.Dirty = 0;
    // A mark this program wrote is now in the held header, and stays until a recovery.
    MarkOnDisk = false;
}

void TDataFile::ReadHeader() {
    uint8_t bytes[DataHeaderSize];
    ReadHeaderBytes(bytes);
    AcceptHeader(bytes, false);
}

bool TDataFile::HeaderChanged() {
    // The counter alone answers "unchanged", the common case, without reading the header.
    uint32_t counter = 0;
    if (PeekHeadWord(counter) && static_cast<int32_t>(counter) == Header.ChangeCount) return false;
    uint8_t bytes[DataHeaderSize];
    ReadHeaderBytes(bytes);
    // Reached when the quick look failed or saw another count, and the full header decides. Only
    // equality matters, as the counter may wrap.
    if (LoadI32LE(bytes + DataHeader::ChangeCount) == Header.ChangeCount) return false;
    // Every held value is replaced, changes not yet written included. The cached records are not
    // touched, so the caller has to act on the true result.
    AcceptHeader(bytes, true);
    return true;
}

bool TDataFile::WriteHeader(bool force) {
    // A mark on disk calls for a header write even if nothing else changed. The held
    // WriteBackUnderWay is still 0 then, so storing the header is what clears the mark; this write
    // therefore belongs after the records'.
    if (!force && Header.Dirty == 0 && !MarkOnDisk) return false;
    // The new values are prepared in a copy: if the write fails, the held header keeps its old
    // count and its dirty flag, and can be written again.
    TDataHeader header = Header;
    // Counted as unsigned because signed overflow is undefined: after 2147483647 the counter goes
    // on at -2147483648.
    header.ChangeCount = static_cast<int32_t>(static_cast<uint32_t>(header.ChangeCount) + 1u);
    header.EngineVersion = DataFileEngineVersion;
    header.ChangeTime = platform::Now() - DataHeaderTimeBias;
    uint8_t bytes[DataHeaderSize];
    header.Store(bytes);
    WriteAt(0, bytes, DataHeaderSize);
    Table.MarkWritten();
    Header = header;
    Header.Dirty = 0;
    MarkOnDisk = false;
    return true;
}

void TDataFile::MarkWriteBack() {
    // One mark serves for the whole write-back: once it is on disk or known from the header,
    // further calls cost nothing.
    if (MarkOnDisk || Header.WriteBackUnderWay != 0) return;
    // Left by another program that ended in its write-back without this one seeing a header
    // change: kept, so that this program's header writes do not clear it before a recovery.
    uint8_t found = 0;
    if (ReadAt(DataHeader::WriteBackUnderWay, &found, 1, true) == 1 && found != 0) {
        Header.WriteBackUnderWay = found;
        return;
    }
    const uint8_t mark = 1;
    // Only this byte is written and the change counter stays as it is, so other programs do not
    // take the mark for a changed table.
    WriteAt(DataHeader::WriteBackUnderWay, &mark, 1);
    MarkOnDisk = true;
}

// Makes the table count as changed without writing. WriteHeader adds one more when it stores the
// header, so a count of 10 becomes 11 here and 12 in the file.
void TDataFile::TouchHeader() {
    Header.ChangeCount = static_cast<int32_t>(static_cast<uint32_t>(Header.ChangeCount) + 1u);
    Header.Dirty = 1;
    Table.MarkWritten();
}

void TDataFile::GetDataHeader(uint8_t* destination) const {
    Header.Store(destination);
}

// Only the held header advances, and the number reaches the file with the next header write. A
// number handed out is not given back if its record is never stored. At the highest 32-bit value
// the call raises an error instead of wrapping to a negative number.
int32_t TDataFile::NextAutoInc() {
    if (Header.LastAutoInc == INT32_MAX) Table.RaiseError(QUARNE_TABLEFULL);
    ++Header.LastAutoInc;
    Header.Dirty = 1;
    return Header.LastAutoInc;
}

int32_t TDataFile::NextBlobId() {
    if (Header.LastBlobId == INT32_MAX) Table.RaiseError(QUARNE_TABLEFULL);
    ++Header.LastBlobId;
    Header.Dirty = 1;
    return Header.LastBlobId;
}

// Setting the value already held leaves the header clean, which spares a header write and a new
// change count. The three setters below work the same way.
void TDataFile::SetLastAutoInc(int32_t value) {
    if (Header.LastAutoInc == value) return;
    Header.LastAutoInc = value;
    Header.Dirty = 1;
}

void TDataFile::SetLastBlobId(int32_t value) {
    if (Header.LastBlobId == value) return;
    Header.LastBlobId = value;
    Header.Dirty = 1;
}

void TDataFile::SetFreeHead(int32_t recordNo) {
    if (Header.FreeHead == recordNo) return;
    Header.FreeHead = recordNo;
    Header.Dirty = 1;
}

void TDataFile::SetNextRecordNo(int32_t recordNo) {
    if (Header.NextRecordNo == recordNo) return;
    Header.NextRecordNo = recordNo;
    Header.Dirty = 1;
}

std::string TDataFile::GetDescription() const {
    return LoadHeaderText(Header.Description, IsEncrypted());
}

std::string TDataFile::GetPassword() const {
    if (!IsEncrypted()) return {};
    return LoadHeaderText(Header.Password, true);
}

void TDataFile::SetTableInfo(const std::string& password, const std::string& description,
                             int16_t userMajorVersion, int16_t userMinorVersion,
                             int32_t lastAutoInc) {
    const bool encrypted = IsEncrypted();
    // A password is stored only for an encrypted table; otherwise the field is emptied whatever
    // the caller passes, which agrees with what GetPassword returns.
    StoreHeaderText(Header.Password, encrypted ? std::string_view(password) : std::string_view(),
                    encrypted);
    StoreHeaderText(Header.Description, description, encrypted);
    Header.UserMajorVersion = userMajorVersion;
    Header.UserMinorVersion = userMinorVersion;
    Header.LastAutoInc = lastAutoInc;
    Header.Dirty = 1;
}

// Descriptors.

void TDataFile::ReadFieldDescriptors() {
    const int n = Header.FieldCount;
    // Checked before the count is used for an allocation, since it comes straight from the file.
    if (n > MaxFieldCount) Table.RaiseError(QUARNE_HEADERCORRUPT);
    if (static_cast<int>(Descriptors.size()) != n) Descriptors.assign(n, TFieldDescriptor{});
    const int64_t length = static_cast<int64_t>(n) * FieldDescriptorSize;
    if (length > 0) {
        // The read buffer is shared with record reading and may move when it grows, so no pointer
        // into it may be kept across another read.
        ResizeBlockBuffer(length, TransferBlock, ReadBuffer, ReadBufferCapacity);
        if (ReadAt(DataHeaderSize, ReadBuffer, length, true) < length)
            Table.RaiseError(QUARNE_HEADERCORRUPT);
        // The descriptors are scrambled as one stretch and not one by one, so they have to be
        // unscrambled over the same whole length that WriteFieldDescriptors used.
        if (IsEncrypted()) UnscrambleWithDataKey(ReadBuffer, static_cast<uint32_t>(length));
        for (int i = 0; i < n; ++i)
            Descriptors[i].Load(ReadBuffer + static_cast<int64_t>(i) * FieldDescriptorSize);
    }
    DescriptorsDirty = false;
}

bool TDataFile::WriteFieldDescriptors() {
    if (!DescriptorsDirty) return false;
    const int64_t length = static_cast<int64_t>(Descriptors.size()) * FieldDescriptorSize;
    if (length > 0) {
        ResizeBlockBuffer(length, TransferBlock, WriteBuffer, WriteBufferCapacity);
        for (size_t i = 0; i < Descriptors.size(); ++i)
            Descriptors[i].Store(WriteBuffer + static_cast<int64_t>(i) * FieldDescriptorSize);
        if (IsEncrypted()) ScrambleWithDataKey(WriteBuffer, static_cast<uint32_t>(length));
        Table.BeforeItemsWrite(false);
        WriteAt(DataHeaderSize, WriteBuffer, length);
        if (Table.GetSettings().ForceBufferFlush) Flush();
        Table.MarkWritten();
    }
    // Cleared only once the write has succeeded; after an error the descriptors are still due.
    DescriptorsDirty = false;
    return true;
}

// Positions count from 1, and one out of range gives null. The pointer leads into the descriptor
// list, so it is no longer valid once the table is closed or its descriptors are assigned anew.
const TFieldDescriptor* TDataFile::GetFieldDescriptor(int position) const {
    if (position < 1 || position > static_cast<int>(Descriptors.size())) return nullptr;
    return &Descriptors[position - 1];
}

const TFieldDescriptor* TDataFile::FindFieldByNumber(int number) const {
    for (const TFieldDescriptor& field : Descriptors)
        if (field.FieldNumber == number) return &field;
    return nullptr;
}

bool TDataFile::GetFieldDescriptorByNumber(int number, TFieldDescriptor& result) const {
    for (size_t i = 0; i < Descriptors.size(); ++i) {
        if (Descriptors[i].FieldNumber != number) continue;
        result = Descriptors[i];
        // The position is taken from the place in the list, counted from 1, and not from what the
        // descriptor itself carries.
        result.Position = static_cast<uint16_t>(i + 1);
        return true;
    }
    return false;
}

bool TDataFile::GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& result) const {
    const int position = FindFieldPosition(name);
    if (position == 0) return false;
    result = Descriptors[position - 1];
    result.Position = static_cast<uint16_t>(position);
    return true;
}

// Returns a position counted from 1, which leaves 0 free to mean "no such field".
int TDataFile::FindFieldPosition(std::string_view name) const {
    for (size_t i = 0; i < Descriptors.size(); ++i)
        if (SameFieldName(Descriptors[i].Name.View(), name)) return static_cast<int>(i + 1);
    return 0;
}

// Takes over the names, texts and checks only. Type, sizes, scale and offset stay as held, because
// the records already stored are laid out by them. A position out of range is ignored.
void TDataFile::UpdateFieldDescriptor(int position, const TFieldDescriptor& descriptor) {
    if (position < 1 || position > static_cast<int>(Descriptors.size())) return;
    TFieldDescriptor& held = Descriptors[position - 1];
    held.FieldNumber = descriptor.FieldNumber;
    held.Name.Assign(descriptor.Name.View());
    held.SubType = descriptor.SubType;
    held.Description.Assign(descriptor.Description.View());
    held.Required = descriptor.Required;
    held.MinValue.Assign(descriptor.MinValue.View());
    held.MaxValue.Assign(descriptor.MaxValue.View());
    held.DefaultValue.Assign(descriptor.DefaultValue.View());
    DescriptorsDirty = true;
}

// The record cache.

TRecord* TDataFile::FindCachedObject(int32_t recordNo) {
    // The records used last are the likeliest: the current record and its neighbours.
    if (TRecord* recent = Lists.FindRecent(recordNo, RecentlyUsedTried,
                                           [](const TRecord* r) { return r->RecordNumber; }))
        return recent;
    return Cached.Find(recordNo);
}

// A parked record is brought back as a cached object, so this lookup can evict, write or park
// other records on its way. FindCachedRecord has no such effects.
TRecord* TDataFile::FindInCache(int32_t recordNo) {
    if (TRecord* held = FindCachedObject(recordNo)) return held;
    return Parked.Empty() ? nullptr : Unpark(recordNo);
}

TRecord* TDataFile::Unpark(int32_t recordNo) {
    if (Parked.Find(recordNo) == nullptr) return nullptr;
    // Making room may park others: the image is looked for again afterwards.
    TRecord* record = ObtainRecordObject();
    const uint8_t* image = Parked.Find(recordNo);
    if (image == nullptr) {
        Pool.Push(record);
        Table.RaiseError(QUARNE_FILECORRUPT);
    }
    // The object may come from an eviction or the pool with another size, so its room is made
    // certain before the image is copied in.
    record->SetSize(Header.RecordSize);
    std::memcpy(record->Image, image, Header.RecordSize);
    // The parked image has not been written yet, so the record comes back dirty. The flag can be
    // set directly because the record is in no list at this point.
    record->Dirty = true;
    // Into the cache before it leaves the parked images: a failure keeps it there.
    AddToCache(record, recordNo);
    Parked.Remove(recordNo);
    return record;
}

// Outside a transaction dirty records can be written to the file instead, so nothing is parked.
// The returned object is out of the cache and free for reuse; null means that no record could be
// parked.
TRecord* TDataFile::ParkOldestDirty() {
    if (!Table.HoldsTransactionLock() || Temporary) return nullptr;
    for (TRecord* record = Lists.Dirty().Back; record != nullptr; record = record->Newer) {
        // A record in use cannot go, since its holder has a pointer to it. The parked images all
        // have the header's record size, so an object of another size does not fit among them.
        if (record->Uses > 0 || record->Size != Header.RecordSize) continue;
        // The records of a run being read are merged as the write-back leaves them.
        if (InRunBeingRead(record->RecordNumber)) continue;
        // Parked before it leaves the cache, so that a failure here does not lose the change. The
        // image is kept plain, and WriteDirtyRecords scrambles it when it is written.
        Parked.Park(record->RecordNumber, record->Image);
        RemoveFromCache(record);
        record->Dirty = false;
        record->Run = 0;
        return record;
    }
    return nullptr;
}

bool TDataFile::InRunBeingRead(int32_t recordNo) const {
    if (ReadAheadLength == 0) return false;
    const int64_t offset = GetRecordOffset(recordNo);
    return offset >= ReadAheadOffset && offset < ReadAheadOffset + ReadAheadLength;
}

// Only looks: the record does not move in the lists, gains no use and is not brought back from the
// parked images.
const TRecord* TDataFile::FindCachedRecord(int32_t recordNo) const {
    return Cached.Find(recordNo);
}

// Goes from the record unused the longest towards the newest. Null means that each clean record is
// in use or that there are none.
TRecord* TDataFile::FindEvictable() {
    // Only records in use are passed over, and a cursor holds few.
    for (TRecord* record = Lists.Clean().Back; record != nullptr; record = record->Newer)
        if (record->Uses == 0) return record;
    return nullptr;
}

void TDataFile::RemoveFromCache(TRecord* record) {
    // The object is passed along with its number, so it is this object that leaves the map and not
    // just whatever has the number.
    if (!Cached.Remove(record->RecordNumber, record)) {
        // A record of the run being merged, evicted for a later one of the same run.
        auto it = std::find(RunRecords.begin(), RunRecords.end(), record);
        if (it == RunRecords.end()) Table.RaiseError(QUARNE_FILECORRUPT);
        RunRecords.erase(it);
    }
    Lists.Unlink(record);
}

// Finds a free object in order of cost: room left in the cache, an unused clean record, one made
// clean by a write-back, one freed by parking, and last a larger cache. The object belongs to the
// caller and may still hold its former contents, so its number and image have to be set.
TRecord* TDataFile::ObtainRecordObject() {
    // A transaction's dirty records beyond the default cache's room are parked even when a
    // larger cache has room for them: as objects they cost more than twice their images, in
    // fresh memory, and the larger cache is for records read again, which parked ones are
    // as well, at the price of a copy.
    if (Lists.DirtyCount() >= static_cast<size_t>(DefaultRoom))
        if (TRecord* parked = ParkOldestDirty()) return parked;
    // The records of a run being merged are not in the map yet but take up room all the same, so
    // they are counted in.
    if (static_cast<int64_t>(Cached.Size() + RunRecords.size()) < Capacity) return Pool.Pop();
    TRecord* record = FindEvictable();
    if (record == nullptr && !Table.HoldsTransactionLock()) {
        // The write-back drops the copied runs and can raise a write error, so even a plain read
        // may do both.
        WriteDirtyRecords();
        record = FindEvictable();
    }
    if (record == nullptr) {
        // A transaction's dirty records stay in memory until its commit: the oldest of them
        // goes to the parked images rather than the cache growing by a record object.
        if (TRecord* parked = ParkOldestDirty()) return parked;
        Capacity += CacheGrowth;
        return Pool.Pop();
    }
    RemoveFromCache(record);
    record->Run = 0;
    return record;
}

// Takes the record over, also on failure: it is then already back in the pool, and the caller must
// neither use it nor push it again.
void TDataFile::AddToCache(TRecord* record, int32_t recordNo) {
    record->RecordNumber = recordNo;
    try {
        Cached.Add(record->RecordNumber, record);
    } catch (...) {
        Pool.Push(record);
        throw;
    }
    Lists.LinkFront(record);
}

TRecord* TDataFile::AppendRecord() {
    const int32_t recordNo = Header.NextRecordNo;
    // The second test is on the end of the new slot, not its start: record 1 of 100 bytes ends 100
    // bytes past the data offset. It is done in 64 bits so that large tables do not overflow.
    if (recordNo > MaxRecordCount ||
        GetDataOffset() + static_cast<int64_t>(recordNo) * Header.RecordSize > MaxDataFileSize)
        Table.RaiseError(QUARNE_TABLEFULL);
    // A record of that number can be cached only after the next record number was lowered;
    // its image is out of date.
    if (TRecord* stale = Cached.Find(recordNo)) {
        if (stale->Uses > 0) Table.RaiseError(QUARNE_FILECORRUPT);
        RemoveFromCache(stale);
        Pool.Push(stale);
    }
    // An older parked image of this number would otherwise be written over the new record later.
    Parked.Remove(recordNo);
    TRecord* record = ObtainRecordObject();
    AddToCache(record, recordNo);
    // Cleared only after AddToCache has set the number, since clearing writes that number into the
    // link.
    record->Clear(false);
    // The new slot is counted in the header: it must reach the file even if its holder
    // never changes it, or the file would end short of the record count.
    record->SetDirty(true);
    // The record is returned in use, so it cannot be evicted before its holder calls
    // ReleaseRecord.
    record->AddUse();
    // The slot is counted last: if getting or caching the record failed, the header still has the
    // old count.
    Header.NextRecordNo = recordNo + 1;
    Header.Dirty = 1;
    return record;
}

void TDataFile::ReadRun(int32_t recordNo, int32_t count, int direction) {
    const bool forward = direction == 1;
    const int64_t size = Header.RecordSize;
    // A backward run ends at the record asked for: record 50 with a count of 10 reads 41 to 50.
    // The file is read upwards either way.
    const int32_t first = forward ? recordNo : recordNo - count + 1;
    const int64_t offset = GetRecordOffset(first);
    const int64_t length = static_cast<int64_t>(count) * size;
    ResizeBlockBuffer(length, TransferBlock, ReadBuffer, ReadBufferCapacity);
    TReadAheadWindow window(ReadAheadOffset, ReadAheadLength, offset, length);

    const int64_t got = ReadAt(offset, ReadBuffer, length, true);
    // Only whole records count; a piece of one at the end of the file is left out.
    const int32_t loaded = static_cast<int32_t>(got / size);
    // With the table to itself or a transaction's lock, and something already written, a short
    // read is let through here. GetRecord still raises an error if the record it wants does not
    // turn up.
    if (loaded < count && !((Exclusive || Table.HoldsTransactionLock()) && Table.HasWritten())) {
        // The data ends inside the run. That is no fault as long as the records missing from
        // the file are all cached (appended here and not written yet).
        for (int32_t k = first + loaded; k < first + count; ++k) {
            if (!IsCachedOrParked(k)) {
                // The read itself did not fail, it just came back short, so an old system error
                // code must not be reported along with this error.
                SetLastOSError(0);
                Raise(QUARNE_READERR);
            }
        }
    }

    // From the far end of the run towards the record asked for, so that it ends up most
    // recently used and the rest follow in the order the cursor will visit them.
    RunRecords.clear();
    auto merge = [&](int32_t k) {
        const int32_t index = k - first;
        if (index >= loaded) return;
        uint8_t* bytes = ReadBuffer + static_cast<int64_t>(index) * size;
        // A parked record is dirty: the file's image is out of date.
        if (Parked.Find(k) != nullptr) return;
        if (TRecord* cached = Cached.Find(k)) {
            // A dirty record is newer than the file, and one in use must not change under its
            // holder. Only an idle clean record is refreshed from the bytes just read.
            if (!cached->Dirty && cached->Uses == 0) cached->LoadFromBuffer(bytes);
            return;
        }
        TRecord* record = ObtainRecordObject();
        // The number goes in before the load, which copies it into the link. The record is linked
        // at once so that a long run can evict its own earlier records, a case RemoveFromCache
        // knows from RunRecords.
        record->RecordNumber = k;
        Lists.LinkFront(record);
        RunRecords.push_back(record);
        record->LoadFromBuffer(bytes);
    };
    try {
        if (forward) {
            // Four records from 10 on are merged as 13, 12, 11, 10, which leaves 10 at the front
            // of the list.
            for (int32_t k = first + count - 1; k >= recordNo; --k)
                merge(k);
        } else {
            for (int32_t k = first; k <= recordNo; ++k)
                merge(k);
        }
    } catch (...) {
        // The run's records are in the lists but not yet in the map, so unlinking them is enough
        // before they go back to the pool.
        for (TRecord* record : RunRecords) {
            Lists.Unlink(record);
            Pool.Push(record);
        }
        RunRecords.clear();
        throw;
    }

    // Room for the whole run is made in one step before the records are entered, so the map need
    // not grow record by record.
    Cached.Reserve(Cached.Size() + RunRecords.size());
    for (TRecord* record : RunRecords)
        Cached.Add(record->RecordNumber, record);
    RunRecords.clear();
}

bool TDataFile::CacheFromCopiedRun(int32_t recordNo) {
    if (CopiedRuns.Find(recordNo) == nullptr) return false;
    TRecord* record = ObtainRecordObject();
    // Looked for again: making room may have written records back, which drops the runs.
    const uint8_t* bytes = CopiedRuns.Find(recordNo);
    if (bytes == nullptr) {
        Pool.Push(record);
        return false;
    }
    // Into the read buffer first: loading unscrambles in place, and the run stays as stored.
    const int64_t size = Header.RecordSize;
    ResizeBlockBuffer(size, TransferBlock, ReadBuffer, ReadBufferCapacity);
    std::memcpy(ReadBuffer, bytes, static_cast<size_t>(size));
    // Added before it is loaded: the load writes RecordNumber into the link of an active record,
    // and AddToCache is what sets it.
    AddToCache(record, recordNo);
    record->LoadFromBuffer(ReadBuffer);
    return true;
}

int32_t TDataFile::RunLength(TRecordCursor* cursor, int32_t recordNo, int direction,
                             bool indexOrder, bool readAhead) {
    int32_t count = 1;
    if (readAhead) {
        // In index order the run covers what CountVisibleAhead reports, since the following slots
        // may not be what the cursor visits next. The clamp below turns a count of 0 into 1, so
        // the record itself is always read.
        count = indexOrder && cursor != nullptr
                    ? cursor->CountVisibleAhead(ReadAheadCount, direction)
                    : ReadAheadCount;
        count = std::clamp(count, 1, ReadAheadCount);
    }
    // Never past the last slot, and a backward run never before record 1.
    return std::min(count, direction == 1 ? Header.NextRecordNo - recordNo : recordNo);
}

// On true the record is in use and must be given back with ReleaseRecord. False comes with a null
// record and means that ReadLockTable answered true, before anything was read. A record in memory
// is returned without asking for that lock.
bool TDataFile::GetRecord(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                          bool readAhead, TRecord*& record) {
    record = nullptr;
    if (recordNo <= 0) Table.RaiseError(QUARNE_FILECORRUPT);
    if (TRecord* cached = FindInCache(recordNo)) {
        Lists.MoveToFront(cached);
        cached->AddUse();
        record = cached;
        return true;
    }
    if (cursor != nullptr && !Table.GetSettings().StrictChangeDetection && cursor->ReadLockTable())
        return false;
    // Only an append takes the next slot; an index entry for it points past the records.
    if (recordNo >= Header.NextRecordNo) Table.RaiseError(QUARNE_FILECORRUPT);

    // A record a copying reader has just read (a statement's rows, then the post that
    // changes one of them) is taken from that run, not read again.
    if (!CacheFromCopiedRun(recordNo))
        ReadRun(recordNo, RunLength(cursor, recordNo, direction, indexOrder, readAhead), direction);

    // Looked up afresh, since the run may have been shorter than asked for or may have found the
    // record cached already.
    TRecord* loaded = FindInCache(recordNo);
    if (loaded == nullptr) Table.RaiseError(QUARNE_FILECORRUPT);
    Lists.MoveToFront(loaded);
    loaded->AddUse();
    record = loaded;
    return true;
}

// Leaves the run in CopiedRuns exactly as stored, still scrambled in an encrypted table, and
// points bytes into it. The pointer holds until the runs are dropped or prepared again.
bool TDataFile::ReadRunImage(TRecordCursor* cursor, int32_t recordNo, int direction,
                             bool indexOrder, bool readAhead, const uint8_t*& bytes) {
    if (cursor != nullptr && !Table.GetSettings().StrictChangeDetection && cursor->ReadLockTable())
        return false;
    if (recordNo >= Header.NextRecordNo) Table.RaiseError(QUARNE_FILECORRUPT);
    const uint16_t size = Header.RecordSize;
    const int32_t count = RunLength(cursor, recordNo, direction, indexOrder, readAhead);
    // A count of 1 in index order means the next records are not neighbours in the file. They are
    // then read one by one from where they lie, and if that gives nothing the single record is
    // read below.
    if (count == 1 && indexOrder && readAhead && cursor != nullptr && ReadAheadCount > 1 &&
        GatherRun(*cursor, recordNo, direction, bytes))
        return true;
    const int32_t first = direction == 1 ? recordNo : recordNo - count + 1;
    const int64_t length = static_cast<int64_t>(count) * size;
    const int64_t got = ReadAt(GetRecordOffset(first), CopiedRuns.Prepare(length), length, true);
    // A partly read last record is not held, so the lookup below cannot return a torn one.
    CopiedRuns.Hold(first, static_cast<int32_t>(got / size), size);
    bytes = CopiedRuns.Find(recordNo);
    if (bytes == nullptr) {
        // Past the end of the file and not cached: what a run read that far finds missing.
        if ((Exclusive || Table.HoldsTransactionLock()) && Table.HasWritten())
            Table.RaiseError(QUARNE_FILECORRUPT);
        SetLastOSError(0);
        Raise(QUARNE_READERR);
    }
    return true;
}

// Reads the records the index visits next, wherever they lie, and packs them side by side: numbers
// 7, 52 and 30 fill places 0, 1 and 2. False is no error and leaves the caller to read the
// ordinary way.
bool TDataFile::GatherRun(TRecordCursor& cursor, int32_t recordNo, int direction,
                          const uint8_t*& bytes) {
    int32_t* numbers = CopiedRuns.NumbersRoom(ReadAheadCount);
    const int32_t count = std::min(cursor.RecordsAhead(recordNo, ReadAheadCount, direction, numbers),
                                   ReadAheadCount);
    // A lone record gains nothing from gathering, and a list that does not start with the record
    // asked for cannot serve this call.
    if (count < 2 || numbers[0] != recordNo) return false;
    const uint16_t size = Header.RecordSize;
    uint8_t* room = CopiedRuns.Prepare(static_cast<int64_t>(count) * size);
    int32_t held = 0;
    for (int32_t i = 0; i < count; ++i) {
        // An entry that points past the records is the index's damage, met when it is read.
        const int32_t number = numbers[i];
        // Stops at the first doubtful entry but keeps what was read before it, as the short read
        // below does.
        if (number <= 0 || number >= Header.NextRecordNo) break;
        if (ReadAt(GetRecordOffset(number), room + static_cast<int64_t>(held) * size, size, true) !=
            size)
            break;
        numbers[held++] = number;
    }
    CopiedRuns.HoldGathered(numbers, held, size);
    // Null when even the first record could not be read, and the caller then tries again and
    // reports the error.
    bytes = CopiedRuns.Find(recordNo);
    return bytes != nullptr;
}

bool TDataFile::CopyImage(TRecordCursor* cursor, int32_t recordNo, int direction,
                          bool indexOrder, bool readAhead, uint8_t* image) {
    if (recordNo <= 0) Table.RaiseError(QUARNE_FILECORRUPT);
    const uint16_t size = Header.RecordSize;
    const auto copyCached = [&](TRecord* record) {
        std::memcpy(image, record->Image, std::min(size, record->Size));
    };
    // Cached and parked records come before the copied runs and the file, because they may hold
    // changes that the file does not have yet.
    if (TRecord* cached = FindCachedObject(recordNo)) {
        Lists.MoveToFront(cached);
        copyCached(cached);
        return true;
    }
    if (const uint8_t* parked = Parked.Find(recordNo)) {
        // Parked images are plain already and are copied without unscrambling.
        std::memcpy(image, parked, size);
        return true;
    }
    const uint8_t* bytes = CopiedRuns.Find(recordNo);
    if (bytes == nullptr && !readAhead) {
        // A single record (a lookup) is cached as GetRecord caches it, for the next look.
        TRecord* record = nullptr;
        if (!GetRecord(cursor, recordNo, direction, indexOrder, readAhead, record)) return false;
        copyCached(record);
        ReleaseRecord(record);
        return true;
    }
    if (bytes == nullptr && !ReadRunImage(cursor, recordNo, direction, indexOrder, readAhead, bytes))
        return false;
    // Copied first and unscrambled in the copy, so the run stays as stored for its next reader.
    std::memcpy(image, bytes, size);
    if (IsEncrypted()) UnscrambleWithDataKey(image, size);
    // Repairs the link as LoadFromBuffer does, so that a copy and a cached record have the same
    // bytes.
    if (image[RecordImage::Status] == RecordActive) StoreI32LE(image + RecordImage::Link, recordNo);
    return true;
}

bool TDataFile::CopyRecord(TRecordCursor* cursor, int32_t recordNo, int direction,
                           bool indexOrder, bool readAhead, TRecord& target, uint16_t& stored) {
    // The direct way below writes the image, owner and dirty flag without going through the lists,
    // so the target must have room for a whole record and be in no list. Otherwise the record goes
    // through the cache.
    if (target.Size < Header.RecordSize || target.CacheList != TCacheList::None) {
        TRecord* record = nullptr;
        if (!GetRecord(cursor, recordNo, direction, indexOrder, readAhead, record)) return false;
        target.Assign(*record);
        // The record's full size is reported even when a smaller target received only part of it,
        // so the caller can tell that it was cut.
        stored = record->Size;
        ReleaseRecord(record);
        return true;
    }
    if (!CopyImage(cursor, recordNo, direction, indexOrder, readAhead, target.Image)) return false;
    target.Owner = this;
    target.RecordNumber = recordNo;
    target.Dirty = false;
    stored = Header.RecordSize;
    return true;
}

void TDataFile::ReleaseRecord(TRecord* record) {
    if (record == nullptr) return;
    record->ReleaseUse();
    // A detached record was in use when the cache was cleared. Its last release is the moment it
    // can go to the pool; a cached record simply becomes evictable.
    if (record->Detached && record->Uses == 0) {
        auto it = std::find(DetachedRecords.begin(), DetachedRecords.end(), record);
        if (it != DetachedRecords.end()) DetachedRecords.erase(it);
        Pool.Push(record);
    }
}

// A head of 0 means that the free chain is empty. Without a primary index the chain is passed over
// and the next slot is one at the end.
int32_t TDataFile::NextFreeRecordNo() const {
    if (Header.FreeHead == 0 || Table.HasNoPrimaryIndex()) return Header.NextRecordNo;
    return Header.FreeHead;
}

bool TDataFile::AllocateRecord(TRecordCursor* cursor, TRecord*& record) {
    record = nullptr;
    const int32_t recordNo = NextFreeRecordNo();
    const bool append = recordNo == Header.NextRecordNo;
    TRecord* taken = nullptr;
    if (append)
        taken = AppendRecord();
    else if (!GetRecord(cursor, recordNo, 1, false, false, taken))
        return false;
    if (!append && taken->GetStatus() != RecordDeleted) {
        // The chain leads to a live record (a damaged chain): never hand it out for reuse.
        ReleaseRecord(taken);
        Table.RaiseError(QUARNE_FILECORRUPT);
    }
    // Takes the slot off the chain: if the head is 9 and record 9 links to 4, the head becomes 4.
    // A reused record is returned in use and still marked deleted, so the caller has to change its
    // status.
    SetFreeHead(taken->GetFreeLink());
    record = taken;
    return true;
}

// Puts the record at the head of the chain: with head 9, freeing record 4 links 4 to 9 and makes 4
// the head. An empty chain shows as NextRecordNo and is stored as 0, or a later append to that
// slot would put a live record in the chain.
void TDataFile::FreeRecord(TRecord* record) {
    const int32_t nextFree = NextFreeRecordNo();
    record->SetStatus(RecordDeleted);
    record->SetFreeLink(nextFree == Header.NextRecordNo ? 0 : nextFree);
    SetFreeHead(record->RecordNumber);
}

// Writes the changed records in runs of consecutive slots. It returns false when there was nothing
// to write, and does not write the header, which the caller does separately.
bool TDataFile::WriteDirtyRecords() {
    constexpr size_t WriteAhead = 8;
    WriteList.clear();
    for (TRecord* record = Lists.Dirty().Front; record != nullptr; record = record->Older) {
        // A record in use may be changing at this moment, so it stays dirty for a later
        // write-back.
        if (record->Uses > 0 || InRunBeingRead(record->RecordNumber)) continue;
        WriteList.push_back({record->RecordNumber, record});
    }
    if (WriteList.empty() && Parked.Empty()) return false;
    std::sort(WriteList.begin(), WriteList.end(), [](const TWriteItem& a, const TWriteItem& b) {
        return a.RecordNumber < b.RecordNumber;
    });
    // The parked records, in ascending order too, join the cached ones in the same runs.
    TParkedRecords::TAscending parked(Parked);
    int32_t last = WriteList.empty() ? 0 : WriteList.back().RecordNumber;
    if (!Parked.Empty()) last = std::max(last, Parked.Highest());
    Table.BeforeItemsWrite(true);

    const int64_t size = Header.RecordSize;
    // Room for every record first: one that cannot be had fails the write-back before any
    // record is written. A temporary table (a result, which a fill lengthens by a cache's
    // worth at a time) takes room ahead as a post does; its file goes when it closes.
    Reserve(GetRecordOffset(last) + size, Temporary ? GetRoomLength() : 0);
    // At least one record makes a run, even if a single one is longer than the limit.
    const size_t maxRun = static_cast<size_t>(std::max<int64_t>(1, MaxWriteRun / size));
    const size_t total = WriteList.size() + Parked.Count();
    ResizeBlockBuffer(static_cast<int64_t>(std::min(total, maxRun)) * size, TransferBlock,
                      WriteBuffer, WriteBufferCapacity);
    size_t i = 0;
    while (i < WriteList.size() || !parked.AtEnd()) {
        // A run of consecutive numbers from either sequence, at most maxRun of them.
        const size_t firstItem = i;
        size_t count = 0;
        int32_t first = 0;
        // Merges the two ascending sequences. With 3, 4 and 7 cached and 5 parked, the first write
        // holds 3 to 5 and the second holds 7, because 6 is missing.
        while (count < maxRun && (i < WriteList.size() || !parked.AtEnd())) {
            const bool cached = i < WriteList.size() &&
                                (parked.AtEnd() || WriteList[i].RecordNumber < parked.Number());
            const int32_t number = cached ? WriteList[i].RecordNumber : parked.Number();
            if (count == 0)
                first = number;
            else if (number != first + static_cast<int32_t>(count))
                break;
            uint8_t* destination = WriteBuffer + static_cast<int64_t>(count) * size;
            if (cached) {
                // The records a few places on are asked for now: their misses overlap this
                // copy.
                if (i + WriteAhead < WriteList.size())
                    __builtin_prefetch(WriteList[i + WriteAhead].Record);
                WriteList[i++].Record->StoreToBuffer(destination);
            } else {
                std::memcpy(destination, parked.Image(), static_cast<size_t>(size));
                // Scrambled in the write buffer, so the parked image stays plain in case the write
                // fails.
                if (IsEncrypted()) ScrambleWithDataKey(destination, size);
                parked.Next();
            }
            ++count;
        }
        // Copying to the buffer has already marked this run's cached records clean, so a failed
        // write takes that back from firstItem up to i. Runs written before it are in the file and
        // stay clean.
        try {
            WriteAt(GetRecordOffset(first), WriteBuffer, static_cast<int64_t>(count) * size);
        } catch (...) {
            // Not on disk after all: keep them for a later write-back (the parked ones stay
            // parked).
            for (size_t k = firstItem; k < i; ++k)
                WriteList[k].Record->SetDirty(true);
            WriteList.clear();
            throw;
        }
        Table.MarkWritten();
    }
    WriteList.clear();
    // On disk now, and clean: nothing needs them in memory.
    Parked.Clear();
    return true;
}

int32_t TDataFile::GetCacheLimit() const {
    return CacheLimitFor(Table.GetSettings());
}

// The number of records that fit the buffer setting, capped by the record limit and never below 1.
// A setting of 1048576 bytes with records of 1000 bytes gives 1048.
int32_t TDataFile::CacheLimitFor(const TSessionSettings& settings) const {
    const int64_t size = std::max<int64_t>(Header.RecordSize, 1);
    const int64_t limit =
        std::min<int64_t>(settings.RecordBufferSize / size, settings.MaxBufferedRecords);
    return static_cast<int32_t>(std::max<int64_t>(limit, 1));
}

// Lowers the capacity to that of the default settings, so a long pass reuses its objects instead
// of filling a large cache. Nothing is evicted at once: each further record takes the place of an
// older one.
void TDataFile::BeginStreaming() {
    Capacity = std::min(Capacity, CacheLimitFor(TSessionSettings{}));
}

void TDataFile::EndStreaming() {
    // Not below what is cached now, as the cache may have grown past the limit in the meantime.
    Capacity = std::max(GetCachedCount(), GetCacheLimit());
}

// Ties the lowered capacity to a scope, so it is raised again even when the pass ends in an error.
TRecordStreamingGuard::TRecordStreamingGuard(TDataFile& file) : File(file) {
    File.BeginStreaming();
}

TRecordStreamingGuard::~TRecordStreamingGuard() {
    File.EndStreaming();
}

// Brings the cache back to its limit by dropping the oldest unused clean records, and writes dirty
// ones when no clean one is left.
void TDataFile::TrimCache() {
    const int32_t limit = GetCacheLimit();
    // Parked records are beyond the cache's room by their nature.
    if (!Parked.Empty() && !Table.HoldsTransactionLock()) WriteDirtyRecords();
    while (static_cast<int32_t>(Cached.Size()) > limit) {
        TRecord* record = FindEvictable();
        if (record == nullptr) {
            // Inside a transaction dirty records stay in memory until commit or rollback.
            if (Table.HoldsTransactionLock()) break;
            WriteDirtyRecords();
            record = FindEvictable();
            // What remains is in use and cannot go, so the cache stays above its limit for now and
            // the capacity below is set to match.
            if (record == nullptr) break;
        }
        RemoveFromCache(record);
        Pool.Push(record);
    }
    Capacity = std::max(static_cast<int32_t>(Cached.Size()), limit);
}

// Drops everything without writing: changed records and parked images are lost unless they were
// written back before. A rollback can rely on that, and other callers have to write first.
void TDataFile::ClearCache() {
    Cached.ForEach([&](TRecord* record) {
        if (record->Uses > 0) {
            // Its holder still reads it: it leaves the cache now and the pool later.
            record->Older = record->Newer = nullptr;
            record->CacheList = TCacheList::None;
            record->Detached = true;
            DetachedRecords.push_back(record);
        } else {
            Pool.Push(record);
        }
    });
    // Emptied after the walk and not during it. The lists are cleared as a whole too, since the
    // records' own links have been cut one by one above.
    Cached.Clear();
    Lists.Clear();
    Parked.Clear();
    CopiedRuns.Drop();
}

// Locks.

bool TDataFile::LockRecord(int32_t recordNo) {
    // Keeps record locks apart from the table lock: record number -1 would map to 0xFFFFFFFF,
    // which is the table byte itself.
    if (recordNo <= 0) return false;
    return LockRange(true, RecordLockBase - recordNo, 1);
}

bool TDataFile::UnlockRecord(int32_t recordNo) {
    if (recordNo <= 0) return false;
    return LockRange(false, RecordLockBase - recordNo, 1);
}

// Locks a run as one range of bytes. Records 10 to 12 start at RecordLockBase - 12 and take 3
// bytes, the highest record coming first. The length is worked out in 64 bits, so even the largest
// run does not overflow.
bool TDataFile::LockRecordRun(int32_t first, int32_t last,
                              const std::function<bool(int32_t first, int32_t last)>& owned) {
    if (first <= 0 || last < first) return false;
    // Record r is the byte RecordLockBase - r: a range of bytes is a run of records downwards.
    return LockRangeOver(RecordLockBase - last, int64_t{last} - first + 1,
                         [&](const TLockRange& range) {
                             // The order turns round on the way back too: the end of the byte
                             // range is the first record and its start is the last.
                             return owned(static_cast<int32_t>(RecordLockBase - range.End),
                                          static_cast<int32_t>(RecordLockBase - range.Start));
                         });
}

// Gives up a whole run but for the kept records, whose numbers are first turned into lock bytes in
// the same way as LockRecord does.
bool TDataFile::UnlockRecordRunExcept(int32_t first, int32_t last,
                                      const std::vector<int32_t>& kept) {
    if (first <= 0 || last < first) return false;
    std::vector<int64_t> bytes;
    bytes.reserve(kept.size());
    for (int32_t recordNo : kept)
        bytes.push_back(RecordLockBase - recordNo);
    return UnlockRangeExcept(RecordLockBase - last, int64_t{last} - first + 1, bytes);
}

// With once set it tries a single time and reports at once; otherwise it repeats as the shared
// retry setting says. A file that is not open gives false and not an error.
bool TDataFile::LockTableByte(bool once) {
    if (File == nullptr) return false;
    if (once) return LockRange(true, TableByteOffset, 1);
    return TableByteRetry.Run([&] { return LockRange(true, TableByteOffset, 1); });
}

bool TDataFile::UnlockTableByte() {
    return LockRange(false, TableByteOffset, 1);
}

bool TDataFile::TableByteHeldElsewhere() {
    return RangeLockedAnywhere(TableByteOffset, 1);
}

// File.

void TDataFile::SetupForRecordSize() {
    // Everything here follows from the record size, so this runs after the header is set and
    // before any record is read. The inner bound guards the division against a size of 0.
    ReadAheadCount = static_cast<int32_t>(
        std::max<int64_t>(1, ReadAheadBytes / std::max<int64_t>(Header.RecordSize, 1)));
    Capacity = GetCacheLimit();
    DefaultRoom = CacheLimitFor(TSessionSettings{});
    CopiedRuns.Drop();
    // The images are stored at a fixed size, so ones parked under another record size would be cut
    // up wrongly.
    assert(Parked.Empty());
    Parked.SetRecordSize(Header.RecordSize);
    // The map grows with what is cached, not to the limit: a large cache setting reserved
    // room for millions of records at open, and every lookup in that table missed the
    // processor's caches (a scan took twice as long with 256 MB as with the default).
    Cached.Reserve(static_cast<size_t>(std::min<int32_t>(Capacity, InitialMapRoom)));
}

void TDataFile::FreeDescriptors() {
    Descriptors.clear();
    Descriptors.shrink_to_fit();
    DescriptorsDirty = false;
}

void TDataFile::Open() {
    if (Opened) return;
    ReadAheadCount = 1;
    // Tells AcceptHeader that there is no layout to compare with yet, so that it takes whatever
    // the file says.
    Established = false;
    try {
        TFileHandler::Open();
        ReadHeader();
        // A record shorter than its fixed part would have no room for status, link and id, which
        // the rest of the code reads without asking.
        if (Header.FieldCount > MaxFieldCount || Header.RecordSize < RecordImage::Data)
            Table.RaiseError(QUARNE_HEADERCORRUPT);
        Descriptors.assign(Header.FieldCount, TFieldDescriptor{});
        ReadFieldDescriptors();
        SetupForRecordSize();
        // Set only once the header, descriptors and sizes agree; from here on a header with
        // another layout is refused.
        Established = true;
    } catch (...) {
        // An open that fails at any step leaves the table closed and without descriptors, so it
        // can be tried again.
        FreeDescriptors();
        TFileHandler::Close();
        throw;
    }
}

// Clearing the cache does not write, so whatever has to be kept must be in the file before this
// call.
void TDataFile::Close() {
    if (!Opened) return;
    ClearCache();
    FreeDescriptors();
    Established = false;
    TFileHandler::Close();
}

void TDataFile::CreateTable(int16_t languageId, int16_t sortId, const TFieldDescriptor* descriptors,
                            int fieldCount, uint32_t blobBlockSize, const std::string& description,
                            const std::string& password, bool encrypted, int16_t userMajorVersion,
                            int16_t userMinorVersion) {
    // All limits are checked before the current file is closed or a new one is made, so a refused
    // definition changes nothing.
    if (fieldCount < 0 || fieldCount > MaxFieldCount) Table.RaiseError(QUARNE_FLDLIMIT);
    int blobFields = 0;
    for (int i = 0; i < fieldCount; ++i)
        if (descriptors[i].IsBlob() && ++blobFields > MaxBlobFieldCount)
            Table.RaiseError(QUARNE_BLOBLIMIT);
    // Starts from the fixed part and adds one byte to the size of each stored field: fields of 4
    // and 20 bytes add 5 and 21. Automatic numbers live in the fixed part and computed fields take
    // no room. The 64-bit sum is checked before it is cut to the header's 16 bits.
    int64_t recordSize = RecordImage::Data;
    for (int i = 0; i < fieldCount; ++i)
        if (!descriptors[i].IsAutoInc() && descriptors[i].Computed == 0)
            recordSize += descriptors[i].PhysicalSize + 1;
    if (recordSize > MaxRecordSize) Table.RaiseError(QUARNE_RECTOOBIG);

    Close();
    TDataHeader header;
    header.LanguageId = languageId;
    header.SortId = sortId;
    header.UserMajorVersion = userMajorVersion;
    header.UserMinorVersion = userMinorVersion;
    header.Encrypted = encrypted ? 1 : 0;
    StoreHeaderText(header.Password, encrypted ? std::string_view(password) : std::string_view(),
                    encrypted);
    StoreHeaderText(header.Description, description, encrypted);
    header.FieldCount = static_cast<uint16_t>(fieldCount);
    header.BlobFieldCount = static_cast<uint16_t>(blobFields);
    header.BlobBlockSize = blobBlockSize;
    header.Version = DataFileVersion;
    header.FreeHead = 0;
    header.NextRecordNo = 1;
    header.LastAutoInc = 0;
    header.ChangeCount = 0;
    header.RecordSize = static_cast<uint16_t>(recordSize);
    // The header is only marked here, as the descriptors are below: the caller writes both before
    // the file can be opened by others.
    header.Dirty = 1;

    TFileHandler::CreateFile();
    try {
        Header = header;
        Descriptors.assign(descriptors, descriptors + fieldCount);
        DescriptorsDirty = true;
        SetupForRecordSize();
        Established = true;
    } catch (...) {
        FreeDescriptors();
        TFileHandler::Close();
        throw;
    }
}

// Resets the record count, the free chain and the automatic numbers, but keeps the descriptors and
// the last blob id, so blob ids go on from where they were. Cached records are not dropped here,
// and the header still has to be written.
void TDataFile::EmptyFile() {
    WriteAt(GetDataOffset(), nullptr, 0);
    if (Table.GetSettings().ForceBufferFlush) Flush();
    Header.ChangeCount = 0;
    Header.FreeHead = 0;
    Header.NextRecordNo = 1;
    Header.LastAutoInc = 0;
    Header.Dirty = 1;
}

// Tells whether data lies past the last counted slot. With 1000 bytes counted, a file of 1150 and
// records of 100, the bytes from 1000 to 1099 are looked at: all zeros means room made ahead,
// anything else a record that the header does not count.
bool TDataFile::HasUncountedTail() {
    const int64_t stored = GetStoredLength();
    const int64_t size = GetSize();
    if (size <= stored) return false;
    std::vector<uint8_t> slot(static_cast<size_t>(std::min<int64_t>(size - stored, Header.RecordSize)));
    // A tail that cannot be read in full counts as data, which makes Verify refuse the file.
    if (ReadAt(stored, slot.data(), static_cast<int64_t>(slot.size()), true) <
        static_cast<int64_t>(slot.size()))
        return true;
    return std::any_of(slot.begin(), slot.end(), [](uint8_t b) { return b != 0; });
}

void TDataFile::CheckVersion() {
    if (Header.Version != DataFileVersion) Table.RaiseError(QUARNE_OLDVERSION);
}

// Checks a field list for both a new definition and an opened table. The caller sets offset to the
// fixed part, and it comes back as the record size the fields need. The sizes and scale of the
// fields are recalculated in place, so CheckDefinition passes a copy.
TDataFile::TDescriptorFault TDataFile::DescriptorsFault(std::vector<TFieldDescriptor>& fields,
                                                       int64_t& offset, int& blobFields,
                                                       bool givenSizes) {
    std::set<std::string> names;
    for (size_t i = 0; i < fields.size(); ++i) {
        TFieldDescriptor& field = fields[i];
        // Remembered before the next line overwrites it, so the given size can be compared with
        // the calculated one.
        const uint8_t givenSize = field.PhysicalSize;
        field.SetPhysicalSizeAndScale();
        const std::string upper = UpperFieldName(field.Name.View());
        const uint8_t type = field.FieldType;
        const int index = static_cast<int>(i);
        if (field.Name.Length > field.Name.Capacity || upper.empty() ||
            !IsIdentStartChar(static_cast<unsigned char>(upper[0])))
            return {QUARNE_INVALIDFIELDNAME, index};
        bool bad = !IsKnownFieldType(type) ||
                   (HasDeclaredSize(type) ? field.Size > 250 : field.Size != 0) ||
                   (givenSizes && givenSize != field.PhysicalSize);
        bad = bad || (field.Scale != 0 && type != FieldType::Bcd);
        if (field.IsAutoInc()) {
            // An automatic number sits in the fixed part and does not move the running offset.
            // Each other field must start exactly where the one before it ended, its extra byte
            // included.
            bad = bad || field.Offset != RecordImage::Id;
        } else {
            bad = bad || field.Offset != offset;
            offset += field.PhysicalSize + 1;
        }
        // Fields have to be numbered 1, 2, 3 and so on in the order they stand.
        bad = bad || field.FieldNumber != index + 1;
        if (bad) return {QUARNE_INVALIDFLDTYPE, index};
        // The lengths are tested before the texts are read, since a damaged length would reach
        // past the stored characters.
        if (field.DefaultValue.Length > field.DefaultValue.Capacity ||
            field.MinValue.Length > field.MinValue.Capacity ||
            field.MaxValue.Length > field.MaxValue.Capacity ||
            !IsValidLiteralForType(field.DefaultValue.Str(), type) ||
            !IsValidLiteralForType(field.MinValue.Str(), type) ||
            !IsValidLiteralForType(field.MaxValue.Str(), type))
            return {QUARNE_INVALIDVCHKSTRUCT, index};
        if (field.IsBlob()) ++blobFields;
        // Compared in upper case and without surrounding blanks, so "Name " and "NAME" count as
        // the same field.
        const std::string name = UpperFieldName(TrimBlanks(field.Name.View()));
        if (!names.insert(name).second) return {QUARNE_INVALIDFIELDNAME, index};
    }
    return {};
}

void TDataFile::CheckDefinition(const TFieldDescriptor* descriptors, int fieldCount) const {
    if (fieldCount < 0 || fieldCount > MaxFieldCount) Table.RaiseError(QUARNE_FLDLIMIT);
    std::vector<TFieldDescriptor> fields(descriptors, descriptors + fieldCount);
    int64_t offset = RecordImage::Data;
    int blobFields = 0;
    // The header's record size is counted from the sizes given: they must be the type's.
    const TDescriptorFault fault = DescriptorsFault(fields, offset, blobFields, true);
    if (fault.Code != 0)
        Table.RaiseError(fault.Code, TrimBlanks(descriptors[fault.Field].Name.View()));
}

void TDataFile::Verify() {
    CheckVersion();
    // A language of 0 asks for no locale, so such a table opens on any system.
    if (Header.LanguageId != 0 &&
        !IsLocaleInstalled(MakeLocaleId(static_cast<uint16_t>(Header.LanguageId),
                                        static_cast<uint16_t>(Header.SortId))))
        Table.RaiseError(QUARNE_CANNOTLOADLDDRV);
    const int n = Header.FieldCount;
    if (n > MaxFieldCount || static_cast<int>(Descriptors.size()) != n ||
        Header.BlobFieldCount > MaxBlobFieldCount)
        Table.RaiseError(QUARNE_HEADERCORRUPT);

    int64_t offset = RecordImage::Data;
    int blobFields = 0;
    if (DescriptorsFault(Descriptors, offset, blobFields, false).Code != 0)
        Table.RaiseError(QUARNE_HEADERCORRUPT);
    // The size and blob count worked out from the descriptors have to match the header's own, or
    // records would be read at the wrong boundaries.
    if (Header.RecordSize != offset || Header.RecordSize < RecordImage::Data ||
        blobFields != Header.BlobFieldCount)
        Table.RaiseError(QUARNE_HEADERCORRUPT);

    // The file holds every counted slot; past them only room made ahead (zeros).
    const int64_t length = GetSize();
    const int64_t dataOffset = GetDataOffset();
    if (length < dataOffset) Table.RaiseError(QUARNE_HEADERCORRUPT);
    const int64_t slots = GetPhysicalRecordCount();
    // The record area must be whole slots, and the head of the free chain must lie among them.
    // Only the head is checked here; AllocateRecord checks each slot as it takes it.
    if ((length - dataOffset) % Header.RecordSize != 0 || Header.NextRecordNo < 1 ||
        length < GetStoredLength() || HasUncountedTail() || Header.FreeHead < 0 ||
        Header.FreeHead > slots)
        Table.RaiseError(QUARNE_HEADERCORRUPT);
}

// Remote tables.

void TDataFile::ReadRemoteHeader(const uint8_t* header) {
    // Checked in a local first, so a bad count leaves the held header as it was. The descriptors
    // are only given room here and arrive one at a time through ReadRemoteDescriptor.
    TDataHeader received;
    received.Load(header);
    if (received.FieldCount > MaxFieldCount) Table.RaiseError(QUARNE_HEADERCORRUPT);
    Header = received;
    Header.Dirty = 0;
    Descriptors.assign(Header.FieldCount, TFieldDescriptor{});
    DescriptorsDirty = false;
}

void TDataFile::ReadRemoteDescriptor(int position, const uint8_t* descriptor) {
    if (position < 1 || position > static_cast<int>(Descriptors.size())) return;
    Descriptors[position - 1].Load(descriptor);
}

void TDataFile::ReadRemoteCounters(int32_t physicalRecordCount, int32_t lastAutoInc,
                                   double changeTime) {
    // The count becomes the number of the next slot: 20 records give 21. Adding as unsigned avoids
    // undefined overflow at the highest value.
    Header.NextRecordNo = static_cast<int32_t>(static_cast<uint32_t>(physicalRecordCount) + 1u);
    Header.LastAutoInc = lastAutoInc;
    // The time is brought to the form the header stores, with the same bias that WriteHeader
    // subtracts.
    Header.ChangeTime = changeTime - DataHeaderTimeBias;
}

}  // namespace quarne
