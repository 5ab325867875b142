/*
 * Holds a table's index file in memory as one header and a page cache for each index slot, and
 * moves both to and from disk. Opening reads and checks the header; after that GetPage serves a
 * slot's pages from its cache or reads them, and NewPage and FreePage take pages from and return
 * them to the slot's free chain. Changed pages wait on dirty lists until WriteDirtyPages writes
 * them in page order, and WriteHeader raises the change counter that HeaderChanged compares to
 * notice a change. Temporary indexes use the same slots and caches, but their pages are numbered
 * in and written to a file of their own, and their descriptors are left out of the header written.
 */
#include "engine/storage/index_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/storage/byte_order.h"
#include "engine/storage/cipher.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_list.h"
#include "engine/storage/literal_checks.h"
#include "engine/storage/lock_retry.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/text_utils.h"

namespace quarne {

namespace {

constexpr int64_t MaxPageNumber = 2000000000;
constexpr int64_t MaxFileBytes = 4000000000;
// The highest next-page number a file can reach: its last page ends within MaxFileBytes.
constexpr int64_t MaxNextPageNumber = MaxFileBytes / IndexPageSize;
// A trim or drop that lets go of at least this many pages (16 MB and more) gives the heap's
// free memory back to the system.
constexpr size_t ManyPagesFreed = 4096;
// One setting for all index files of the process.
TLockRetry LockRetry;

// Reads the name from a stored field descriptor: its length at byte 2, cut to 30, and its
// characters from byte 3.
std::string FieldName(const uint8_t* descriptor) {
    const int length = std::min<int>(descriptor[2], 30);
    return std::string(reinterpret_cast<const char*>(descriptor + 3), length);
}

// Page 0 is the header, so 0 in a descriptor means no page. With a next page number of 5 the
// values 0 to 4 pass; with 1 the file has no pages yet and only 0 does.
bool PageNumberValid(int32_t page, int32_t nextPage) {
    if (nextPage <= 1) return page == 0;
    return page >= 0 && page <= nextPage - 1;
}

}  // namespace

void SetIndexFileLockRetryForTests(int32_t tries, int32_t waitMilliseconds) {
    LockRetry.Set(tries, waitMilliseconds);
}

void ResetIndexFileLockRetry() {
    LockRetry.Reset();
}

// Header images.

void TIndexHeader::Load(const uint8_t* image) {
    ChangeCounter = LoadI32LE(image + ChangeCounterOffset);
    Version = image[VersionOffset];
    NextPageNumber = LoadI32LE(image + NextPageOffset);
    IndexCount = image[IndexCountOffset];
    for (int s = 0; s < IndexSlotCount; ++s) {
        // Every slot is loaded, in use or not: slots past the index count may still carry the free
        // pages of a removed index.
        Slots[s].Load(image + DescriptorsOffset + TIndexDescriptor::Size * s);
    }
    RecordCount = LoadI32LE(image + RecordCountOffset);
    NoPrimaryIndex = image[NoPrimaryIndexOffset];
    DirtyFlag = image[DirtyFlagOffset];
}

void TIndexHeader::Store(uint8_t* image) const {
    std::memset(image, 0, IndexPageSize);
    StoreI32LE(image + ChangeCounterOffset, ChangeCounter);
    image[VersionOffset] = Version;
    StoreI32LE(image + NextPageOffset, NextPageNumber);
    image[IndexCountOffset] = IndexCount;
    for (int s = 0; s < IndexSlotCount; ++s) {
        Slots[s].Store(image + DescriptorsOffset + TIndexDescriptor::Size * s);
    }
    StoreI32LE(image + RecordCountOffset, RecordCount);
    image[NoPrimaryIndexOffset] = NoPrimaryIndex;
    image[DirtyFlagOffset] = DirtyFlag;
}

// The file.

TIndexFile::TIndexFile(TTableContext& table) : Table(table), Pool(this) {
    for (auto& cache : Caches)
        cache.Capacity = CacheLimit();
}

// Pages and buffers are given back even when the file was never opened or its closing raised. The
// buffers are freed with free, matching how ResizeBlockBuffer's blocks are held here.
TIndexFile::~TIndexFile() {
    try {
        Close();
    } catch (...) {
        // Closing in a destructor gives back what it can and never throws.
    }
    DropAllPages();
    CloseTemporaryFile();
    std::free(ReadBuffer);
    std::free(WriteBuffer);
}

void TIndexFile::RaiseHeaderCorrupt() const {
    Table.RaiseError(QUARNE_HEADERCORRUPT);
}

void TIndexFile::CheckSlot(uint8_t slot) const {
    if (slot >= IndexSlotCount) Table.RaiseError(QUARNE_INDEXCORRUPT);
}

uint8_t TIndexFile::CursorSlot(const TIndexCursor& cursor) const {
    const uint8_t slot = cursor.GetIndexSlot();
    CheckSlot(slot);
    return slot;
}

void TIndexFile::Open() {
    if (Opened) return;
    TFileHandler::Open();
    try {
        ReadHeader();
    } catch (...) {
        // The base Close is enough, since no page or temporary index exists yet; without it a file
        // with a refused header would stay open.
        TFileHandler::Close();
        throw;
    }
}

// Nothing is written here: changed pages and a changed header are dropped, so whoever wants them
// kept must write them before closing.
void TIndexFile::Close() {
    if (!Opened) return;
    DropTemporaryIndexes();
    DropAllPages();
    TFileHandler::Close();
}

// The header exists in memory alone until WriteHeader runs, which the dirty mark asks for. Pages
// are numbered from 1 because the header fills page 0, and the key sizes 5 and 68 are the ones
// CheckHeader insists on.
void TIndexFile::CreateFile() {
    TFileHandler::CreateFile();
    DropAllPages();
    Header = TIndexHeader{};
    Header.Version = IndexFileVersion;
    Header.NextPageNumber = 1;
    Header.Slots[IdentityIndexSlot].Name = "Sys Deleted";
    Header.Slots[IdentityIndexSlot].KeySize = 5;
    Header.Slots[IdentityIndexSlot].KeyCompression = 0;
    Header.Slots[FullTextIndexSlot].Name = "Sys Text";
    Header.Slots[FullTextIndexSlot].KeySize = 68;
    Header.Slots[FullTextIndexSlot].KeyCompression = 3;
    Header.RecordCount = 0;
    HeaderDirty = true;
}

// The checks every header passes before it is taken: what the pages and slots rely on.
void TIndexFile::CheckHeader(const TIndexHeader& header) const {
    if (header.IndexCount > MaxSecondaryIndexes) RaiseHeaderCorrupt();
    if (header.NextPageNumber < 1 || header.NextPageNumber > MaxNextPageNumber) {
        RaiseHeaderCorrupt();
    }
    // All slots are checked, not just those the index count covers, because a slot past it can
    // hold a removed index whose free chain the next index added will use.
    for (int s = 0; s < IndexSlotCount; ++s) {
        const TIndexDescriptor& d = header.Slots[s];
        if (d.KeySize > MaxIndexKeySize || d.KeyCompression > 3 || d.FieldCount > MaxIndexFields ||
            !PageNumberValid(d.RootPage, header.NextPageNumber) ||
            !PageNumberValid(d.FreeHead, header.NextPageNumber) ||
            !PageNumberValid(d.DataChainPage, header.NextPageNumber)) {
            RaiseHeaderCorrupt();
        }
    }
    // The cursor's identity and full-text keys have these sizes.
    if (header.Slots[IdentityIndexSlot].KeySize != 5 ||
        header.Slots[FullTextIndexSlot].KeySize != 68) {
        RaiseHeaderCorrupt();
    }
}

// Expects a plain image, unscrambled by the caller. A refused image leaves the header in memory as
// it was, because the new one is loaded and checked apart and takes its place last.
void TIndexFile::LoadHeaderImage(const uint8_t* image) {
    for (int s = 0; s < IndexSlotCount; ++s) {
        // The name's length byte is tested in the raw image, since Load cuts a longer name to 30
        // and the damage would no longer show.
        if (image[TIndexHeader::DescriptorsOffset + TIndexDescriptor::Size * s] > IndexNameLength) {
            RaiseHeaderCorrupt();
        }
    }
    TIndexHeader fresh;
    fresh.Load(image);
    CheckHeader(fresh);
    Header = std::move(fresh);
    HeaderDirty = false;
}

void TIndexFile::SetHeaderImage(const uint8_t* image) {
    LoadHeaderImage(image);
}

void TIndexFile::ReadHeader() {
    if (ReadCapacity < IndexPageSize) {
        ResizeBlockBuffer(IndexPageSize, 4096, ReadBuffer, ReadCapacity);
    }
    int64_t n;
    {
        TFileAccessGuard access(*this);
        Seek(0, 0);
        // A short read is allowed so that a file cut within its header is reported as a damaged
        // header and not as a failed read.
        n = Read(ReadBuffer, IndexPageSize, true);
    }
    if (n < IndexPageSize) RaiseHeaderCorrupt();
    if (IsEncrypted()) UnscrambleWithDataKey(ReadBuffer, IndexPageSize);
    LoadHeaderImage(ReadBuffer);
}

// True means the counter differed and the new header has been taken. Cached pages of lasting
// indexes are not dropped here, so the caller has to deal with those read under the old header.
bool TIndexFile::HeaderChanged() {
    // The counter alone answers "unchanged", the common case, without reading the header.
    uint32_t counter = 0;
    // The shortcut is closed to encrypted files, whose first bytes are scrambled and cannot be
    // compared with the counter.
    if (!IsEncrypted() && PeekHeadWord(counter) &&
        static_cast<int32_t>(counter) == Header.ChangeCounter)
        return false;
    if (ReadCapacity < IndexPageSize) {
        ResizeBlockBuffer(IndexPageSize, 4096, ReadBuffer, ReadCapacity);
    }
    int64_t n;
    {
        TFileAccessGuard access(*this);
        Seek(0, 0);
        n = Read(ReadBuffer, IndexPageSize, true);
    }
    if (n < IndexPageSize) RaiseHeaderCorrupt();
    if (IsEncrypted()) UnscrambleWithDataKey(ReadBuffer, IndexPageSize);
    if (LoadI32LE(ReadBuffer + TIndexHeader::ChangeCounterOffset) == Header.ChangeCounter) {
        return false;
    }
    // Temporary indexes live only here; they survive when their slots still follow the
    // file's indexes (which cannot change while the table is shared).
    std::vector<std::pair<uint8_t, TIndexDescriptor>> temporaries;
    for (uint8_t s = 1; s <= Header.IndexCount; ++s) {
        if (Header.Slots[s].Temporary != 0) temporaries.emplace_back(s, Header.Slots[s]);
    }
    // The old header is kept because dropping the temporary indexes needs the slots and marks they
    // had before the new one was loaded.
    TIndexHeader held = Header;
    LoadHeaderImage(ReadBuffer);
    if (!temporaries.empty()) {
        bool keep = true;
        uint8_t count = Header.IndexCount;
        for (const auto& [slot, descriptor] : temporaries) {
            // Temporary indexes must continue the file's numbering. One held in slot 3 stays when
            // the new header counts 2 indexes; when it counts 3, slot 3 belongs to the file and
            // the temporary one is dropped.
            if (slot != count + 1) keep = false;
            ++count;
        }
        if (keep && count <= MaxSecondaryIndexes) {
            for (const auto& [slot, descriptor] : temporaries)
                Header.Slots[slot] = descriptor;
            Header.IndexCount = count;
        } else {
            // Drop them as DropTemporaryIndexes would, against the descriptors they had.
            TIndexHeader fresh = Header;
            // DropTemporaryIndexes works on Header, so the old one is put back for the call to
            // find their pages, and the new one returns afterwards.
            Header = held;
            DropTemporaryIndexes();
            Header = fresh;
        }
    }
    return true;
}

// Works on a copy, so the slots in memory keep their places. With slot 2 of 3 temporary, slot 3 is
// stored as slot 2, slot 3 is stored empty and the count becomes 2.
void TIndexFile::GetHeaderImage(uint8_t* image) const {
    TIndexHeader copy = Header;
    // No temporary index reaches the file; indexes after one move down into its place.
    uint8_t count = 0;
    for (uint8_t s = 1; s <= Header.IndexCount; ++s) {
        if (Header.Slots[s].Temporary != 0) continue;
        copy.Slots[++count] = Header.Slots[s];
    }
    for (uint8_t s = count + 1; s <= Header.IndexCount; ++s)
        copy.Slots[s] = TIndexDescriptor{};
    copy.IndexCount = count;
    if (copy.Slots[0].Temporary != 0) copy.Slots[0] = TIndexDescriptor{};
    copy.Store(image);
}

// Returns whether the header was written. A forced write raises the counter even when the header
// itself is unchanged, so that others learn of changed pages.
bool TIndexFile::WriteHeader(bool force) {
    if (!force && !HeaderDirty) return false;
    // Counted unsigned so that the step past 2147483647 wraps to -2147483648 instead of
    // overflowing. Readers test for difference, not for order, so the wrap does no harm.
    Header.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(Header.ChangeCounter) + 1u);
    Header.DirtyFlag = HeaderDirty ? 1 : 0;
    if (WriteCapacity < IndexPageSize) {
        ResizeBlockBuffer(IndexPageSize, 4096, WriteBuffer, WriteCapacity);
    }
    GetHeaderImage(WriteBuffer);
    // Scrambling is done on the buffer, after the image is complete; the header in memory stays
    // plain.
    if (IsEncrypted()) ScrambleWithDataKey(WriteBuffer, IndexPageSize);
    {
        TFileAccessGuard access(*this);
        Seek(0, 0);
        Write(WriteBuffer, IndexPageSize);
    }
    Table.MarkWritten();
    // Cleared after the write has succeeded, so a write that raises leaves the header marked for
    // another try.
    HeaderDirty = false;
    return true;
}

