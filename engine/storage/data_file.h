// The data file of a table (".DAT"): the 127-byte table header, one 768-byte field descriptor
// per field, then the records, all of one size S. TDataFile is the table's handle on it. It
// holds the header and the descriptors in memory (the header in memory is the authority
// while the file is open), caches records, reads records ahead in runs, writes modified
// records back in record-number order, keeps the chain of free (deleted) record slots, counts
// auto-increment values and BLOB ids, and locks single records and the table byte.
//
// TRecord is one record image, the unit of the cache; TRecordStack the pool of record objects.
//
// Ownership and use: the open table (through TTableContext) owns one TDataFile and decides
// when headers are written, caches written back, trimmed or dropped, and locks taken. A record
// handed out by GetRecord or AllocateRecord carries one use that the caller gives back with
// ReleaseRecord; a record with uses is never evicted, refilled or written back, and a record
// dropped from the cache while held (ClearCache) stays valid until its last use is released.
// All calls for one table come from one thread at a time.
//
// On disk everything is little-endian and read and written field by field at its offset.
// When the table is encrypted the descriptor block and every record image are scrambled with
// the data key, and the characters of the description and password with the header key.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/cache_index.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/parked_records.h"
#include "engine/storage/record_run.h"
#include "engine/storage/sort_rebuild.h"
#include "engine/storage/table_context.h"

namespace quarne {

class TDataFile;

// What a record lookup needs of its cursor beyond the read lock of a cache miss.
class TRecordCursor : public virtual TCacheCursor {
public:
    // The number of consecutive record numbers, starting with recordNo's and going in the
    // direction (1 forward, anything else backward), that the cursor is about to visit; the
    // data file reads that many ahead, at most count.
    virtual int32_t CountVisibleAhead(int32_t count, int direction) = 0;
    // The record numbers of up to count entries the cursor is about to visit in the
    // direction, recordNo's own first, into numbers; how many (0: it cannot tell, as in
    // natural order). For a read that gathers records lying apart under one read lock.
    virtual int32_t RecordsAhead(int32_t recordNo, int32_t count, int direction, int32_t* numbers) {
        (void)recordNo;
        (void)count;
        (void)direction;
        (void)numbers;
        return 0;
    }
};

constexpr int DataHeaderSize = 127;
constexpr uint8_t DataFileVersion = 5;
constexpr int64_t DataFileEngineVersion = 32100;
constexpr int MaxFieldCount = 1024;
constexpr int MaxBlobFieldCount = 128;
constexpr int32_t MaxRecordSize = 65535;
constexpr int32_t MaxRecordCount = 200000000;
constexpr int64_t MaxDataFileSize = 4000000000;
// Subtracted from the platform's date-time before it is stored at the header's time field.
constexpr double DataHeaderTimeBias = 693594.0;

// Offsets in the table header.
namespace DataHeader {
constexpr int ChangeCount = 0;    // signed 32: raised at every header write
constexpr int BlobBlockSize = 4;  // unsigned 32: 0 reads as 512
constexpr int Version = 8;
constexpr int FreeHead = 9;         // signed 32: first free record slot, 0 for none
constexpr int NextRecordNo = 13;    // signed 32: record slots + 1
constexpr int LastAutoInc = 17;     // signed 32
constexpr int RecordSize = 21;      // unsigned 16
constexpr int FieldCount = 23;      // unsigned 16
constexpr int BlobFieldCount = 25;  // unsigned 16
constexpr int ChangeTime = 27;      // 64-bit float
constexpr int Description = 35;     // 1 + 50
constexpr int Encrypted = 86;
constexpr int Password = 87;     // 1 + 15
constexpr int LanguageId = 103;  // signed 16 each
constexpr int SortId = 105;
constexpr int UserMajorVersion = 107;
constexpr int UserMinorVersion = 109;
constexpr int Dirty = 111;          // the dirty flag at the moment of writing
constexpr int LastBlobId = 112;     // signed 32
constexpr int EngineVersion = 116;  // signed 64
constexpr int WriteBackUnderWay = 124;  // 1 while a write-back is under way
}  // namespace DataHeader

// Offsets in a record image.
namespace RecordImage {
constexpr int Status = 0;  // 0 active, 1 deleted
constexpr int Link = 1;    // active: the record's own number; deleted: the next free slot
constexpr int Id = 5;      // the auto-increment value, also the auto-increment field's value
constexpr int Data = 9;    // each stored field: a flag byte, then its physical-size bytes
}  // namespace RecordImage

constexpr uint8_t RecordActive = 0;
constexpr uint8_t RecordDeleted = 1;

// The table header in memory. Description and password hold their characters as stored
// (scrambled when the table is encrypted); TDataFile's getters give them in clear.
struct TDataHeader {
    int32_t ChangeCount = 0;
    uint32_t BlobBlockSize = 0;
    uint8_t Version = 0;
    int32_t FreeHead = 0;
    int32_t NextRecordNo = 0;
    int32_t LastAutoInc = 0;
    uint16_t RecordSize = 0;
    uint16_t FieldCount = 0;
    uint16_t BlobFieldCount = 0;
    double ChangeTime = 0;
    TShortText<50> Description;
    uint8_t Encrypted = 0;
    TShortText<15> Password;
    int16_t LanguageId = 0;
    int16_t SortId = 0;
    int16_t UserMajorVersion = 0;
    int16_t UserMinorVersion = 0;
    uint8_t Dirty = 0;
    int32_t LastBlobId = 0;
    int64_t EngineVersion = 0;
    // Set on disk before a write-back changes any item and cleared by the header write that
    // ends it: found set, the write-back was cut short and the indexes may disagree with
    // the records.
    uint8_t WriteBackUnderWay = 0;