// Keeps the index definitions and forgets every page: the file is cut after the header page and
// all roots, free chains and data chains go back to 0. The header on disk still has the old
// numbers until WriteHeader runs.
void TIndexFile::EmptyFile() {
    {
        TFileAccessGuard access(*this);
        Seek(0, IndexPageSize);
        // A write of no bytes cuts the file at the position just set.
        Write(nullptr, 0);
    }
    if (Table.GetSettings().ForceBufferFlush) Flush();
    Header.Version = IndexFileVersion;
    Header.NextPageNumber = 1;
    Header.RecordCount = 0;
    for (auto& d : Header.Slots) {
        d.RootPage = 0;
        d.FreeHead = 0;
        d.DataChainPage = 0;
    }
    HeaderDirty = true;
}

void TIndexFile::CheckVersion() {
    if (Header.Version != IndexFileVersion) Table.RaiseError(QUARNE_OLDVERSION);
}

// Finds the first fault in a set of slots and returns its code and slot, or code 0 for none. It
// raises nothing, so that CheckDefinition can name the index at fault while Verify turns any fault
// into a damaged header. The lookup gives a field's stored descriptor for its number, or null for
// an unknown one.
TIndexFile::TSlotFault TIndexFile::SlotsFault(const TIndexDescriptor* slots, int indexCount,
                                             bool noPrimary, const TFieldLookup& field) {
    const unsigned char* upper = UpperCaseMap(0);
    for (int s = 0; s <= indexCount; ++s) {
        const TIndexDescriptor& d = slots[s];
        if (s > 0) {
            const std::string name = TrimBlanks(d.Name);
            if (name.empty() || name.size() > IndexNameLength ||
                !IsIdentStartChar(upper[static_cast<unsigned char>(name[0])]))
                return {QUARNE_INVALIDINDEXNAME, s};
            // Comparing with the earlier slots alone still covers every pair, and the later of two
            // equal names is the one reported.
            for (int t = 1; t < s; ++t)
                if (SameText(TrimBlanks(slots[t].Name), name)) return {QUARNE_INDEXEXISTS, s};
        } else if (!d.Name.empty() || (!noPrimary && d.Unique == 0)) {
            return {QUARNE_INVALIDIDXDESC, s};
        }
        if (d.FieldCount > MaxIndexFields) return {QUARNE_INDEXLIMIT, s};
        int sum = 0;
        bool ended = false;
        for (int i = 0; i < MaxIndexFields; ++i) {
            const uint16_t number = d.FieldNumbers[i];
            // Numbers fill the array from the front and a zero ends them: {3, 5, 0, ...} passes,
            // {3, 0, 5, ...} does not.
            if (number == 0) {
                ended = true;
                continue;
            }
            if (ended) return {QUARNE_INVALIDIDXDESC, s};
            const uint8_t* stored = field(number);
            if (stored == nullptr) {
                // A table without a primary index may have leftover field numbers in slot 0 that
                // name no field; they end the list instead of counting as a fault.
                if (s == 0 && noPrimary) break;
                return {QUARNE_INVALIDIDXDESC, s};
            }
            if (stored[FieldDescTypeOffset] == FieldType::Blob) return {QUARNE_SEARCHCOLREQD, s};
            // Each field takes its key size and one byte more, and a non-unique index adds 4 bytes
            // for the record id. Fields of 20 and 4 bytes make 21 + 5 = 26, or 30 when not unique.
            sum += GetFieldKeySize(stored) + 1;
        }
        if (d.Unique == 0) sum += 4;
        if (sum > MaxIndexKeySize || (sum == 0 && !(s == 0 && noPrimary)))
            return {QUARNE_INVALIDKEY, s};
    }
    // The full-text slot lies outside the loop's range and has rules of its own: it may have no
    // fields, and those it has must be strings or memos. Its name and key length are not looked
    // at.
    const TIndexDescriptor& text = slots[FullTextIndexSlot];
    if (text.FieldCount > MaxIndexFields) return {QUARNE_INDEXLIMIT, FullTextIndexSlot};
    bool ended = false;
    for (int i = 0; i < MaxIndexFields; ++i) {
        const uint16_t number = text.FieldNumbers[i];
        if (number == 0) {
            ended = true;
            continue;
        }
        if (ended) return {QUARNE_INVALIDIDXDESC, FullTextIndexSlot};
        const uint8_t* stored = field(number);
        if (stored == nullptr) return {QUARNE_INVALIDIDXDESC, FullTextIndexSlot};
        const uint8_t type = stored[FieldDescTypeOffset];
        const bool memo =
            type == FieldType::Blob && stored[FieldDescSubTypeOffset] == FieldSubType::Memo;
        if (type != FieldType::String && !memo) return {QUARNE_SEARCHCOLREQD, FullTextIndexSlot};
    }
    return {};
}

// Checks a definition before it is created, by building the slots as they would be stored and
// asking SlotsFault. The definitions array must reach the full-text slot, whatever the number of
// secondary indexes.
void TIndexFile::CheckDefinition(const TIndexDescriptor* definitions, int secondaryCount,
                                 const TFieldDescriptor* fields, int fieldCount) const {
    if (secondaryCount < 0 || secondaryCount > MaxSecondaryIndexes)
        Table.RaiseError(QUARNE_INDEXLIMIT);
    // The slots as the create stores them: the primary one nameless and unique, or none.
    std::array<TIndexDescriptor, IndexSlotCount> slots{};
    const bool noPrimary = definitions[PrimaryIndexSlot].FieldCount == 0;
    if (!noPrimary) {
        slots[PrimaryIndexSlot] = definitions[PrimaryIndexSlot];
        slots[PrimaryIndexSlot].Name.clear();
        slots[PrimaryIndexSlot].Unique = 1;
    }
    for (int s = 1; s <= secondaryCount; ++s)
        slots[static_cast<size_t>(s)] = definitions[s];
    slots[FullTextIndexSlot] = definitions[FullTextIndexSlot];
    // SlotsFault reads fields in their stored form, so each is stored once here; the lookup below
    // hands out pointers into this vector, which must not be resized after that.
    std::vector<std::array<uint8_t, FieldDescriptorSize>> stored(static_cast<size_t>(fieldCount));
    for (int i = 0; i < fieldCount; ++i)
        fields[i].Store(stored[static_cast<size_t>(i)].data());
    auto byNumber = [&](uint16_t number) -> const uint8_t* {
        for (int i = 0; i < fieldCount; ++i)
            if (fields[i].FieldNumber == number) return stored[static_cast<size_t>(i)].data();
        return nullptr;
    };
    const TSlotFault fault = SlotsFault(slots.data(), secondaryCount, noPrimary, byNumber);
    if (fault.Code == 0) return;
    const std::string name = fault.Slot == PrimaryIndexSlot ? std::string("Primary")
                                                            : TrimBlanks(definitions[fault.Slot].Name);
    Table.RaiseError(fault.Code, {}, name);
}

// Goes further than CheckHeader, which has no field descriptors to test against: here the indexes'
// names and fields are compared with the table's own fields.
void TIndexFile::Verify() {
    CheckVersion();
    const bool noPrimary = Header.NoPrimaryIndex != 0;
    const int32_t next = Header.NextPageNumber;
    auto pagesValid = [&](const TIndexDescriptor& d) {
        return PageNumberValid(d.RootPage, next) && PageNumberValid(d.FreeHead, next) &&
               PageNumberValid(d.DataChainPage, next);
    };
    auto stored = [this](uint16_t number) { return Table.GetFieldDescriptorByNumber(number); };
    if (SlotsFault(Header.Slots.data(), Header.IndexCount, noPrimary, stored).Code != 0)
        RaiseHeaderCorrupt();
    for (int s = 0; s <= Header.IndexCount; ++s)
        if (!pagesValid(Header.Slots[s])) RaiseHeaderCorrupt();
    if (!pagesValid(Header.Slots[FullTextIndexSlot])) RaiseHeaderCorrupt();
    // Pages beyond those the header counts are what a flush cut short leaves behind (its
    // pages written, its header not): pages of the tree may point at them, and the next
    // page handed out at the end would overwrite one. Room made ahead of them is zeros.
    if (HasUncountedPages()) RaiseHeaderCorrupt();
}

int64_t TIndexFile::GetRoomLength() const {
    return LengthWithRoom(GetStoredLength(), IndexPageSize, MaxFileBytes);
}

// Looks at no more than one page past the counted length: a byte other than zero there means a
// page was written that the header does not count, while zeros are room made ahead.
bool TIndexFile::HasUncountedPages() {
    const int64_t stored = GetStoredLength();
    const int64_t size = GetSize();
    if (size <= stored) return false;
    std::vector<uint8_t> page(static_cast<size_t>(std::min<int64_t>(size - stored, IndexPageSize)));
    TFileAccessGuard guard(*this);
    Seek(0, stored);
    // The size said these bytes were there, so a short read is answered as a fault too.
    if (Read(page.data(), static_cast<int64_t>(page.size()), true) < static_cast<int64_t>(page.size()))
        return true;
    return std::any_of(page.begin(), page.end(), [](uint8_t b) { return b != 0; });
}

// Descriptors.