    void Load(const uint8_t* bytes);
    // Writes all 127 bytes; the last two are zero.
    void Store(uint8_t* bytes) const;
};

class TRecord {
public:
    // Sized to the owner's record size; the image lives in the object's own allocation
    // (Make), so a record is one allocation: a scan that fills a large cache makes one per
    // record it reads.
    static TRecord* Make(TDataFile& owner);
    ~TRecord();
    static void operator delete(void* p) { std::free(p); }
    TRecord(const TRecord&) = delete;
    TRecord& operator=(const TRecord&) = delete;

    // Zero-fills the image; with takeAutoInc its record id becomes the owner's next
    // auto-increment value (taken before anything changes, so a full counter leaves the image
    // as it was). The record number goes into bytes 1-4; clean.
    void Clear(bool takeAutoInc);
    // Takes a disk image (unscrambled in place first when the table is encrypted); an active
    // image gets the record number in bytes 1-4; clean.
    void LoadFromBuffer(uint8_t* bytes);
    // Copies the image to destination, scrambled when encrypted; clean.
    void StoreToBuffer(uint8_t* destination);

    uint8_t GetStatus() const { return Image[RecordImage::Status]; }
    void SetStatus(uint8_t status);
    // The next free slot of a deleted image; 0 for an active one.
    int32_t GetFreeLink() const;
    void SetFreeLink(int32_t link);
    int32_t GetAutoInc() const;
    void SetAutoInc(int32_t value);
    int32_t GetRecordNumber() const { return RecordNumber; }
    // An active image takes the number into bytes 1-4; not dirty.
    void SetRecordNumber(int32_t number);

    uint16_t GetSize() const { return Size; }
    // Grows the buffer when needed (64-byte steps); keeps it otherwise.
    void SetSize(uint16_t size);
    uint8_t* GetImage() { return Image; }
    const uint8_t* GetImage() const { return Image; }
    // Byte-for-byte equality with a buffer of the image size.
    bool SameImage(const uint8_t* buffer) const;
    // Takes the field data (bytes 9 to S - 1) of a buffer; dirty.
    void SetFieldData(const uint8_t* buffer);
    // Owner, dirty flag, record number and as much of the image as both sizes hold.
    void Assign(const TRecord& source);

    // Callers that change the image mark it.
    bool IsDirty() const { return Dirty; }
    // A cached record moves between its owner's clean and dirty lists with the flag.
    void SetDirty(bool dirty);

    int16_t GetUses() const { return Uses; }
    void AddUse() { ++Uses; }
    void ReleaseUse() {
        if (Uses > 0) --Uses;
    }
    void ClearUses() { Uses = 0; }

    // The sort key of the result-table rebuild and the merge run the record came from.
    uint8_t* GetSortKey() { return SortKey; }
    uint16_t GetSortKeySize() const { return SortKeySize; }
    // Grows only.
    void SetSortKeySize(uint16_t size);
    int32_t Run = 0;

    TDataFile& GetOwner() const { return *Owner; }

private:
    friend class TDataFile;
    friend class TRecordStack;