const TIndexDescriptor& TIndexFile::GetIndexDescriptor(uint8_t slot) const {
    // The result refers to the slot, not to a copy: it shows other values once a header is read
    // again or slots move, so keep a copy across such calls.
    CheckSlot(slot);
    return Header.Slots[slot];
}

const std::array<uint16_t, MaxIndexFields>& TIndexFile::GetIndexFieldNumbers(uint8_t slot) const {
    return GetIndexDescriptor(slot).FieldNumbers;
}

// The bound leaves out the identity and full-text slots, whose pages are always kept in the
// table's own file.
bool TIndexFile::IsTemporarySlot(uint8_t slot) const {
    return slot <= MaxSecondaryIndexes && Header.Slots[slot].Temporary != 0;
}

// The free chain and data chain survive, so the pages on them are not lost and the next index in
// the slot can use them.
void TIndexFile::ClearDescriptor(TIndexDescriptor& descriptor) {
    const int32_t freeHead = descriptor.FreeHead;
    const int32_t dataChain = descriptor.DataChainPage;
    descriptor = TIndexDescriptor{};
    descriptor.FreeHead = freeHead;
    descriptor.DataChainPage = dataChain;
}

// Copies what defines an index and leaves the target's root page, free chain, data chain,
// restructure mark and temporary mark alone; callers set those themselves.
void TIndexFile::CopyDefinition(TIndexDescriptor& target,
                                const TIndexDescriptor& definition) const {
    target.Name = definition.Name.substr(0, IndexNameLength);
    target.KeySize = definition.KeySize;
    target.Descending = definition.Descending;
    target.CaseInsensitive = definition.CaseInsensitive;
    target.Unique = definition.Unique;
    target.NoSubtreeCount = definition.NoSubtreeCount;
    target.KeyCompression = definition.KeyCompression;
    target.FieldCount = definition.FieldCount;
    target.FieldNumbers = definition.FieldNumbers;
    target.FieldDescending = definition.FieldDescending;
}

// Refuses BLOB fields as keys. A number that names no field passes here, so this is not a full
// check of the definition.
void TIndexFile::CheckDefinitionFields(const TIndexDescriptor& definition,
                                       const std::string& indexName) const {
    for (int i = 0; i < std::min<int>(definition.FieldCount, MaxIndexFields); ++i) {
        const uint8_t* field = Table.GetFieldDescriptorByNumber(definition.FieldNumbers[i]);
        if (field != nullptr && field[FieldDescTypeOffset] == FieldType::Blob) {
            Table.RaiseError(QUARNE_SEARCHCOLREQD, FieldName(field), indexName);
        }
    }
}

void TIndexFile::AddPrimaryIndex(const TIndexDescriptor& definition) {
    TIndexDescriptor& slot = Header.Slots[PrimaryIndexSlot];
    // A key size other than 0 is the sign that a primary index is already defined.
    if (slot.KeySize != 0) Table.RaiseError(QUARNE_PRIMARYKEYREDEFINE, {}, "Primary");
    if (definition.FieldCount > MaxIndexFields) {
        Table.RaiseError(QUARNE_INDEXLIMIT, {}, "Primary");
    }
    // A definition without fields is a valid request for a table with no primary index; it sets
    // the flag and leaves the slot as it is.
    if (definition.FieldCount == 0) {
        if (Header.NoPrimaryIndex == 0) {
            Header.NoPrimaryIndex = 1;
            HeaderDirty = true;
        }
        return;
    }
    CheckDefinitionFields(definition, "Primary");
    Header.NoPrimaryIndex = 0;
    CopyDefinition(slot, definition);
    // Whatever the caller passed, the primary index is stored nameless, unique and lasting, the
    // first two being what SlotsFault requires of it.
    slot.Name.clear();
    slot.Unique = 1;
    slot.Temporary = 0;
    HeaderDirty = true;
}

void TIndexFile::AddSecondaryIndex(const TIndexDescriptor& definition) {
    const std::string& name = definition.Name;
    if (Header.IndexCount >= MaxSecondaryIndexes || definition.FieldCount > MaxIndexFields) {
        Table.RaiseError(QUARNE_INDEXLIMIT, {}, name);
    }
    if (name.empty()) Table.RaiseError(QUARNE_INDEXNAMEREQUIRED);
    if (!IsIdentStartChar(static_cast<unsigned char>(name[0]))) {
        Table.RaiseError(QUARNE_INVALIDINDEXNAME, {}, name);
    }
    const std::string trimmed = TrimBlanks(name);
    for (int s = 1; s <= Header.IndexCount; ++s) {
        if (SameText(TrimBlanks(Header.Slots[s].Name), trimmed)) {
            Table.RaiseError(QUARNE_INDEXEXISTS, {}, name);
        }
    }
    CheckDefinitionFields(definition, name);
    const bool temporary = definition.Temporary != 0;
    // The temporary file is made when the first temporary index needs it, and before the slot is
    // touched, so a failure to create it adds no index.
    if (temporary && TempFile == nullptr) CreateTemporaryFile();
    const uint8_t s = static_cast<uint8_t>(Header.IndexCount + 1);
    TIndexDescriptor& slot = Header.Slots[s];
    // A slot that held a removed index hands its free pages (and the cached ones) on to a
    // lasting index. A temporary index starts afresh in the temporary file: the slot's
    // cached pages belong to the table's file and go there first.
    if (temporary) {
        // This must come before the slot is marked temporary: from then on SlotFile and
        // WriteDirtyPages would send these pages to the temporary file.
        if (Caches[s].Lists.Dirty().Front != nullptr) WriteDirtyPages(false);
        DropSlotPages(s, false);
    }
    CopyDefinition(slot, definition);
    // No root page means an empty tree; the caller fills the index afterwards.
    slot.RootPage = 0;
    slot.Temporary = temporary ? 1 : 0;
    if (temporary) {
        // These numbers count pages in the table's file and would name other pages, or none, in
        // the temporary one.
        slot.FreeHead = 0;
        slot.DataChainPage = 0;
    }
    Header.IndexCount = s;
    HeaderDirty = true;
}

// Redefines a slot in place: the root page goes to 0, so the old tree is no longer reached, while
// the free chain and data chain stay. A result equal to what the slot holds leaves the header
// clean.
void TIndexFile::SetIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
    CheckSlot(slot);
    TIndexDescriptor updated = Header.Slots[slot];
    CopyDefinition(updated, definition);
    updated.RootPage = 0;
    updated.Temporary = definition.Temporary;
    updated.RestructureMark = 0;
    // The full-text key has one size whatever the definition says.
    if (slot == FullTextIndexSlot) updated.KeySize = 68;
    if (updated == Header.Slots[slot]) return;
    Header.Slots[slot] = std::move(updated);
    HeaderDirty = true;
}

// Changes the name and field numbers alone and keeps the root page, so the existing tree goes on
// being used. The key size and order cannot be changed this way.
void TIndexFile::UpdateIndexDescriptor(uint8_t slot, const TIndexDescriptor& definition) {
    CheckSlot(slot);
    TIndexDescriptor& d = Header.Slots[slot];
    const std::string name = definition.Name.substr(0, IndexNameLength);
    if (d.Name == name && d.FieldNumbers == definition.FieldNumbers) return;
    d.Name = name;
    d.FieldNumbers = definition.FieldNumbers;
    HeaderDirty = true;
}

// Moves a descriptor with its cached pages, and renumbers the pages because each finds its cache
// through its own slot number. The source descriptor is left as a copy, which the caller must
// overwrite or clear; the target's former pages end up in the source's cache.
void TIndexFile::MoveSlot(uint8_t from, uint8_t to) {
    Header.Slots[to] = Header.Slots[from];
    std::swap(Caches[to], Caches[from]);
    Caches[to].Pages.ForEach([&](TPage* page) { page->Slot = to; });
    Caches[from].Pages.ForEach([&](TPage* page) { page->Slot = from; });
}