    TRecord(TDataFile& owner, int64_t inlineCapacity);
    static void* operator new(size_t size, int64_t inlineCapacity);

    TDataFile* Owner;
    // Image is the bytes after the object (never freed on its own) until a larger size
    // moves it to a buffer of its own.
    bool InlineImage = false;
    bool Dirty = false;
    int16_t Uses = 0;
    int32_t RecordNumber = 0;
    uint8_t* Image = nullptr;
    int64_t ImageCapacity = 0;
    uint16_t Size = 0;
    template <class T>
    friend class TCacheLists;
    // The owner's list the record is in: its clean list (most recently used first) or its
    // dirty list (most recently changed first); none while pooled, held apart or in no cache.
    TCacheList CacheList = TCacheList::None;
    TRecord* Older = nullptr;
    TRecord* Newer = nullptr;
    uint8_t* SortKey = nullptr;
    int64_t SortKeyCapacity = 0;
    uint16_t SortKeySize = 0;
    // Dropped from the cache while held: goes to the pool with its last use.
    bool Detached = false;
};

// The pool of free record objects; it keeps up to 64 and owns them.
class TRecordStack {
public:
    static constexpr int Capacity = 64;

    explicit TRecordStack(TDataFile& owner) : Owner(owner) {}
    ~TRecordStack();
    TRecordStack(const TRecordStack&) = delete;
    TRecordStack& operator=(const TRecordStack&) = delete;

    // The last pooled record, cleared (without auto-increment), without uses and sized to
    // the owner's record size; a new one when the pool is empty.
    TRecord* Pop();
    // Keeps the record, or frees it when the pool is full; empties the reference. Nothing
    // for an empty reference.
    void Push(TRecord*& record);
    int GetCount() const { return Count; }

private:
    TDataFile& Owner;
    std::array<TRecord*, Capacity> Items{};
    int Count = 0;
};

// The table byte's lock tries up to 32,767 times, 3 ms apart. Tests of a lock time-out
// shorten that for the whole process; nothing else changes it.
void SetDataFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds);
void ResetDataFileLockRetry();

// Streams a data file's cache (TDataFile::BeginStreaming) for the guard's life.
class TRecordStreamingGuard {
public:
    explicit TRecordStreamingGuard(TDataFile& file);
    ~TRecordStreamingGuard();
    TRecordStreamingGuard(const TRecordStreamingGuard&) = delete;
    TRecordStreamingGuard& operator=(const TRecordStreamingGuard&) = delete;

private:
    TDataFile& File;
};

class TDataFile : public TFileHandler {
public:
    explicit TDataFile(TTableContext& table);
    ~TDataFile() override;

    // Header.
    //
    // Reads the 127 bytes at 0 (a shorter file raises 8961); the header is clean.
    void ReadHeader();
    // Re-reads the file's header; when its change counter differs from the held one, the held
    // header is replaced whole (its dirty byte included) and the answer is true. A header
    // whose record size, field count, BLOB field count or encrypted flag differ from the open
    // file's raises 8961 and is not taken.
    bool HeaderChanged();
    // Nothing without force while clean (false). Otherwise the change counter grows, the
    // engine version and time are set and the header is written as held; clean; true.
    bool WriteHeader(bool force);
    // Change counter + 1, header dirty, table marked written.
    void TouchHeader();
    void GetDataHeader(uint8_t* destination) const;
    const TDataHeader& GetHeader() const { return Header; }
    // A write-back of an earlier program (or of this one, after a failed flush) did not end:
    // the header was read with its mark set.
    bool WasWriteBackCutShort() const { return Header.WriteBackUnderWay != 0; }
    // Puts the mark on disk, unless it is there already; the next header write clears it.
    void MarkWriteBack();
    // After the recovery at open: the next header write stores the mark cleared.
    void ClearWriteBackMark() {
        Header.WriteBackUnderWay = 0;
        Header.Dirty = 1;
        // The mark on disk is this program's to clear now.
        MarkOnDisk = true;
    }
    bool IsHeaderDirty() const { return Header.Dirty != 0; }

    uint16_t GetFieldCount() const { return Header.FieldCount; }
    uint16_t GetBlobFieldCount() const { return Header.BlobFieldCount; }
    uint16_t GetRecordSize() const { return Header.RecordSize; }
    uint32_t GetBlobBlockSize() const {
        return Header.BlobBlockSize == 0 ? 512 : Header.BlobBlockSize;
    }
    int16_t GetLanguageId() const { return Header.LanguageId; }
    int16_t GetSortId() const { return Header.SortId; }
    int16_t GetUserMajorVersion() const { return Header.UserMajorVersion; }
    int16_t GetUserMinorVersion() const { return Header.UserMinorVersion; }
    int32_t GetLastAutoInc() const { return Header.LastAutoInc; }
    int32_t GetLastBlobId() const { return Header.LastBlobId; }
    bool IsEncrypted() const { return Header.Encrypted != 0; }
    int32_t GetChangeCount() const { return Header.ChangeCount; }
    int32_t GetFreeHead() const { return Header.FreeHead; }
    int32_t GetNextRecordNo() const { return Header.NextRecordNo; }
    int32_t GetPhysicalRecordCount() const {
        return static_cast<int32_t>(static_cast<uint32_t>(Header.NextRecordNo) - 1u);
    }

    // The counters give out last + 1 and store it (header dirty). A counter at 2147483647
    // raises 9479 and stays as it is: a value given out twice would duplicate keys.
    int32_t NextAutoInc();
    int32_t NextBlobId();
    // Header setters mark the header dirty only when the value changes.
    void SetLastAutoInc(int32_t value);
    void SetLastBlobId(int32_t value);
    void SetFreeHead(int32_t recordNo);
    void SetNextRecordNo(int32_t recordNo);

    // In clear; the password is empty when the table is not encrypted.
    std::string GetDescription() const;
    std::string GetPassword() const;
    // Password and description (stored as at creation), user versions and the last
    // auto-increment value; header dirty.
    void SetTableInfo(const std::string& password, const std::string& description,
                      int16_t userMajorVersion, int16_t userMinorVersion, int32_t lastAutoInc);

    // Descriptors.
    //
    // Reads the field count's descriptors at 127 (a shorter file raises 8961); clean.
    void ReadFieldDescriptors();
    // Nothing while clean (false); otherwise writes them at 127, flushed to disk when the
    // session forces buffer flushes; clean; true.
    bool WriteFieldDescriptors();
    bool AreDescriptorsDirty() const { return DescriptorsDirty; }
    // Position 1 .. field count; nullptr outside.
    const TFieldDescriptor* GetFieldDescriptor(int position) const;
    // Copies with the position filled in; false when there is no such field. Names compare
    // ignoring case.
    bool GetFieldDescriptorByNumber(int number, TFieldDescriptor& result) const;
    // The descriptor of the field with that number, no copy; nullptr when there is none.
    // Valid until the descriptors change.
    const TFieldDescriptor* FindFieldByNumber(int number) const;
    bool GetFieldDescriptorByName(std::string_view name, TFieldDescriptor& result) const;
    // The field's position, 0 when there is none.
    int FindFieldPosition(std::string_view name) const;
    // Takes number, name, subtype, description, required flag, minimum, maximum and default;
    // descriptors dirty. Nothing for a position outside 1 .. field count.
    void UpdateFieldDescriptor(int position, const TFieldDescriptor& descriptor);