// For the primary index only the no-primary flag is set, and the descriptor stays. Without remove,
// or for a slot past the last index, no slot moves and the header is merely marked changed.
void TIndexFile::DeleteIndexDescriptor(uint8_t slot, bool remove) {
    CheckSlot(slot);
    if (slot == PrimaryIndexSlot) {
        Header.NoPrimaryIndex = 1;
    } else if (remove && slot <= Header.IndexCount) {
        // The removed descriptor (with its free pages and cached pages) goes just past the
        // last one in use, for the next index added.
        const TIndexDescriptor saved = Header.Slots[slot];
        TSlotCache savedCache = std::move(Caches[slot]);
        // A moved-from cache is not sure to be empty, and MoveSlot swaps this one upwards, so it
        // is reset outright.
        Caches[slot] = TSlotCache{};
        const uint8_t last = Header.IndexCount;
        // Removing slot 2 of 4 moves 3 to 2 and 4 to 3, puts the removed index in 4 and lowers the
        // count to 3.
        for (uint8_t s = slot; s < last; ++s)
            MoveSlot(s + 1, s);
        Header.Slots[last] = saved;
        Caches[last] = std::move(savedCache);
        Caches[last].Pages.ForEach([&](TPage* page) { page->Slot = last; });
        --Header.IndexCount;
    }
    HeaderDirty = true;
}

// Slot 0 is searched too; the primary index has no name, so an empty name is reported as existing.
bool TIndexFile::IndexNameExists(const std::string& name) const {
    for (int s = 0; s <= Header.IndexCount; ++s) {
        if (SameText(Header.Slots[s].Name, name)) return true;
    }
    return false;
}

void TIndexFile::SetIndexCount(uint8_t count) {
    if (count > MaxSecondaryIndexes) Table.RaiseError(QUARNE_INDEXLIMIT);
    if (count == Header.IndexCount) return;
    Header.IndexCount = count;
    HeaderDirty = true;
}

void TIndexFile::SetNoPrimaryIndex(bool flag) {
    if ((Header.NoPrimaryIndex != 0) == flag) return;
    Header.NoPrimaryIndex = flag ? 1 : 0;
    // Clears the definition but keeps its free pages for a primary index added later.
    if (flag) ClearDescriptor(Header.Slots[PrimaryIndexSlot]);
    HeaderDirty = true;
}

// Closes the gaps that temporary indexes leave: with slot 2 of 3 temporary, its pages are dropped,
// slot 3 moves to 2, slot 3 is cleared and the count becomes 2. Pages go even when in use, so no
// caller may still hold one.
void TIndexFile::RemoveTemporaryDescriptors() {
    uint8_t count = 0;
    for (uint8_t s = 1; s <= Header.IndexCount; ++s) {
        if (Header.Slots[s].Temporary != 0) {
            DropSlotPages(s, true);
            Header.Slots[s] = TIndexDescriptor{};
            continue;
        }
        ++count;
        if (count != s) {
            MoveSlot(s, count);
            // MoveSlot left a copy behind, which would name the same pages from two slots.
            Header.Slots[s] = TIndexDescriptor{};
        }
    }
    Header.IndexCount = count;
    if (Header.Slots[0].Temporary != 0) {
        DropSlotPages(0, true);
        Header.Slots[0] = TIndexDescriptor{};
    }
}

void TIndexFile::DropTemporaryIndexes() {
    // Their descriptors never reached the file, so the header stays as clean as it was.
    RemoveTemporaryDescriptors();
    CloseTemporaryFile();
}

// The unique name is already reserved on disk, and the create takes that file over. TempFile is
// set after the create has succeeded, so a failure leaves no half-made temporary file behind the
// slots.
void TIndexFile::CreateTemporaryFile() {
    auto file = std::make_unique<TFileHandler>();
    file->FileName = MakeUniqueTempName(Table.GetPrivateDirectory(), ".IDX", false);
    file->InMemory = false;
    file->Temporary = true;
    file->CreateFile();
    TempFile = std::move(file);
    TempNextPage = 1;
}

void TIndexFile::CloseTemporaryFile() {
    if (TempFile != nullptr) {
        const std::string name = TempFile->FileName;
        try {
            TempFile->Close();
            // A temporary open is deleted with its last handle; this is for any leftover.
            if (EngineFileExists(name, false)) TempFile->Delete();
        } catch (...) {
            // Forgotten even when closing failed, so that the next temporary index starts a new
            // file with pages from 1.
            TempFile.reset();
            TempNextPage = 1;
            throw;
        }
        TempFile.reset();
    }
    TempNextPage = 1;
}

std::string TIndexFile::GetTemporaryFileName() const {
    return TempFile != nullptr ? TempFile->FileName : std::string();
}

// Header values.

void TIndexFile::SetRecordCount(int32_t count) {
    if (count == Header.RecordCount) return;
    Header.RecordCount = count;
    HeaderDirty = true;
}

void TIndexFile::IncRecordCount() {
    // Counted unsigned so that a count at its limit wraps instead of overflowing; the same holds
    // for the decrease below.
    SetRecordCount(static_cast<int32_t>(static_cast<uint32_t>(Header.RecordCount) + 1u));
}

void TIndexFile::DecRecordCount() {
    SetRecordCount(static_cast<int32_t>(static_cast<uint32_t>(Header.RecordCount) - 1u));
}

void TIndexFile::SetRootPage(uint8_t slot, int32_t pageNumber) {
    CheckSlot(slot);
    TIndexDescriptor& d = Header.Slots[slot];
    if (d.RootPage == pageNumber) return;
    d.RootPage = pageNumber;
    // A temporary index's page numbers never reach the file.
    if (d.Temporary == 0) HeaderDirty = true;
}

void TIndexFile::SetDataChainPage(uint8_t slot, int32_t pageNumber) {
    CheckSlot(slot);
    TIndexDescriptor& d = Header.Slots[slot];
    if (d.DataChainPage == pageNumber) return;
    d.DataChainPage = pageNumber;
    if (d.Temporary == 0) HeaderDirty = true;
}

void TIndexFile::SetFreeHead(uint8_t slot, int32_t pageNumber) {
    CheckSlot(slot);
    TIndexDescriptor& d = Header.Slots[slot];
    if (d.FreeHead == pageNumber) return;
    d.FreeHead = pageNumber;
    if (d.Temporary == 0) HeaderDirty = true;
}

// The table's file and the temporary file number their pages separately, so page 5 of a temporary
// index and page 5 of a lasting one are different pages.
int32_t TIndexFile::NextPageNumber(uint8_t slot) const {
    return IsTemporarySlot(slot) ? TempNextPage : Header.NextPageNumber;
}

void TIndexFile::SetNextPageNumber(uint8_t slot, int32_t number) {
    if (IsTemporarySlot(slot)) {
        TempNextPage = number;
        return;
    }
    if (Header.NextPageNumber == number) return;
    Header.NextPageNumber = number;
    HeaderDirty = true;
}

// The page NewPage will take: the head of the free chain, or the next number at the end of the
// file when the chain is empty. Callers tell the two apart by comparing the result with
// NextPageNumber.
int32_t TIndexFile::NextFreePage(uint8_t slot) const {
    CheckSlot(slot);
    const int32_t head = Header.Slots[slot].FreeHead;
    return head != 0 ? head : NextPageNumber(slot);
}

// The page cache.

TFileHandler& TIndexFile::SlotFile(uint8_t slot) {
    if (!IsTemporarySlot(slot)) return *this;
    if (TempFile == nullptr) Table.RaiseError(QUARNE_INDEXCORRUPT);
    return *TempFile;
}