    // Records.
    //
    // The record recordNo with one use; records are added by AllocateRecord only. A cache
    // miss takes the cursor's read lock first unless the session detects changes strictly;
    // when that finds another program's change the answer is false with no record, and the
    // caller restarts. Then a run is read: with readAhead as many as the cursor is about to
    // visit (index order) or up to the read-ahead count (natural order), else one. cursor may
    // be null (no read lock, natural order). 8962 for record 0, a record at or past the next
    // record number, or one not on disk.
    bool GetRecord(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                   bool readAhead, TRecord*& record);
    // Gives back one use; the record stays cached.
    void ReleaseRecord(TRecord* record);
    // The image of record recordNo as GetRecord gives it (the record size's bytes, the
    // number in bytes 1-4 of an active one), copied into image. A cached record, an
    // unwritten one among them, is copied from the cache; any other comes from one of the
    // last runs read for such copies, or, with readAhead, from a new run read as GetRecord
    // reads one (read lock, read-ahead) without a cache object for any of its records: a
    // scan through a large table neither fills nor churns the cache. Without readAhead a
    // record read from the file is cached as GetRecord caches it. False as GetRecord.
    bool CopyImage(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                   bool readAhead, uint8_t* image);
    // The stored image of record recordNo in place, for a scan in natural order that only
    // reads it: in one of the runs read for copies (read as CopyImage with readAhead reads
    // them), its bytes exactly as the file holds them (bytes 1-4 as stored), valid until the
    // next call on the file. nullptr (with true) for a cached record, whose image may differ
    // from the file's, and for an encrypted table: the caller copies those with CopyImage.
    // False as GetRecord.
    bool PeekImage(TRecordCursor* cursor, int32_t recordNo, const uint8_t*& image) {
        image = nullptr;
        if (recordNo <= 0) Table.RaiseError(QUARNE_FILECORRUPT);
        if (IsEncrypted() || IsCachedOrParked(recordNo)) return true;
        image = CopiedRuns.Find(recordNo);
        return image != nullptr || ReadRunImage(cursor, recordNo, 1, false, true, image);
    }
    // CopyImage into target's image (target in no list and sized to the record size at
    // least; it becomes clean and numbered), the stored size into stored.
    bool CopyRecord(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                    bool readAhead, TRecord& target, uint16_t& stored);
    // Takes the first free slot (NextFreeRecordNo) or appends one (dirty, zero image; 9479
    // beyond record 200,000,000 or byte 4,000,000,000), with one use, and unlinks it from the
    // free chain. False as GetRecord. A free head that is not a deleted record raises
    // 8962 rather than hand out a live record.
    bool AllocateRecord(TRecordCursor* cursor, TRecord*& record);
    // Marks the record deleted and puts it at the head of the free chain.
    void FreeRecord(TRecord* record);
    // The free chain's head; the next record number when the chain is empty or the table has
    // no primary index (such tables never reuse slots).
    int32_t NextFreeRecordNo() const;
    // Writes back the dirty records without uses (outside a run being read), consecutive ones
    // in one write, in ascending order; true when anything was written.
    bool WriteDirtyRecords();
    // Evicts clean unused records down to the limit (RecordBufferSize div S, at most
    // MaxBufferedRecords); writes back dirty ones when that is not enough, unless the table
    // holds its transaction lock.
    void TrimCache();
    // While the file streams, its cache keeps the records the engine's default
    // RecordBufferSize gives, whatever the settings allow: records written once and not read
    // again through the cache (a restructure's copies) go to the file as the default cache
    // sends them instead of holding fresh memory until the end (inside a transaction they
    // stay, as every dirty record does). Ending the stream gives the cache its usual room.
    void BeginStreaming();
    void EndStreaming();
    // Drops every cached record, dirty or not.
    void ClearCache();
    // The result-table rebuild (sort_rebuild.h): the records sorted, made distinct or grouped
    // and cut to the row limit, written back from record 1 on. Drops the cache; a rebuild
    // that fails keeps every cached change.
    TSortResult RebuildSorted(const TSortRequest& request);
    // Record objects for callers' own use.
    TRecord* PopRecord() { return Pool.Pop(); }
    void PushRecord(TRecord*& record) { Pool.Push(record); }

    int32_t GetCachedCount() const { return static_cast<int32_t>(Cached.Size()); }
    // Dirty records held as bare images beyond the cache's room (a transaction's).
    int32_t GetParkedCount() const { return static_cast<int32_t>(Parked.Count()); }
    int32_t GetCacheCapacity() const { return Capacity; }
    int32_t GetReadAheadCount() const { return ReadAheadCount; }
    // The cached record, or nullptr; changes nothing.
    const TRecord* FindCachedRecord(int32_t recordNo) const;
    // The cache limit the settings give for this record size (at least 1).
    int32_t GetCacheLimit() const;
    // The same limit under settings.
    int32_t CacheLimitFor(const TSessionSettings& settings) const;
    // Where record recordNo starts, and where record 1 starts.
    int64_t GetRecordOffset(int32_t recordNo) const {
        return GetDataOffset() + (static_cast<int64_t>(recordNo) - 1) * Header.RecordSize;
    }
    int64_t GetDataOffset() const {
        return DataHeaderSize + static_cast<int64_t>(Header.FieldCount) * FieldDescriptorSize;
    }
    // The length the header gives the file: header, descriptors and every record slot.
    int64_t GetStoredLength() const { return GetRecordOffset(Header.NextRecordNo); }
    // The length a write-back that must lengthen the file makes it (LengthWithRoom); the
    // room past what the header counts is ignored by readers (HasUncountedTail).
    int64_t GetRoomLength() const {
        return LengthWithRoom(GetStoredLength(), Header.RecordSize, MaxDataFileSize);
    }
    // The file holds records past what the header counts: the first slot past them is not
    // zeros, as an append cut short leaves it (room made ahead is zeros, and an active or
    // deleted record never is: it carries its number or its status).
    bool HasUncountedTail();

    // Locks: record r is the byte 0xFFFFFFFE - r, the table byte 0xFFFFFFFF. The record
    // calls try once, LockTableByte up to 32,767 times 3 ms apart (once with once); false
    // when they fail.
    bool LockRecord(int32_t recordNo);
    bool UnlockRecord(int32_t recordNo);
    // The bytes of records first .. last as one lock, taken over the record locks among
    // them (single ones or an earlier run, given to owned as their first and last record)
    // that owned says are the caller's; false (nothing changed) when another program, or
    // another table of this one, holds one of them.
    bool LockRecordRun(int32_t first, int32_t last,
                       const std::function<bool(int32_t first, int32_t last)>& owned);
    // Gives back such a run except the records in kept (descending), which stay locked one
    // by one.
    bool UnlockRecordRunExcept(int32_t first, int32_t last, const std::vector<int32_t>& kept);
    bool LockTableByte(bool once = false);
    bool UnlockTableByte();
    // Whether another table object or program holds the table byte: a writer waiting for
    // the readers to finish, or a transaction under way. For a caller that does not hold it.
    bool TableByteHeldElsewhere();

    // File. Open reads header and descriptors (8961 for more than 1,024 fields or a record
    // size below 9); a failed open leaves the file closed.
    void Open() override;
    // Frees the descriptors, drops the cache, closes the file.
    void Close() override;
    // Creates the file empty and sets up header and descriptors in memory (both dirty; they
    // reach the file with the table's next flush). The descriptors come with their physical
    // sizes and offsets filled in. 9492 for more than 1,024 fields, 9498 for more than 128
    // BLOB fields, 9477 for a record size above 65,535; nothing changes then.
    void CreateTable(int16_t languageId, int16_t sortId, const TFieldDescriptor* descriptors,
                     int fieldCount, uint32_t blobBlockSize, const std::string& description,
                     const std::string& password, bool encrypted, int16_t userMajorVersion,
                     int16_t userMinorVersion);
    // Cuts the file after the descriptors and resets the counters (header dirty); the caller
    // drops the cache.
    void EmptyFile();
    // Checks header, descriptors and file length: 12035 for another version, 15878 for a
    // language that is not installed, 8961 for anything else that does not fit.
    void Verify();
    void CheckVersion();
    // Refuses, before anything is written, field descriptors that Verify would refuse once
    // they are stored: 10038 for a name (empty, not starting a name, longer than its
    // descriptor holds, or another field's), 10006 for a default or limit, 10000 for
    // anything else (number, type, sizes, scale, offset), each naming the field as given.
    void CheckDefinition(const TFieldDescriptor* descriptors, int fieldCount) const;

    // Remote tables: the header and descriptors come from server replies. The remote client
    // hands over the bytes of each item.
    void ReadRemoteHeader(const uint8_t* header);
    void ReadRemoteDescriptor(int position, const uint8_t* descriptor);
    void ReadRemoteCounters(int32_t physicalRecordCount, int32_t lastAutoInc, double changeTime);

    TTableContext& GetTable() const { return Table; }

private:
    // The first descriptor Verify would refuse, with the code a definition check raises for
    // it (0 for none); sets each descriptor's physical size and scale from its type and
    // counts the record size into offset and the BLOB fields as it goes. givenSizes: a
    // physical size other than the type's is a fault (else it is set right).
    struct TDescriptorFault {
        uint16_t Code = 0;
        int Field = 0;
    };
    static TDescriptorFault DescriptorsFault(std::vector<TFieldDescriptor>& fields,
                                             int64_t& offset, int& blobFields, bool givenSizes);

    void BeforeChange() override { Table.BeforeFileChange(); }
    friend class TRecord;
    friend class TRecordStack;
    friend class TSortRebuild;

    void WriteAt(int64_t offset, const void* buffer, int64_t count);
    void ReadHeaderBytes(uint8_t* bytes);
    void AcceptHeader(const uint8_t* bytes, bool keepDirtyByte);
    void SetupForRecordSize();
    void FreeDescriptors();