bool TIndexFile::SlotMatchesKind(uint8_t slot, bool temporary) const {
    return IsTemporarySlot(slot) == temporary;
}

int32_t TIndexFile::CachedPageCount(uint8_t slot) const {
    CheckSlot(slot);
    return static_cast<int32_t>(Caches[slot].Pages.Size());
}

int32_t TIndexFile::CountPagesInUse() const {
    int32_t n = 0;
    for (const TSlotCache& cache : Caches) {
        cache.Pages.ForEach([&](const TPage* page) { n += page->Uses != 0 ? 1 : 0; });
    }
    return n;
}

// A short look at the most recent pages comes before the table lookup, since the same few pages
// tend to be asked for again; the outcome is the same either way.
TPage* TIndexFile::FindCached(TSlotCache& cache, int32_t pageNumber) const {
    if (TPage* recent =
            cache.Lists.FindRecent(pageNumber, 2, [](const TPage* p) { return p->PageNumber; }))
        return recent;
    return cache.Pages.Find(pageNumber);
}

// Moves a page between the clean and dirty lists when its state changes. It relies on the page's
// slot number naming the cache that holds it.
void TIndexFile::PageDirtyChanged(TPage* page) {
    if (page->Slot < IndexSlotCount) Caches[page->Slot].Lists.Relist(page);
}

void TIndexFile::AddToSlotCache(TSlotCache& cache, TPage* page) {
    cache.Pages.Add(page->PageNumber, page);
    cache.Lists.LinkFront(page);
}

// The lists are touched after the table has confirmed that this very page is stored under its
// number; a mismatch raises with the lists unchanged.
void TIndexFile::RemoveFromSlotCache(TSlotCache& cache, TPage* page) {
    if (!cache.Pages.Remove(page->PageNumber, page)) Table.RaiseError(QUARNE_INDEXCORRUPT);
    cache.Lists.Unlink(page);
}

TPage* TIndexFile::EvictionVictim(const TSlotCache& cache) {
    // Only pages in use are passed over (the dirty ones are in the other list), and the
    // path pages among the least recent, up to the path's allowance.
    TPage* oldest = nullptr;
    int32_t pathPages = 0;
    for (TPage* page = cache.Lists.Clean().Back; page != nullptr; page = page->Newer) {
        if (page->Uses != 0) continue;
        const uint8_t type = page->GetPageType();
        if (type != PageType::Root && type != PageType::Interior) return page;
        if (oldest == nullptr) oldest = page;
        // Once more root and interior pages than the allowance have been passed without finding a
        // leaf, the oldest of them is given up, which also bounds the walk.
        if (++pathPages > IndexPathPages) return oldest;
    }
    // No free leaf was found: this is the least recent path page not in use, or null when every
    // clean page is in use.
    return oldest;
}

// Takes the leaf noted in PassedLeaf ahead of any other victim. The note is cleared as it is read
// and serves once; the page may since have been evicted, taken into use or changed, so each is
// tested again.
TPage* TIndexFile::TakePassedLeaf(TSlotCache& cache) {
    const int32_t number = std::exchange(cache.PassedLeaf, 0);
    if (number == 0) return nullptr;
    TPage* page = cache.Pages.Find(number);
    if (page == nullptr || page->Uses != 0 || page->IsDirty() || !page->IsLeaf()) return nullptr;
    RemoveFromSlotCache(cache, page);
    page->ClearUses();
    return page;
}

// Finds an object for a page about to enter the slot's cache: the passed leaf, then the pool while
// there is room, then the least recent page. It comes back belonging to no cache, so the caller
// must add it or push it to the pool.
TPage* TIndexFile::TakeCacheObject(uint8_t slot) {
    TSlotCache& cache = Caches[slot];
    if (TPage* passed = TakePassedLeaf(cache)) return passed;
    if (static_cast<int32_t>(cache.Pages.Size()) < cache.Capacity + IndexPathPages)
        return Pool.Pop();
    // The first round fails when no clean page is free; writing the dirty ones makes them
    // candidates for the second.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (TPage* page = EvictionVictim(cache)) {
            RemoveFromSlotCache(cache, page);
            // Not cleared: a page read into it takes every value from the file, and a new
            // page is cleared by its taker.
            page->ClearUses();
            return page;
        }
        // While the transaction lock is held dirty pages stay in memory: the cache grows.
        if (attempt > 0 || Table.HoldsTransactionLock() || Table.DefersIndexWriteBack()) break;
        if (!WriteDirtyPages(IsTemporarySlot(slot))) break;
    }
    // Nothing could be evicted, so the limit rises a little instead of the request failing;
    // TrimCache brings it down later.
    cache.Capacity += 4;
    return Pool.Pop();
}

void TIndexFile::LoadPage(uint8_t slot, int32_t pageNumber, TPage& page, bool headerOnly) {
    TFileHandler& file = SlotFile(slot);
    {
        TFileAccessGuard access(file);
        // A whole page of a plain file is unpacked where the read mapping shows it: no copy.
        if (!IsEncrypted()) {
            if (const uint8_t* image = file.PeekAtOffset(static_cast<int64_t>(pageNumber) * IndexPageSize,
                                                         IndexPageSize)) {
                // Every line of the page asked for at once: a page the processor's caches do
                // not hold then arrives in about the time of one miss, not of one per line.
                if (!headerOnly)
                    for (int at = 0; at < IndexPageSize; at += 64)
                        __builtin_prefetch(image + at);
                // Unpacked while the access guard is still held, because the mapped bytes may be
                // used no longer than that.
                page.ReadFromPlainImage(image, headerOnly);
                return;
            }
        }
    }
    // Reached for encrypted files and when the page cannot be shown in place; the page then goes
    // through the read buffer.
    ReadPage(slot, pageNumber);
    page.ReadFromBuffer(ReadBuffer, headerOnly);
}

void TIndexFile::ReadPage(uint8_t slot, int32_t pageNumber) {
    if (ReadCapacity < IndexPageSize) {
        ResizeBlockBuffer(IndexPageSize, 4096, ReadBuffer, ReadCapacity);
    }
    TFileHandler& file = SlotFile(slot);
    // The header in memory counts pages as soon as they are handed out, before they are in the
    // file. A page missing from the file is therefore accepted for an exclusive handle or a writer
    // under the transaction lock that has already written, and for a temporary index once the
    // table has written.
    const bool allowShort =
        IsTemporarySlot(slot) ? Table.HasWritten()
                              : (Exclusive || (Table.HoldsTransactionLock() && Table.HasWritten()));
    int64_t n;
    {
        TFileAccessGuard access(file);
        file.Seek(0, static_cast<int64_t>(pageNumber) * IndexPageSize);
        n = file.Read(ReadBuffer, IndexPageSize, true);
    }
    // A page the header counts but the file lacks: the file was cut or the header damaged.
    if (n < IndexPageSize && !allowShort) Table.RaiseError(QUARNE_INDEXCORRUPT);
    if (n < IndexPageSize) {
        // A page not yet in the file reads as an empty one, also when encrypted.
        std::memset(ReadBuffer + n, 0, static_cast<size_t>(IndexPageSize - n));
        if (IsEncrypted()) {
            // The page will be unscrambled as a whole, so its missing tail must be scrambled
            // zeros. If 1000 bytes were read, bytes 1000 onwards are copied from the same places
            // of a scrambled zero page.
            uint8_t zeros[IndexPageSize] = {};
            ScrambleWithDataKey(zeros, IndexPageSize);
            std::memcpy(ReadBuffer + n, zeros + n, static_cast<size_t>(IndexPageSize - n));
        }
    }
}

// On true the page has one more use, which the caller must give back. On false no page was read
// because ReadLockTable answered true, and the caller has to start again. Bad page numbers raise.
bool TIndexFile::GetPage(TIndexCursor& cursor, int32_t pageNumber, bool headerOnly, TPage*& page) {
    page = nullptr;
    const uint8_t slot = CursorSlot(cursor);
    if (pageNumber <= 0) Table.RaiseError(QUARNE_INDEXCORRUPT);
    TSlotCache& cache = Caches[slot];
    const TIndexDescriptor& descriptor = Header.Slots[slot];
    const int32_t next = NextPageNumber(slot);
    // Asking for the next page number makes a new page at the end without reading. With a next
    // number of 7, page 7 is made, 1 to 6 are found or read, and 8 raises.
    if (pageNumber == next) {
        // The second test measures where the page would end, so the last page still lies wholly
        // within the size limit.
        if (pageNumber > MaxPageNumber ||
            (static_cast<int64_t>(pageNumber) + 1) * IndexPageSize > MaxFileBytes) {
            Table.RaiseError(QUARNE_TABLEFULL);
        }
        // A page of that number can be cached only after the next page number was lowered
        // (a header read again): its contents are out of date.
        if (TPage* stale = FindCached(cache, pageNumber)) {
            if (stale->Uses != 0) Table.RaiseError(QUARNE_INDEXCORRUPT);
            EvictPage(slot, stale);
        }
        TPage* fresh = TakeCacheObject(slot);
        try {
            fresh->Clear();
            fresh->SetUp(pageNumber, slot, descriptor);
        } catch (...) {
            // The object is in no cache yet and would be lost if the set-up raised.
            Pool.Push(fresh);
            throw;
        }
        AddToSlotCache(cache, fresh);
        fresh->AddUse();
        // The count moves on after the page is cached, so a failure above leaves the numbering as
        // it was.
        SetNextPageNumber(slot, pageNumber + 1);
        page = fresh;
        return true;
    }
    if (pageNumber > next) Table.RaiseError(QUARNE_INDEXCORRUPT);

    TPage* hit = FindCached(cache, pageNumber);
    // A page in use or changed cannot be replaced under its holders and is handed out as it
    // stands.
    if (hit != nullptr && hit->HeaderOnly && !headerOnly && !hit->Dirty && hit->Uses == 0) {
        // Read without its entries: read it again whole.
        EvictPage(slot, hit);
        hit = nullptr;
    }
    if (hit != nullptr) {
        cache.Lists.MoveToFront(hit);
        hit->AddUse();
        page = hit;
        return true;
    }
    // A cached page needs no lock; the table is read-locked just before something must come from
    // the file. Strict change detection skips this step.
    if (!Table.GetSettings().StrictChangeDetection && cursor.ReadLockTable()) return false;
    TPage* read = TakeCacheObject(slot);
    try {
        read->SetUp(pageNumber, slot, descriptor);
        LoadPage(slot, pageNumber, *read, headerOnly);
    } catch (...) {
        Pool.Push(read);
        throw;
    }
    // Added after the load has succeeded, so a page that failed to read is never found in the
    // cache.
    AddToSlotCache(cache, read);
    read->AddUse();
    page = read;
    return true;
}

// Takes the head of the slot's free chain, or a page at the end when the chain is empty, and
// returns it cleared, dirty and in use. Only its header is fetched, since the entries of a free
// page do not matter.
TPage* TIndexFile::NewPage(TIndexCursor& cursor) {
    const uint8_t slot = CursorSlot(cursor);
    const int32_t number = NextFreePage(slot);
    const bool atEnd = number == NextPageNumber(slot);
    TPage* fetched = nullptr;
    // Pages are taken under the table's write lock: a change found now means the lock
    // protocol was broken, and the tree must not be changed on what was read before.
    if (!GetPage(cursor, number, true, fetched) || fetched == nullptr) {
        Table.RaiseError(QUARNE_INDEXCORRUPT);
    }
    TPageHold page(fetched);
    if (!atEnd) {
        // A page off the free chain must be free: a chain that runs into a live page (a
        // cycle, or damage) would hand out one page twice.
        const bool free = page->Free || (page->Count == 0 && !page->Dirty &&
                                         LoadU16LE(page->HeaderImage + 1) == 0);
        if (!free) {
            page.Release();
            // Read only in part: it must not serve a later full fetch.
            if (fetched->Uses == 0 && !fetched->Dirty) EvictPage(slot, fetched);
            Table.RaiseError(QUARNE_INDEXCORRUPT);
        }
    }
    // Set up before the chain moves on: a page the slot's descriptor refuses stays the
    // chain's head, and its use goes back with the hold.
    page->SetUp(number, slot, Header.Slots[slot]);
    // The link to the next free page is read before Clear wipes it. A page from the end leaves the
    // chain empty.
    SetFreeHead(slot, atEnd ? 0 : page->NextPage);
    page->Clear();
    page->SetDirty(true);
    // The hold would give the use back on leaving; detaching passes it to the caller.
    return page.Detach();
}

// Puts the page at the head of the chain, so the last page freed is the first reused: with head 9,
// freeing 12 links 12 to 9 and makes 12 the head. Its use is not given back here.
void TIndexFile::FreePage(TIndexCursor& cursor, TPage* page) {
    const uint8_t slot = CursorSlot(cursor);
    const int32_t head = NextFreePage(slot);
    // NextFreePage answers an empty chain with the number at the end of the file, which must be
    // stored as 0, the chain's end mark.
    page->NextPage = head == NextPageNumber(slot) ? 0 : head;
    page->Free = true;
    page->Count = 0;
    page->PackedSize = 0;
    page->SetDirty(true);
    SetFreeHead(slot, page->PageNumber);
}

// Null has two meanings, told apart by retry: false for an index with no tree yet, true when the
// caller must start again. A page returned is in use and must be given back.
TPage* TIndexFile::GetRootPage(TIndexCursor& cursor, bool& retry) {
    retry = false;
    const uint8_t slot = CursorSlot(cursor);
    const int32_t root = Header.Slots[slot].RootPage;
    if (root == 0) return nullptr;
    TPage* page = nullptr;
    if (!GetPage(cursor, root, false, page)) {
        retry = true;
        return nullptr;
    }
    return page;
}

// Same contract as GetRootPage, with false in place of null.
bool TIndexFile::GetDataChainPage(TIndexCursor& cursor, TPage*& page, bool& retry) {
    retry = false;
    page = nullptr;
    const uint8_t slot = CursorSlot(cursor);
    const int32_t first = Header.Slots[slot].DataChainPage;
    if (first == 0) return false;
    if (!GetPage(cursor, first, false, page)) {
        retry = true;
        return false;
    }
    return true;
}

TPage* TIndexFile::AllocPageObject() {
    return Pool.Pop();
}

void TIndexFile::FreePageObject(TPage* page) {
    Pool.Push(page);
}