    // Cache. Every cached record is in the map and in the clean or the dirty list; a parked
    // record is in neither, and a record is never both cached and parked.
    //
    // The cached record, or a parked one taken back into a cache object; nullptr for
    // neither.
    TRecord* FindInCache(int32_t recordNo);
    // The cached record only.
    TRecord* FindCachedObject(int32_t recordNo);
    TRecord* Unpark(int32_t recordNo);
    // Under the transaction lock (not for a temporary table): the oldest dirty record that no
    // one holds and no run being read covers goes to the parked images, and its object is
    // handed out (in no list, no run); nullptr when there is none or no lock.
    TRecord* ParkOldestDirty();
    // The record lies in the run being read (ReadAheadOffset, ReadAheadLength), whose merge
    // must find it as it is.
    bool InRunBeingRead(int32_t recordNo) const;
    // Cached or parked.
    bool IsCachedOrParked(int32_t recordNo) const {
        return Cached.Find(recordNo) != nullptr || Parked.Find(recordNo) != nullptr;
    }
    // The record's dirty flag changed: it changes lists.
    void Relist(TRecord* record) { Lists.Relist(record); }
    TRecord* FindEvictable();
    void RemoveFromCache(TRecord* record);
    // An object for a new cached record (from the pool or evicted); in no list.
    TRecord* ObtainRecordObject();
    // Puts a new record object into both lists, numbered.
    void AddToCache(TRecord* record, int32_t recordNo);
    TRecord* AppendRecord();
    void ReadRun(int32_t recordNo, int32_t count, int direction);
    // Caches recordNo from the copied run that holds it, without reading the file again
    // (a run stands for the file as a clean cached record does); false when no run holds it.
    bool CacheFromCopiedRun(int32_t recordNo);
    // The image of recordNo, which none of the runs CopyImage reads from holds, in a new run
    // read for it (the read lock first: false as GetRecord).
    bool ReadRunImage(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                      bool readAhead, const uint8_t*& bytes);
    // In index order, when the records the cursor visits next lie apart: their images
    // gathered into one run (each a copy out of the file), recordNo's first. False when the
    // cursor cannot tell them or they are too few; the caller reads as ever.
    bool GatherRun(TRecordCursor& cursor, int32_t recordNo, int direction, const uint8_t*& bytes);
    // How many records a miss at recordNo reads (GetRecord's run rule).
    int32_t RunLength(TRecordCursor* cursor, int32_t recordNo, int direction, bool indexOrder,
                      bool readAhead);

    TTableContext& Table;
    TDataHeader Header;
    // Header and descriptors of an open (or created) file are in place: a re-read header
    // must keep its layout.
    bool Established = false;
    bool DescriptorsDirty = false;
    // This program put the write-back mark on disk; the held header does not carry it.
    bool MarkOnDisk = false;
    std::vector<TFieldDescriptor> Descriptors;

    uint8_t* ReadBuffer = nullptr;
    int64_t ReadBufferCapacity = 0;
    uint8_t* WriteBuffer = nullptr;
    int64_t WriteBufferCapacity = 0;
    // The run being read: write-back leaves its records alone.
    int64_t ReadAheadOffset = 0;
    int64_t ReadAheadLength = 0;
    int32_t ReadAheadCount = 1;

    TCacheLists<TRecord> Lists;
    TNumberedMap<TRecord> Cached;     // every cached record by its number
    // A transaction's dirty records beyond the cache's room, as images (parked_records.h).
    TParkedRecords Parked;
    // The scratch of the write-back: each record with its number beside it, so that sorting
    // a transaction's many records compares numbers instead of visiting every record (they lie
    // all over the heap) at each comparison.
    struct TWriteItem {
        int32_t RecordNumber = 0;
        TRecord* Record = nullptr;
    };
    std::vector<TWriteItem> WriteList;
    // New records of the run being merged: cached (in the recently-used list) but joining
    // the sorted ring only at the end of the merge, all at once.
    std::vector<TRecord*> RunRecords;
    std::vector<TRecord*> DetachedRecords;
    int32_t Capacity = 0;
    // The default settings' cache limit for this record size: a transaction keeps at most
    // this many dirty records as objects, whatever the cache's size.
    int32_t DefaultRoom = 1;
    TRecordStack Pool;
    // The runs CopyImage reads from.
    TRecordRuns CopiedRuns;
};

}  // namespace quarne