// Writes the changed pages of the table's file or of the temporary file, and returns whether there
// were any. Pages in use are skipped and stay dirty.
bool TIndexFile::WriteDirtyPages(bool temporary) {
    if (Header.IndexCount > MaxSecondaryIndexes) return false;
    Scratch.clear();
    for (uint8_t s = 0; s < IndexSlotCount; ++s) {
        if (s > MaxSecondaryIndexes ? temporary : !SlotMatchesKind(s, temporary)) continue;
        // The pages are gathered before any is written, because a page that turns clean moves to
        // the other list and would upset a walk along this one.
        for (TPage* page = Caches[s].Lists.Dirty().Front; page != nullptr; page = page->Older)
            if (page->Uses == 0) Scratch.push_back(page);
    }
    if (Scratch.empty()) return false;
    // Page order turns neighbours into single writes and puts the highest page last, where the
    // Reserve below looks for it.
    std::sort(Scratch.begin(), Scratch.end(),
              [](const TPage* a, const TPage* b) { return a->PageNumber < b->PageNumber; });
    if (temporary && TempFile == nullptr) Table.RaiseError(QUARNE_INDEXCORRUPT);
    if (!temporary) Table.BeforeItemsWrite(false);
    TFileHandler& file = temporary ? static_cast<TFileHandler&>(*TempFile) : *this;
    // Room for every page first, so that a write-back without it writes none.
    file.Reserve((static_cast<int64_t>(Scratch.back()->PageNumber) + 1) * IndexPageSize);
    size_t first = 0;
    while (first < Scratch.size()) {
        size_t last = first;
        constexpr size_t maxRun = static_cast<size_t>(MaxWriteRun / IndexPageSize);
        // Joins consecutive numbers into a run: pages 3, 4, 5 and 9 go out as one write of three
        // pages and one of a single page. A run ends at MaxWriteRun bytes, which also bounds the
        // buffer.
        while (last + 1 < Scratch.size() && last + 1 - first < maxRun &&
               Scratch[last + 1]->PageNumber == Scratch[last]->PageNumber + 1) {
            ++last;
        }
        const int64_t bytes = static_cast<int64_t>(last - first + 1) * IndexPageSize;
        if (bytes > WriteCapacity) ResizeBlockBuffer(bytes, 4096, WriteBuffer, WriteCapacity);
        // Packing a page marks it clean, so a failure must mark the whole run dirty again. Runs
        // already written stay clean, and those not reached still have their marks.
        try {
            for (size_t i = first; i <= last; ++i) {
                Scratch[i]->WriteToBuffer(WriteBuffer + (i - first) * IndexPageSize);
            }
            TFileAccessGuard access(file);
            file.Seek(0, static_cast<int64_t>(Scratch[first]->PageNumber) * IndexPageSize);
            file.Write(WriteBuffer, bytes);
        } catch (...) {
            // Not written: the pages keep their changes.
            for (size_t i = first; i <= last; ++i)
                Scratch[i]->SetDirty(true);
            throw;
        }
        first = last + 1;
    }
    Table.MarkWritten();
    return true;
}

// Writes nothing, so changes in the page are lost; a page worth keeping must be clean.
void TIndexFile::EvictPage(uint8_t slot, TPage* page) {
    RemoveFromSlotCache(Caches[slot], page);
    Pool.Push(page);
}

// Empties the slot's cache without writing and returns how many pages it held. Pages in use are
// put back unless inUseToo is set; with it they go to the pool as well, and pointers to them must
// not be used again.
size_t TIndexFile::DropSlotPages(uint8_t slot, bool inUseToo) {
    TSlotCache& cache = Caches[slot];
    std::vector<TPage*> all;
    all.reserve(cache.Pages.Size());
    cache.Pages.ForEach([&](TPage* page) { all.push_back(page); });
    cache.Pages.Clear();
    cache.Lists.Clear();
    for (TPage* page : all) {
        // Clearing the lists does not reach the pages, so each is told that it is on none before
        // it is linked or pooled again.
        page->CacheList = TCacheList::None;
        if (page->Uses != 0 && !inUseToo)
            AddToSlotCache(cache, page);
        else
            Pool.Push(page);
    }
    return all.size();
}

// Throws away the cached pages of one file, changed ones included, but keeps those in use. Slots
// past the secondary ones belong to the table's file.
void TIndexFile::DiscardPages(bool temporary) {
    size_t dropped = 0;
    for (uint8_t s = 0; s < IndexSlotCount; ++s) {
        if (s > MaxSecondaryIndexes ? temporary : !SlotMatchesKind(s, temporary)) continue;
        dropped += DropSlotPages(s, false);
    }
    if (dropped >= ManyPagesFreed) ReleaseFreeHeap();
}

// Pages in use are dropped as well, so this fits opening, closing and destruction, when no page
// may be held. Caches that had grown return to their limit.
void TIndexFile::DropAllPages() {
    for (uint8_t s = 0; s < IndexSlotCount; ++s) {
        DropSlotPages(s, true);
        Caches[s].Capacity = CacheLimit();
    }
}

void TIndexFile::TrimCache() {
    const int32_t limit = CacheLimit();
    size_t evicted = 0;
    for (uint8_t s = 0; s < IndexSlotCount; ++s) {
        TSlotCache& cache = Caches[s];
        bool wroteBack = false;
        while (static_cast<int32_t>(cache.Pages.Size()) > limit + IndexPathPages) {
            TPage* victim = EvictionVictim(cache);
            if (victim == nullptr) {
                // One write-back for each slot is enough: if there is still no victim, the
                // remaining pages are in use and another round would not end. Under the
                // transaction lock dirty pages must stay, so the trim stops.
                if (wroteBack || Table.HoldsTransactionLock()) break;
                wroteBack = true;
                WriteDirtyPages(IsTemporarySlot(s));
                continue;
            }
            EvictPage(s, victim);
            ++evicted;
        }
        // The path allowance is taken off because TakeCacheObject adds it again. With a limit of
        // 100, a cache still holding 120 pages beyond the allowance gets a capacity of 120 and
        // counts as full at its present size.
        cache.Capacity =
            std::max(static_cast<int32_t>(cache.Pages.Size()) - IndexPathPages, limit);
    }
    if (evicted >= ManyPagesFreed) ReleaseFreeHeap();
}

// For a long pass over an index: the cache's capacity falls to the limit of default settings, so
// the pass recycles pages instead of filling a large cache. A capacity already lower is left
// alone.
void TIndexFile::BeginStreaming(uint8_t slot) {
    CheckSlot(slot);
    Caches[slot].Capacity = std::min(Caches[slot].Capacity, CacheLimitFor(TSessionSettings{}));
}

void TIndexFile::EndStreaming(uint8_t slot) {
    CheckSlot(slot);
    TSlotCache& cache = Caches[slot];
    // Back to the configured limit, or to the present size when the cache holds more, as in
    // TrimCache.
    cache.Capacity =
        std::max(static_cast<int32_t>(cache.Pages.Size()) - IndexPathPages, CacheLimit());
}

// The file must outlive the guard, whose destructor restores the capacity on every way out.
TIndexStreamingGuard::TIndexStreamingGuard(TIndexFile& file, uint8_t slot)
    : File(file), Slot(slot) {
    File.BeginStreaming(Slot);
}

TIndexStreamingGuard::~TIndexStreamingGuard() {
    File.EndStreaming(Slot);
}

// Lock bytes.

bool TIndexFile::LockExclusive(bool once) {
    const auto attempt = [&] {
        return LockRange(true, ExclusiveLockOffset, ExclusiveLockLength, true);
    };
    return once ? attempt() : LockRetry.Run(attempt);
}

bool TIndexFile::UnlockExclusive() {
    return LockRange(false, ExclusiveLockOffset, ExclusiveLockLength);
}

bool TIndexFile::LockSharedSlot(int32_t& slot) {
    // Each try draws a slot afresh, so a slot that could not be locked does not hold up the rest.
    // The caller's slot number is set on success alone and is needed for the unlock.
    return LockRetry.Run([&] {
        const int32_t s = DrawReaderSlot();
        // Slots count downwards from the base, one byte each: slot 5 locks the byte at
        // SharedSlotBase - 5.
        if (!LockRange(true, SharedSlotBase - s, 1, false)) return false;
        slot = s;
        return true;
    });
}

bool TIndexFile::UnlockSharedSlot(int32_t slot) {
    // A number outside 1 to 65535 names no reader's slot and is refused before any byte is
    // unlocked, so a slot that was never obtained can be passed as 0.
    if (slot < 1 || slot > 65535) return false;
    return LockRange(false, SharedSlotBase - slot, 1);
}

}  // namespace quarne
