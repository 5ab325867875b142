/*
 * Turns 4096-byte index page images into editable entries in memory and back, and searches, edits
 * and splits the pages in between. SetUp gives a page its key size and compression, then
 * ReadFromBuffer or Clear fills or empties it, and WriteToBuffer packs it again and marks it
 * clean. Entry positions count from 1, and every entry has the same width, so a position gives an
 * address at once. A leaf read without compression keeps its narrow stored form until WidenEntries
 * makes room for the working fields, which any change to its entries needs first. PackedSize
 * follows each insertion, removal and key change on a compressed leaf, so that IsOverfull can tell
 * when a split is due. Damaged images and impossible positions raise an error through the owner.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/byte_runs.h"
#include "engine/storage/cipher.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/records_bitmap.h"
#include "engine/storage/key_layout.h"

namespace quarne {

namespace {

// Offsets within an unpacked entry, after the key.
constexpr int RefOffset = 0;
// An uncompressed leaf in its stored form ends each entry after the reference, so this field and
// the two lengths exist only once the entries are widened.
constexpr int CountOffset = 4;
// How many bytes the key shares with the key before it; a packed entry leaves them out.
constexpr int LeadingOffset = 8;
// How many zero bytes at the end of the key, or just before its 4-byte suffix, a packed entry
// leaves out.
constexpr int TrailingOffset = 9;

// Unpacking takes a greater stored length as damage, so 255 is refused although it would fit the
// byte.
constexpr int32_t MaxLeadTrail = 254;
// The page image stores the count in two bytes, so a page may not pass this even while it is
// overfull and waits for a split.
constexpr int32_t MaxEntriesPerPage = 65535;
// The entries' buffer grows in steps of this many bytes. A full leaf's working entries take
// a little more than the page (ten bytes an entry against the stored four), and in steps of
// 4 KB such a page took 8 KB: a transaction keeps every page it changed, and a large one's
// pages took about 1.7 times the bytes they fill.
constexpr int64_t EntriesStep = 512;

// An entry starts wherever the key size puts it, so its numbers may lie at odd addresses; the copy
// keeps such a read defined. Entries hold numbers in the machine's byte order, page images in
// little-endian.
int32_t LoadNative(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreNative(uint8_t* p, int32_t v) {
    std::memcpy(p, &v, 4);
}

// Running key counts wrap rather than overflow on a damaged tree.
void AddRunning(int32_t& running, int32_t keys) {
    // Unsigned addition wraps by definition, while signed overflow would be undefined behaviour.
    running = static_cast<int32_t>(static_cast<uint32_t>(running) + static_cast<uint32_t>(keys));
}

}  // namespace

// The owner may be null: the page then counts as unencrypted, has no page limit, and raises its
// errors without a table's context.
TPage::TPage(TPageOwner* owner) : Owner(owner) {}

// The owner is told after the flag has changed, so it sees the new state when it moves the page
// between lists. A page on no cache list, such as a pooled one or a caller's copy, changes
// silently.
void TPage::SetDirty(bool dirty) {
    if (Dirty == dirty) return;
    Dirty = dirty;
    if (CacheList != TCacheList::None && Owner != nullptr) Owner->PageDirtyChanged(this);
}

TPage::~TPage() {
    std::free(Entries);
}

// Does not return: callers go straight on after their checks and rely on that. The second call is
// reached only without an owner.
void TPage::Raise(uint16_t code) const {
    if (Owner != nullptr) Owner->RaisePageError(code);
    RaiseErrorWithContext(code);
}

bool TPage::Encrypted() const {
    return Owner != nullptr && Owner->IsEncrypted();
}

// The highest page number a link or reference may name: with 12 as the next number to hand out,
// 11. Without an owner or a valid slot no number is refused.
int32_t TPage::PageLimit() const {
    if (Owner == nullptr || Slot >= IndexSlotCount) return INT32_MAX;
    return Owner->NextPageNumber(Slot) - 1;
}

// Takes the entry layout from the index's descriptor. Entries already in the page are not
// converted to a new key size, so the page has to be filled or emptied afterwards. The checks come
// first, so a refused descriptor leaves the page as it was.
void TPage::SetUp(int32_t pageNumber, uint8_t slot, const TIndexDescriptor& descriptor) {
    if (descriptor.KeySize < 1 || descriptor.KeySize > MaxIndexKeySize ||
        descriptor.KeyCompression > 3) {
        Raise(QUARNE_INDEXCORRUPT);
    }
    PageNumber = pageNumber;
    Slot = slot;
    KeySize = descriptor.KeySize;
    Descending = descriptor.Descending;
    Unique = descriptor.Unique;
    // The full-text index's interior entries never carry counts.
    NoSubtreeCount = (descriptor.NoSubtreeCount != 0 || slot == FullTextIndexSlot) ? 1 : 0;
    KeyCompression = descriptor.KeyCompression;
}

// Makes the page an empty, clean root. The page number, slot and key layout stay, so SetUp is
// needed again only when the page goes to another index or number.
void TPage::Clear() {
    // The raw data area and the entries the page used: every entry a page gains later is
    // written (or zeroed) when it is added, so the rest of the buffer is never read.
    const int64_t used =
        std::max<int64_t>(IndexPageDataSize, static_cast<int64_t>(Count) * Stride());
    // Count and the entry form still describe the old content here; resetting them before this
    // would clear the wrong number of bytes.
    if (Capacity > 0)
        std::memset(Entries, 0, static_cast<size_t>(std::clamp<int64_t>(used, 0, Capacity)));
    Type = PageType::Root;
    StoredEntries = false;
    PackedSize = 0;
    Count = 0;
    PriorPage = 0;
    NextPage = 0;
    Free = false;
    HeaderOnly = false;
    SetDirty(false);
}

// Grows the buffer for this many entries in the current form and never shrinks it. With a 20-byte
// key, 100 widened entries need 3000 bytes. The buffer may move, so pointers into it must be taken
// after the call. A raw data page needs its whole data area whatever count is asked for.
void TPage::EnsureCapacity(int32_t entries) {
    const int64_t need = std::max<int64_t>(static_cast<int64_t>(entries) * Stride(),
                                           Type == PageType::RawData ? IndexPageDataSize : 0);
    if (need > Capacity) ResizeBlockBuffer(need, EntriesStep, Entries, Capacity);
}

// Makes this page a copy of the other's content and layout. The owner, the cache list, its links
// and the uses stay this page's own, so a caller's copy can be filled from a cached page without
// entering the cache.
void TPage::Assign(const TPage& other) {
    PageNumber = other.PageNumber;
    Type = other.Type;
    PackedSize = other.PackedSize;
    Count = other.Count;
    PriorPage = other.PriorPage;
    NextPage = other.NextPage;
    Free = other.Free;
    HeaderOnly = other.HeaderOnly;
    StoredEntries = other.StoredEntries;
    KeySize = other.KeySize;
    Slot = other.Slot;
    Descending = other.Descending;
    Unique = other.Unique;
    NoSubtreeCount = other.NoSubtreeCount;
    KeyCompression = other.KeyCompression;
    std::memcpy(HeaderImage, other.HeaderImage, sizeof HeaderImage);
    // The entry form was copied above, so an unwidened leaf is copied in its narrow form and both
    // pages agree on the width.
    const int64_t bytes = Type == PageType::RawData ? IndexPageDataSize
                                                    : static_cast<int64_t>(Count) * other.Stride();
    if (bytes > Capacity) ResizeBlockBuffer(bytes, EntriesStep, Entries, Capacity);
    if (bytes > 0 && other.Entries != nullptr) {
        std::memcpy(Entries, other.Entries, static_cast<size_t>(bytes));
    } else if (bytes > 0) {
        // The source has no buffer yet although its type or count calls for bytes; the copy reads
        // as zeros.
        std::memset(Entries, 0, static_cast<size_t>(bytes));
    }
    SetDirty(other.Dirty);
}

// Grows the page by zeroed entries at the end or drops entries from the end. The new entries have
// no key or reference until the caller sets them.
void TPage::SetCount(int32_t count) {
    if (count < 0 || count > MaxEntriesPerPage) Raise(QUARNE_INDEXCORRUPT);
    if (count == Count) return;
    WidenEntries();
    if (count > Count) {
        EnsureCapacity(count);
        // From 3 to 5 entries this zeroes places 4 and 5. The address is worked out after the
        // buffer has grown, as growing may move it.
        std::memset(Entry(Count + 1), 0, static_cast<size_t>(count - Count) * Stride());
    }
    Count = count;
    SetDirty(true);
}

// Setting the value already held leaves a clean page clean, which spares a write. The other
// setters follow the same rule.
void TPage::SetPriorPage(int32_t page) {
    if (page == PriorPage) return;
    PriorPage = page;
    SetDirty(true);
}

void TPage::SetNextPage(int32_t page) {
    if (page == NextPage) return;
    NextPage = page;
    SetDirty(true);
}

// Widening comes before the change of type: only leaves use the narrow form, and an interior page
// in it would read its counts from the bytes of the next entry.
void TPage::SetPageType(uint8_t type) {
    if (type == Type) return;
    WidenEntries();
    Type = type;
    SetDirty(true);
}

// Entries that fit one page when each has a fixed stored size: with a 20-byte key 24 bytes on a
// leaf, 28 on an interior page with counts, 24 without. A compressed leaf has no such number and
// gives 0; its limit is PackedSize.
int32_t TPage::GetMaxKeys() const {
    if (Type == PageType::RawData) return 0;
    if (IsLeaf()) return KeyCompression != 0 ? 0 : IndexPageDataSize / (KeySize + 4);
    return IndexPageDataSize / (KeySize + (NoSubtreeCount != 0 ? 4 : 8));
}

// In memory a page may hold more than its image can, as it does between an insertion and the split
// that follows. WriteToBuffer refuses such a page, so the caller has to split it first.
bool TPage::IsOverfull() const {
    if (IsCompressedLeaf()) return PackedSize > IndexPageDataSize;
    return Count > GetMaxKeys();
}

void TPage::CheckPosition(int32_t i) const {
    if (i < 1 || i > Count) Raise(QUARNE_INDEXCORRUPT);
}

// The pointer leads into the page's own buffer and holds until a change moves, widens or
// overwrites the entries.
const uint8_t* TPage::GetEntryKey(int32_t i) const {
    CheckPosition(i);
    return Entry(i);
}

// A position outside the page gives 0, which cannot be mistaken for a stored reference, since
// reading refuses references below 1.
int32_t TPage::GetEntryRef(int32_t i) const {
    if (i < 1 || i > Count) return 0;
    return LoadNative(Entry(i) + KeySize + RefOffset);
}

void TPage::SetEntryRef(int32_t i, int32_t value) {
    CheckPosition(i);
    WidenEntries();
    // Taken after widening, which moves every entry but the first.
    uint8_t* p = Entry(i) + KeySize + RefOffset;
    if (LoadNative(p) == value) return;
    StoreNative(p, value);
    SetDirty(true);
}

// A leaf entry stands for one key, so code that adds up counts works on leaves and interior pages
// alike.
int32_t TPage::GetSubtreeCount(int32_t i) const {
    if (IsLeaf()) return 1;
    if (i < 1 || i > Count) return 0;
    return LoadNative(Entry(i) + KeySize + CountOffset);
}

// Does nothing on leaves and in indexes without counts, so callers need not ask first. No widening
// is needed, as interior entries are unpacked in the wide form.
void TPage::SetSubtreeCount(int32_t i, int32_t value) {
    if (IsLeaf() || NoSubtreeCount != 0) return;
    CheckPosition(i);
    uint8_t* p = Entry(i) + KeySize + CountOffset;
    if (LoadNative(p) == value) return;
    StoreNative(p, value);
    SetDirty(true);
}

// The narrow form is used for uncompressed leaves alone, where both lengths are 0 and have no
// place in the entry.
uint8_t TPage::GetEntryLeading(int32_t i) const {
    CheckPosition(i);
    return StoredEntries ? 0 : Entry(i)[KeySize + LeadingOffset];
}

uint8_t TPage::GetEntryTrailing(int32_t i) const {
    CheckPosition(i);
    return StoredEntries ? 0 : Entry(i)[KeySize + TrailingOffset];
}

int32_t TPage::GetKeyCount() const {
    // One place past the last entry, so that the last entry's keys are included.
    return GetKeysBefore(Count + 1);
}

// Keys under the entries before i, entry i left out: with counts 10, 20 and 30, i = 3 gives 30. A
// position past the end gives the whole page. On a leaf the answer is i - 1 without reading an
// entry.
int32_t TPage::GetKeysBefore(int32_t i) const {
    if (i <= 1 || Count == 0) return 0;
    if (i > Count + 1) i = Count + 1;
    if (IsLeaf()) return i - 1;
    // Four sums side by side: every descent adds up the counts before its entry on each
    // interior page it passes.
    const size_t stride = static_cast<size_t>(Stride());
    const uint8_t* p = Entries + KeySize + CountOffset;
    int32_t left = i - 1;
    // 64 bits hold the sum of 65,535 counts of 32 bits, so damage cannot overflow it; the result
    // is cut to the range at the end.
    int64_t sums[4] = {0, 0, 0, 0};
    for (; left >= 4; left -= 4, p += 4 * stride) {
        sums[0] += LoadNative(p);
        sums[1] += LoadNative(p + stride);
        sums[2] += LoadNative(p + 2 * stride);
        sums[3] += LoadNative(p + 3 * stride);
    }
    for (; left > 0; --left, p += stride) sums[0] += LoadNative(p);
    const int64_t sum = sums[0] + sums[1] + sums[2] + sums[3];
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Stored bytes of a leaf entry: one length byte for methods 1 and 2, two for method 3, what is
// left of the key, and the 4-byte reference. With a 20-byte key, L = 6 and T = 3, method 3 takes
// 17 bytes against 24 uncompressed. A key that saves nothing grows by its length bytes.
int32_t TPage::PackedEntrySize(int L, int T) const {
    switch (KeyCompression) {
        case 1:
            return KeySize - L + 5;
        case 2:
            return KeySize - T + 5;
        case 3:
            return KeySize - T - L + 6;
        default:
            return KeySize + 4;
    }
}

// Works out L and T anew from the key and the key before it, and returns by how many bytes the
// packed entry grew or shrank, which the caller adds to PackedSize. The old lengths must still be
// in the entry. Whoever changes an entry must also refresh the one after it, whose prefix is
// measured against it.
int32_t TPage::RefreshEntry(int32_t i) {
    uint8_t* e = Entry(i);
    const int oldSize = PackedEntrySize(e[KeySize + LeadingOffset], e[KeySize + TrailingOffset]);
    int L = 0, T = 0;
    if ((KeyCompression == 1 || KeyCompression == 3) && i > 1) {
        L = CommonPrefixLength(Entry(i - 1), e, KeySize);
    }
    if (KeyCompression == 2) {
        // The 4-byte suffix is stored whole, so zeros are counted backwards from the byte before
        // it: in a 12-byte key from byte 7.
        const int end = HasIdSuffix() ? KeySize - 4 : KeySize;
        T = TrailingZeroCount(e + end - 1, end);
    } else if (KeyCompression == 3) {
        // The count stops where the shared prefix ends; otherwise a byte could be left out twice
        // and the packed size would come out too small.
        if (!HasIdSuffix()) {
            T = TrailingZeroCount(e + KeySize - 1, KeySize - L);
        } else if (KeySize - L >= 5) {
            // In a 12-byte key with L = 6, two bytes lie between prefix and suffix, so T is at
            // most 2. With L = 8 or more nothing is left between them and T stays 0.
            T = TrailingZeroCount(e + KeySize - 5, KeySize - 4 - L);
        }
    }
    e[KeySize + LeadingOffset] = static_cast<uint8_t>(L);
    e[KeySize + TrailingOffset] = static_cast<uint8_t>(T);
    return PackedEntrySize(L, T) - oldSize;
}

// Measures a compressed leaf from scratch, after entries were moved in bulk or before packing.
// Other pages have 0, which is also what their image stores.
void TPage::ComputePackedSize() {
    if (!IsCompressedLeaf()) {
        PackedSize = 0;
        return;
    }
    int32_t total = 0;
    for (int32_t i = 1; i <= Count; ++i) {
        uint8_t* e = Entry(i);
        // With both lengths at 0, RefreshEntry returns the difference from an entry without
        // savings. With a 20-byte key, method 1 and L = 6 this adds 25 - 6 = 19.
        e[KeySize + LeadingOffset] = 0;
        e[KeySize + TrailingOffset] = 0;
        total += PackedEntrySize(0, 0) + RefreshEntry(i);
    }
    PackedSize = total;
}

// On entry position is the number of entries that stay in front, 0 for the very front; on return
// it is the new entry's own place. In a page of 3, position 3 appends and comes back as 4.
// Reference and count are 0 until the caller sets them.
void TPage::InsertEntryAt(const uint8_t* key, int32_t& position) {
    if (position < 0 || position > Count || Count >= MaxEntriesPerPage) {
        Raise(QUARNE_INDEXCORRUPT);
    }
    // The key may lie in this page's own buffer, which may move.
    uint8_t copy[MaxIndexKeySize];
    if (Entries != nullptr && key >= Entries && key < Entries + Capacity) {
        std::memcpy(copy, key, KeySize);
        key = copy;
    }
    // Both calls may move the buffer or change the entry width, so the address is taken after
    // them.
    WidenEntries();
    EnsureCapacity(Count + 1);
    uint8_t* at = Entries + static_cast<size_t>(position) * Stride();
    std::memmove(at + Stride(), at, static_cast<size_t>(Count - position) * Stride());
    std::memcpy(at, key, KeySize);
    // Reference, count and both lengths. The lengths must be 0 for RefreshEntry, which measures
    // the change from what it finds there.
    std::memset(at + KeySize, 0, 10);
    ++Count;
    ++position;
    if (IsCompressedLeaf()) {
        PackedSize += PackedEntrySize(0, 0) + RefreshEntry(position);
        // The entry that follows now has a new neighbour in front and may share more or less with
        // it.
        if (position < Count) PackedSize += RefreshEntry(position + 1);
    }
    SetDirty(true);
}

// Position is left on the entry that followed the removed one, or on the new last entry when the
// last was removed, which is 0 once the page is empty.
void TPage::RemoveEntryAt(int32_t& position) {
    CheckPosition(position);
    WidenEntries();
    const bool compressed = IsCompressedLeaf();
    if (compressed) {
        const uint8_t* e = Entry(position);
        // Subtracted before the later entries move down over this one and its lengths.
        PackedSize -= PackedEntrySize(e[KeySize + LeadingOffset], e[KeySize + TrailingOffset]);
    }
    uint8_t* at = Entry(position);
    std::memmove(at, at + Stride(), static_cast<size_t>(Count - position) * Stride());
    --Count;
    if (position <= Count) {
        // The entry now in this place measured its prefix against the removed key, so it is
        // measured again.
        if (compressed) PackedSize += RefreshEntry(position);
    } else {
        position = Count;
    }
    SetDirty(true);
}

// Replaces a key and keeps its reference and count. The order of the page is not checked: the new
// key must still sort between its neighbours.
void TPage::SetEntryKey(const uint8_t* key, int32_t i) {
    CheckPosition(i);
    if (std::memcmp(Entry(i), key, KeySize) == 0) return;
    // The key may lie in this page's own entries, which widening moves.
    uint8_t copy[MaxIndexKeySize];
    if (StoredEntries && key >= Entries && key < Entries + Capacity) {
        std::memcpy(copy, key, KeySize);
        key = copy;
    }
    WidenEntries();
    uint8_t* e = Entry(i);
    // In a page that was already wide no copy was made, so the key may still lie in this buffer
    // and overlap its target.
    std::memmove(e, key, KeySize);
    if (IsCompressedLeaf()) {
        PackedSize += RefreshEntry(i);
        if (i < Count) PackedSize += RefreshEntry(i + 1);
    }
    SetDirty(true);
}

// The raw data area is the entries' buffer under another use. Writing through the pointer does not
// mark the page dirty; the caller has to do that.
uint8_t* TPage::GetData() {
    if (Capacity < IndexPageDataSize) ResizeBlockBuffer(IndexPageDataSize, 4096, Entries, Capacity);
    return Entries;
}

// Packing.

int32_t TPage::DiskEntrySize() const {
    if (IsLeaf() || NoSubtreeCount != 0) return KeySize + 4;
    return KeySize + 8;
}

// Writes the entries one after another with the lengths they hold and returns the bytes used.
// WriteToBuffer measures the page just before, so the lengths are current and the result is known
// to fit. By method 1 the key ABCDEF after ABCXYZ becomes the byte 3, then DEF and the reference:
// 8 bytes.
int32_t TPage::PackCompressed(uint8_t* data) const {
    uint8_t* p = data;
    const int k = KeySize;
    for (int32_t i = 1; i <= Count; ++i) {
        const uint8_t* e = Entry(i);
        const int L = e[k + LeadingOffset];
        const int T = e[k + TrailingOffset];
        if (KeyCompression == 1) {
            *p++ = static_cast<uint8_t>(L);
            std::memcpy(p, e + L, k - L);
            p += k - L;
        } else if (KeyCompression == 2) {
            *p++ = static_cast<uint8_t>(T);
            if (HasIdSuffix()) {
                std::memcpy(p, e, k - 4 - T);
                p += k - 4 - T;
                std::memcpy(p, e + k - 4, 4);
                p += 4;
            } else {
                std::memcpy(p, e, k - T);
                p += k - T;
            }
        } else {
            *p++ = static_cast<uint8_t>(L);
            *p++ = static_cast<uint8_t>(T);
            // The same test as in RefreshEntry and UnpackCompressed; the three must agree. With
            // fewer than five bytes left the prefix reaches up to or into the suffix, T is 0, and
            // the rest goes out in one piece.
            if (HasIdSuffix() && k - L >= 5) {
                std::memcpy(p, e + L, k - 4 - T - L);
                p += k - 4 - T - L;
                std::memcpy(p, e + k - 4, 4);
                p += 4;
            } else {
                std::memcpy(p, e + L, k - T - L);
                p += k - T - L;
            }
        }
        StoreI32LE(p, LoadNative(e + k + RefOffset));
        p += 4;
    }
    return static_cast<int32_t>(p - data);
}

// Rebuilds full keys from the first entry on, as each takes its prefix from the one before. The
// caller sets Count only after this returns, so damage found midway leaves no half-read entries in
// use.
void TPage::UnpackCompressed(const uint8_t* data, int32_t count, int32_t packed) {
    const int k = KeySize;
    const uint8_t* p = data;
    const uint8_t* end = data + packed;
    // Checked before every read, so false lengths or a false count cannot lead past the packed
    // bytes. A negative size comes from lengths that together exceed the key.
    auto need = [&](int64_t bytes) {
        if (bytes < 0 || end - p < bytes) Raise(QUARNE_INDEXCORRUPT);
    };
    EnsureCapacity(count);
    for (int32_t i = 1; i <= count; ++i) {
        uint8_t* e = Entry(i);
        int L = 0, T = 0;
        if (KeyCompression == 1 || KeyCompression == 3) {
            need(KeyCompression == 1 ? 1 : 2);
            L = *p++;
            if (KeyCompression == 3) T = *p++;
            // The first entry has no key to borrow from, and a prefix longer than the key would be
            // copied beyond it.
            if (L > MaxLeadTrail || L > k || (i == 1 && L != 0)) Raise(QUARNE_INDEXCORRUPT);
            if (L > 0) std::memcpy(e, Entry(i - 1), L);
        } else {
            need(1);
            T = *p++;
        }
        if (T > MaxLeadTrail) Raise(QUARNE_INDEXCORRUPT);
        if (KeyCompression == 1) {
            need(k - L);
            std::memcpy(e + L, p, k - L);
            p += k - L;
        } else if (KeyCompression == 2) {
            const int end2 = HasIdSuffix() ? k - 4 : k;
            if (T > end2) Raise(QUARNE_INDEXCORRUPT);
            need(end2 - T);
            std::memcpy(e, p, end2 - T);
            p += end2 - T;
            std::memset(e + end2 - T, 0, T);
            if (HasIdSuffix()) {
                need(4);
                std::memcpy(e + k - 4, p, 4);
                p += 4;
            }
        } else if (HasIdSuffix() && k - L >= 5) {
            if (T > k - 4 - L) Raise(QUARNE_INDEXCORRUPT);
            need(k - 4 - L - T);
            std::memcpy(e + L, p, k - 4 - L - T);
            p += k - 4 - L - T;
            std::memset(e + k - 4 - T, 0, T);
            need(4);
            std::memcpy(e + k - 4, p, 4);
            p += 4;
        } else {
            // With a suffix this branch is reached when at most four bytes remain, where packing
            // leaves no zeros out, so any other T is damage.
            if (T > k - L || (HasIdSuffix() && T != 0)) Raise(QUARNE_INDEXCORRUPT);
            need(k - L - T);
            std::memcpy(e + L, p, k - L - T);
            p += k - L - T;
            std::memset(e + k - T, 0, T);
        }
        need(4);
        const int32_t ref = LoadI32LE(p);
        p += 4;
        // References start at 1, for records and pages alike.
        if (ref < 1) Raise(QUARNE_INDEXCORRUPT);
        StoreNative(e + k + RefOffset, ref);
        StoreNative(e + k + CountOffset, 0);
        e[k + LeadingOffset] = static_cast<uint8_t>(L);
        e[k + TrailingOffset] = static_cast<uint8_t>(T);
    }
    // Bytes left over mean that the count and the packed size in the header disagree.
    if (p != end) Raise(QUARNE_INDEXCORRUPT);
}

// Decrypts in place, so the caller's image holds plain bytes afterwards and must not be passed
// here a second time. ReadFromPlainImage leaves its image untouched.
void TPage::ReadFromBuffer(uint8_t* image, bool headerOnly) {
    if (Encrypted()) UnscrambleWithDataKey(image, IndexPageSize);
    ReadFromPlainImage(image, headerOnly);
}

// SetUp must have run, since the key size and compression are not in the image. The header holds
// the type at byte 0, the count at 1, the prior and next page at 3 and 7, and the packed size at
// 11. Type and links are checked before the page changes.
void TPage::ReadFromPlainImage(const uint8_t* image, bool headerOnly) {
    const uint8_t type = image[0];
    const int32_t count = LoadU16LE(image + 1);
    const int32_t prior = LoadI32LE(image + 3);
    const int32_t next = LoadI32LE(image + 7);
    const int32_t packed = LoadU16LE(image + 11);
    const int32_t limit = PageLimit();
    if (type > PageType::RawData || prior < 0 || prior > limit || next < 0 || next > limit) {
        Raise(QUARNE_INDEXCORRUPT);
    }
    // Count stays 0 until the entries have passed their checks, so a page whose reading fails is
    // empty rather than half filled.
    Count = 0;
    PackedSize = 0;
    Type = type;
    StoredEntries = false;
    PriorPage = prior;
    NextPage = next;
    Free = false;
    SetDirty(false);
    HeaderOnly = headerOnly;
    std::memcpy(HeaderImage, image, IndexPageHeaderSize);
    // Such a page has its type and links but no entries, and its Count is 0 whatever the image
    // says.
    if (headerOnly) return;

    const uint8_t* data = image + IndexPageHeaderSize;
    if (type == PageType::RawData) {
        std::memcpy(GetData(), data, IndexPageDataSize);
        Count = count;
        return;
    }
    if (IsCompressedLeaf()) {
        if (packed > IndexPageDataSize) Raise(QUARNE_INDEXCORRUPT);
        UnpackCompressed(data, count, packed);
        Count = count;
        PackedSize = packed;
        return;
    }
    const int32_t size = DiskEntrySize();
    // Uncompressed pages store 0 as the packed size. The product is taken in 64 bits and tested
    // before any entry is read, so a false count cannot lead past the image.
    if (packed != 0 || static_cast<int64_t>(count) * size > IndexPageDataSize) {
        Raise(QUARNE_INDEXCORRUPT);
    }
    // On a little-endian machine the stored entries already are what the narrow form holds, so a
    // leaf that is only searched costs one copy.
    if (std::endian::native == std::endian::little && IsLeaf()) {
        TakeStoredLeafEntries(data, count);
        Count = count;
        return;
    }
    EnsureCapacity(count);
    const size_t stored = static_cast<size_t>(size);
    const size_t stride = static_cast<size_t>(Stride());
    int64_t total = 0;
    // One body, made for each kind of entry so that the loop tests nothing but the entries.
    // The members it needs are copied first: the entries' bytes are written through byte
    // pointers, which could alias them, so the compiler would load them again per entry.
    const size_t keySize = KeySize;
    // An interior entry that names its own page would send a descent round in circles.
    const int32_t self = PageNumber;
    uint8_t* const entries = Entries;
    auto unpack = [&]<bool Leaf, bool Counts>() {
        const uint8_t* p = data;
        uint8_t* e = entries;
        // Collected over the whole loop and raised once after it, which keeps a branch out of
        // every step. Count is still 0 then, so the entries already copied do not show.
        bool damaged = false;
        for (int32_t i = 0; i < count; ++i, p += size, e += stride) {
            const int32_t ref = LoadI32LE(p + keySize);
            const int32_t keys = Counts ? LoadI32LE(p + keySize + 4) : 0;
            if constexpr (Leaf)
                damaged |= ref < 1;
            else
                damaged |= ref < 1 || ref > limit || ref == self || keys < 0;
            total += keys;
            if constexpr (std::endian::native == std::endian::little) {
                // The stored key, reference and count are the entry's first bytes as it
                // holds them: one copy, then what is not stored (a count, L and T).
                CopyShortRun(e, p, stored);
                if constexpr (!Counts) StoreNative(e + keySize + CountOffset, 0);
            } else {
                std::memcpy(e, p, keySize);
                StoreNative(e + keySize + RefOffset, ref);
                StoreNative(e + keySize + CountOffset, keys);
            }
            e[keySize + LeadingOffset] = 0;
            e[keySize + TrailingOffset] = 0;
        }
        if (damaged) Raise(QUARNE_INDEXCORRUPT);
    };
    if (IsLeaf())
        unpack.template operator()<true, false>();
    else if (NoSubtreeCount == 0)
        unpack.template operator()<false, true>();
    else
        unpack.template operator()<false, false>();
    // Positions in the index are 32-bit numbers, so a page whose counts add up to more cannot be
    // right.
    if (total > INT32_MAX) Raise(QUARNE_INDEXCORRUPT);
    Count = count;
}

void TPage::TakeStoredLeafEntries(const uint8_t* data, int32_t count) {
    // Set before the buffer is sized, so that EnsureCapacity reckons with the narrow width.
    StoredEntries = true;
    if (count == 0) return;
    EnsureCapacity(count);
    const size_t size = static_cast<size_t>(KeySize) + 4;
    std::memcpy(Entries, data, static_cast<size_t>(count) * size);
    // The record numbers checked where they now lie, in the processor's cache: r | (r - 1)
    // has its top bit set exactly for a number below 1, so the loop only loads and ors.
    uint32_t below = 0;
    const uint8_t* ref = Entries + KeySize;
#pragma GCC unroll 4
    for (int32_t i = 0; i < count; ++i, ref += size) {
        const uint32_t r = LoadU32LE(ref);
        // For 0, r - 1 wraps to all ones and sets the top bit; for 1 the result is 1; a negative
        // number has the bit set itself.
        below |= r | (r - 1);
    }
    if ((below & 0x80000000u) != 0) Raise(QUARNE_INDEXCORRUPT);
}

// Gives a leaf's entries their six working bytes. Whatever changes entries calls this before it
// takes an address in the page. The content stays the same, so a clean page stays clean.
void TPage::WidenEntries() {
    if (!StoredEntries) return;
    const size_t stored = static_cast<size_t>(KeySize) + 4;
    const size_t wide = static_cast<size_t>(KeySize) + 10;
    // Worked out by hand, because EnsureCapacity would still use the narrow width while the flag
    // is set.
    const int64_t need = static_cast<int64_t>(Count) * static_cast<int64_t>(wide);
    if (need > Capacity) ResizeBlockBuffer(need, EntriesStep, Entries, Capacity);
    StoredEntries = false;
    // From the last entry down: each moves to where no entry not yet moved lies.
    for (int32_t i = Count; i >= 1; --i) {
        uint8_t* to = Entries + static_cast<size_t>(i - 1) * wide;
        // With a 20-byte key entry 3 moves from byte 48 to 60, past entry 2, which ends at 48.
        // Source and target may overlap, hence memmove.
        std::memmove(to, Entries + static_cast<size_t>(i - 1) * stored, stored);
        StoreNative(to + KeySize + CountOffset, 0);
        to[KeySize + LeadingOffset] = 0;
        to[KeySize + TrailingOffset] = 0;
    }
}

// Builds the page's image and leaves the page clean, so the caller must see the image through to
// the file. Zeroing it first keeps old buffer content out of the unused tail. A free page gets no
// entries and a count of 0 but keeps its links.
void TPage::WriteToBuffer(uint8_t* image) {
    std::memset(image, 0, IndexPageSize);
    uint8_t* data = image + IndexPageHeaderSize;
    int32_t packed = 0;
    if (!Free) {
        if (Type == PageType::RawData) {
            std::memcpy(data, GetData(), IndexPageDataSize);
        } else if (IsCompressedLeaf()) {
            // PackCompressed relies on the lengths in the entries, so they are measured again here
            // rather than taken from the edits before.
            ComputePackedSize();
            if (PackedSize > IndexPageDataSize) Raise(QUARNE_INDEXCORRUPT);
            packed = PackCompressed(data);
        } else {
            const int32_t size = DiskEntrySize();
            if (static_cast<int64_t>(Count) * size > IndexPageDataSize) {
                Raise(QUARNE_INDEXCORRUPT);
            }
            const bool counts = !IsLeaf() && NoSubtreeCount == 0;
            uint8_t* p = data;
            for (int32_t i = 1; i <= Count; ++i, p += size) {
                const uint8_t* e = Entry(i);
                std::memcpy(p, e, KeySize);
                StoreI32LE(p + KeySize, LoadNative(e + KeySize + RefOffset));
                if (counts) StoreI32LE(p + KeySize + 4, LoadNative(e + KeySize + CountOffset));
            }
        }
    }
    image[0] = Type;
    StoreU16LE(image + 1, static_cast<uint16_t>(Free ? 0 : Count));
    StoreI32LE(image + 3, PriorPage);
    StoreI32LE(image + 7, NextPage);
    StoreU16LE(image + 11, static_cast<uint16_t>(packed));
    // Copied before scrambling, so the kept header is plain, as it is after reading.
    std::memcpy(HeaderImage, image, IndexPageHeaderSize);
    if (Encrypted()) ScrambleWithDataKey(image, IndexPageSize);
    SetDirty(false);
}

// Searches.

int TPage::Bisect(const TKeyLayout& keys, const uint8_t* key, int32_t& position, int32_t& lo,
                  int32_t& hi, bool& found) const {
    // Position ends on the last entry compared; the result tells whether that entry sorts before
    // the key (-1), after it (1) or equals it (0). On a miss hi is the entry before the key and lo
    // the one after. For 25 among 10, 20, 30 it compares 20, then 30, and ends with position 3, hi
    // 2, lo 3 and the result 1. An empty page gives 0 with found false.
    found = false;
    // Keys added in ascending order (an identity, an ascending primary key) all go after
    // the last entry: once one did, the next search tries the last entry first and, when
    // the key sorts after it, ends as the full search would have ended, after one comparison.
    if (EndHint && Count > 0) {
        if (keys.CompareKeys(Entry(Count), key, KeySize) < 0) {
            position = Count;
            lo = Count + 1;
            hi = Count;
            return -1;
        }
        // A hint that no longer holds costs one comparison; the full search then decides.
        EndHint = false;
    }
    lo = 1;
    hi = Count;
    int last = 0;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        position = mid;
        // Both entries the next step may compare are asked for now: a page of large entries
        // mostly misses the processor's caches, and the two misses then overlap this one.
        __builtin_prefetch(Entry(lo + (mid - 1 - lo) / 2));
        __builtin_prefetch(Entry(mid + 1 + (hi - mid - 1) / 2));
        const int r = keys.CompareKeys(Entry(mid), key, KeySize);
        if (r < 0) {
            lo = mid + 1;
            last = -1;
        } else if (r > 0) {
            hi = mid - 1;
            last = 1;
        } else {
            found = true;
            return 0;
        }
    }
    EndHint = Count > 0 && lo > Count;
    return last;
}

// Position becomes the key's entry or, on a miss, the last one before it, and 1 when all sort
// after it: among 10, 20, 30, 25 gives 2 and 5 gives 1. True is returned on leaves only; an equal
// key on an interior page just shows the way down.
bool TPage::KeyExists(const TKeyLayout& keys, const uint8_t* key, int32_t& position) {
    if (Count == 0) Raise(QUARNE_INDEXCORRUPT);
    int32_t lo, hi;
    bool found;
    position = 1;
    const int last = Bisect(keys, key, position, lo, hi, found);
    if (found) return IsLeaf();
    if (last > 0 && hi > 0) position = hi;
    return false;
}

// Gives the position InsertEntryAt expects, the number of entries to stay in front: among 10, 20,
// 30, 25 gives 2 and 5 gives 0. An equal key gives its own place, so the new entry would follow
// it.
void TPage::LocateInsertPos(const TKeyLayout& keys, const uint8_t* key, int32_t& position) {
    if (Count == 0) Raise(QUARNE_INDEXCORRUPT);
    int32_t lo, hi;
    bool found;
    position = 0;
    const int last = Bisect(keys, key, position, lo, hi, found);
    if (!found && last > 0) position = hi;
}

// The answer whether the key exists is dropped. When it is absent, position names a neighbour, so
// a caller not sure of the key must compare before it removes.
void TPage::LocateDeletePos(const TKeyLayout& keys, const uint8_t* key, int32_t& position) {
    KeyExists(keys, key, position);
}

// Adds the keys before the chosen entry to running, so a descent that calls this on each page
// builds up the key's place in the index. On a miss in a leaf, after chooses the next entry
// instead of the one before: for 25 among 10, 20, 30 position 3 and running up by 2, else position
// 2 and 1. With no next entry it stays on the last.
bool TPage::SearchKey(const TKeyLayout& keys, const uint8_t* key, bool after, int32_t& position,
                      int32_t& running) {
    if (Count == 0) Raise(QUARNE_INDEXCORRUPT);
    int32_t lo, hi;
    bool found;
    position = 1;
    const int last = Bisect(keys, key, position, lo, hi, found);
    if (!found) {
        // An interior page ignores after, because the descent must take the entry at or before the
        // key.
        const bool leafAfter = IsLeaf() && after;
        if (last < 0 && leafAfter && lo <= Count) position = lo;
        if (last > 0 && !leafAfter && hi > 0) position = hi;
    }
    AddRunning(running, GetKeysBefore(position));
    return found;
}

// Walks from the first entry to key1, giving up at the first entry beyond key2. On a leaf of 10,
// 20, 30 with key1 25 and key2 40, stopOnGreater stays on 30 with running up by 2; without it the
// walk steps back to 20 with running up by 1.
bool TPage::ScanToKey(const TKeyLayout& keys, const uint8_t* key1, bool stopOnGreater,
                      int32_t& position, int32_t& running, const uint8_t* key2) {
    position = 1;
    if (Count == 0) return false;
    const bool leaf = IsLeaf();
    while (true) {
        if (keys.CompareKeys(Entry(position), key2, KeySize) > 0) break;
        const int r = keys.CompareKeys(Entry(position), key1, KeySize);
        if (r == 0) return leaf;
        if (r > 0) {
            if (leaf && stopOnGreater) return false;
            break;
        }
        // Every entry sorts before key1: the walk stays on the last one and does not step back.
        if (position == Count) return false;
        AddRunning(running, GetSubtreeCount(position));
        ++position;
    }
    if (position > 1) {
        --position;
        // Takes back what was added on leaving this entry, so running again counts the keys before
        // it.
        AddRunning(running, -GetSubtreeCount(position));
    }
    return false;
}

void TPage::FirstEntry(int32_t& running, int32_t& position) {
    running = 1;
    position = 1;
}

// Adds to running, where FirstEntry sets it to 1: a caller starting from 1 gets 5 at the end of a
// leaf of five entries. On an empty page position becomes 0.
void TPage::LastEntry(int32_t& running, int32_t& position) {
    position = Count;
    AddRunning(running, GetKeysBefore(position));
}

// On a leaf, the entry with the key or the next one after it; on an interior page, the one at or
// before it. When all leaf entries sort before the key, position stays on the last, so the caller
// has to compare. An empty page does not raise here: position is 1 and running unchanged.
void TPage::LocateNextKey(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                          int32_t& position) {
    int32_t lo, hi;
    bool found;
    position = 1;
    const int last = Bisect(keys, key, position, lo, hi, found);
    if (!found) {
        if (last < 0 && IsLeaf() && lo <= Count) position = lo;
        if (last > 0 && !IsLeaf() && hi > 0) position = hi;
    }
    AddRunning(running, GetKeysBefore(position));
}

// The entry with the key or the last one before it, on leaves too. When all entries sort after the
// key, position is 1 and names an entry beyond it, which the caller has to check.
void TPage::LocatePriorKey(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                           int32_t& position) {
    int32_t lo, hi;
    bool found;
    position = 1;
    const int last = Bisect(keys, key, position, lo, hi, found);
    if (!found && last > 0 && hi > 0) position = hi;
    AddRunning(running, GetKeysBefore(position));
}

void TPage::LocateRangeStart(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                             int32_t& position) {
    LocateNextKey(keys, running, key, position);
}

void TPage::LocateRangeEnd(const TKeyLayout& keys, int32_t& running, const uint8_t* key,
                           int32_t& position) {
    LocatePriorKey(keys, running, key, position);
}

// Length of the run of consecutive references that starts at position, that entry included and at
// most count. References 7, 8, 9, 12 give 3 going forward from the first and 3 going backward from
// the third. Any direction but 1 goes backward; a position outside the page gives 0.
int32_t TPage::CountSequentialRecords(int32_t count, int direction, int32_t position) {
    if (Count == 0) Raise(QUARNE_INDEXCORRUPT);
    if (count < 1 || position < 1 || position > Count) return 0;
    int32_t n = 1;
    int32_t i = position;
    if (direction == 1) {
        // Compared in 64 bits, as adding 1 to the largest reference would overflow 32.
        while (n < count && i < Count &&
               static_cast<int64_t>(GetEntryRef(i + 1)) ==
                   static_cast<int64_t>(GetEntryRef(i)) + 1) {
            ++i;
            ++n;
        }
    } else {
        while (n < count && i > 1 &&
               static_cast<int64_t>(GetEntryRef(i - 1)) ==
                   static_cast<int64_t>(GetEntryRef(i)) - 1) {
            --i;
            ++n;
        }
    }
    return n;
}

// The entry at position is tested first, so a caller that wants the next visible one must step on
// before. On false, position and running stand on the last entry, ready to go on with the next
// page. Each step counts one key, which fits leaves only.
bool TPage::SkipToVisibleForward(int32_t& running, int32_t& position,
                                 const TRecordsBitmap& bitmap) {
    if (position < 1 || position > Count) return false;
    while (!bitmap.IsSet(GetEntryRef(position))) {
        if (position == Count) return false;
        ++position;
        AddRunning(running, 1);
    }
    return true;
}

bool TPage::SkipToVisibleBackward(int32_t& running, int32_t& position,
                                  const TRecordsBitmap& bitmap) {
    if (position < 1 || position > Count) return false;
    while (!bitmap.IsSet(GetEntryRef(position))) {
        if (position == 1) return false;
        --position;
        AddRunning(running, -1);
    }
    return true;
}

// The limit is compared only with entries the bitmap hides, so true does not tell that the visible
// entry found lies within it.
bool TPage::SkipToVisibleForwardUntil(const TKeyLayout& keys, int32_t& running,
                                      const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                      int32_t& position) {
    if (position < 1 || position > Count) return false;
    while (!bitmap.IsSet(GetEntryRef(position))) {
        if (keys.CompareKeys(Entry(position), limitKey, KeySize) > 0) return false;
        if (position == Count) return false;
        ++position;
        AddRunning(running, 1);
    }
    return true;
}

bool TPage::SkipToVisibleBackwardUntil(const TKeyLayout& keys, int32_t& running,
                                       const TRecordsBitmap& bitmap, const uint8_t* limitKey,
                                       int32_t& position) {
    if (position < 1 || position > Count) return false;
    while (!bitmap.IsSet(GetEntryRef(position))) {
        if (keys.CompareKeys(Entry(position), limitKey, KeySize) < 0) return false;
        if (position == 1) return false;
        --position;
        AddRunning(running, -1);
    }
    return true;
}

// Sets the bit of each record from position up to the limit key, that key included. True means the
// page ended first and the walk goes on in the next page; false means an entry beyond the limit
// was met. Position becomes the first entry not marked: for 10, 20, 30, 40 and the limit 25,
// entries 1 and 2 are marked and position is 3.
bool TPage::MarkRecordsUpTo(const TKeyLayout& keys, const uint8_t* limitKey, int32_t& position,
                            TRecordsBitmap& bitmap) {
    if (position < 1) position = 1;
    if (Count > 0 && position <= Count && keys.CompareKeys(Entry(Count), limitKey, KeySize) > 0) {
        // The first entry after the limit, from position on: the keys are in order, so a
        // binary search finds where the walk would stop.
        int32_t lo = position, hi = Count;
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (keys.CompareKeys(Entry(mid), limitKey, KeySize) > 0) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        for (int32_t i = position; i < lo; ++i)
            bitmap.Include(GetEntryRef(i));
        position = lo;
        return false;
    }
    for (int32_t i = position; i <= Count; ++i)
        bitmap.Include(GetEntryRef(i));
    position = Count + 1;
    return true;
}

// Moving entries between pages.

void TPage::MoveFirstEntryToEndOf(TPage& target) {
    // The eight bytes after the key are copied below, and in the narrow form they would run into
    // the next entry.
    WidenEntries();
    int32_t at = target.Count;
    target.InsertEntryAt(Entry(1), at);
    // Reference and count only: the insertion has measured both lengths against the new neighbour,
    // and copying the old ones would spoil them.
    std::memcpy(target.Entry(at) + KeySize, Entry(1) + KeySize, 8);
    int32_t first = 1;
    // Also gives the new first entry L = 0, as it has no key before it any more.
    RemoveEntryAt(first);
}

void TPage::MoveLastEntryToFrontOf(TPage& target) {
    WidenEntries();
    int32_t at = 0;
    target.InsertEntryAt(Entry(Count), at);
    std::memcpy(target.Entry(1) + KeySize, Entry(Count) + KeySize, 8);
    int32_t last = Count;
    RemoveEntryAt(last);
}

// Moves the upper half to an empty page of the same index; of 7 entries 4 stay and 3 move. The
// page that followed still names this one as its prior page, and no parent entry is touched: both
// are left to the caller.
void TPage::SplitInto(TPage& newPage) {
    if (newPage.KeySize != KeySize || newPage.Count != 0) Raise(QUARNE_INDEXCORRUPT);
    WidenEntries();
    newPage.WidenEntries();
    const int32_t n = Count;
    const int32_t moved = n / 2;
    const int32_t kept = n - moved;
    // A root that splits gains a sibling, so it becomes an ordinary leaf or interior page.
    const uint8_t type = IsLeaf() ? PageType::Leaf : PageType::Interior;
    newPage.Type = type;
    newPage.EnsureCapacity(moved);
    if (moved > 0)
        std::memcpy(newPage.Entries, Entry(kept + 1), static_cast<size_t>(moved) * Stride());
    newPage.Count = moved;
    Count = kept;
    Type = type;
    newPage.PriorPage = PageNumber;
    // The new page takes over the link before this page's own is pointed at it.
    newPage.NextPage = NextPage;
    NextPage = newPage.PageNumber;
    SetDirty(true);
    newPage.SetDirty(true);
    // The bulk copy kept the old lengths, and the new page's first entry has lost the key its
    // prefix was measured against, so both pages are measured afresh.
    ComputePackedSize();
    newPage.ComputePackedSize();
    if (!IsCompressedLeaf()) return;
    // Even the halves out by bytes: one of them may hold the long entries.
    if (newPage.PackedSize > IndexPageDataSize) {
        // Entries go back one at a time, each updating both packed sizes. One entry is left in
        // place, so the loop ends even when the page cannot be made to fit.
        while (newPage.PackedSize > IndexPageDataSize && newPage.Count > 1) {
            newPage.MoveFirstEntryToEndOf(*this);
        }
        if (PackedSize > IndexPageDataSize || newPage.PackedSize > IndexPageDataSize) {
            Raise(QUARNE_INDEXCORRUPT);
        }
    } else if (PackedSize > IndexPageDataSize) {
        while (PackedSize > IndexPageDataSize && Count > 1)
            MoveLastEntryToFrontOf(newPage);
        if (PackedSize > IndexPageDataSize || newPage.PackedSize > IndexPageDataSize) {
            Raise(QUARNE_INDEXCORRUPT);
        }
    }
}

// Deals the entries of two neighbouring pages out again in order: with 3 and 7 entries and
// firstKeeps 5, the second page's first two move to the first. References and counts move along.
// firstKeeps must lie between 0 and the total and is not checked; page links and parent entries
// are not touched.
void TPage::Redistribute(TPage& first, TPage& second, int32_t firstKeeps) {
    if (first.KeySize != second.KeySize) first.Raise(QUARNE_INDEXCORRUPT);
    first.WidenEntries();
    second.WidenEntries();
    const int32_t stride = first.Stride();
    const int32_t total = first.Count + second.Count;
    // All entries are gathered in a copy first, since filling one page could overwrite entries the
    // other still needs.
    std::vector<uint8_t> work(static_cast<size_t>(total) * stride);
    if (first.Count > 0) {
        std::memcpy(work.data(), first.Entries, static_cast<size_t>(first.Count) * stride);
    }
    if (second.Count > 0) {
        std::memcpy(work.data() + static_cast<size_t>(first.Count) * stride, second.Entries,
                    static_cast<size_t>(second.Count) * stride);
    }
    first.EnsureCapacity(firstKeeps);
    second.EnsureCapacity(total - firstKeeps);
    if (firstKeeps > 0) {
        std::memcpy(first.Entries, work.data(), static_cast<size_t>(firstKeeps) * stride);
    }
    if (total - firstKeeps > 0) {
        std::memcpy(second.Entries, work.data() + static_cast<size_t>(firstKeeps) * stride,
                    static_cast<size_t>(total - firstKeeps) * stride);
    }
    first.Count = firstKeeps;
    second.Count = total - firstKeeps;
    first.SetDirty(true);
    second.SetDirty(true);
    first.ComputePackedSize();
    second.ComputePackedSize();
}

// The pool.

TPageStack::~TPageStack() {
    // Deletes the pages resting in the pool; those handed out belong to whoever took them.
    for (TPage* page : Pages)
        delete page;
}

// Gives a cleared page without uses, made new when the pool is empty. A pooled page still carries
// its former index's key layout, so the caller has to call SetUp.
TPage* TPageStack::Pop() {
    if (Pages.empty()) return new TPage(Owner);
    TPage* page = Pages.back();
    Pages.pop_back();
    page->Clear();
    page->ClearUses();
    return page;
}

// Takes the page over, and deletes it when the pool is full, so the caller may not touch it
// afterwards. It must already be out of its cache's lists: its links are simply reset.
void TPageStack::Push(TPage* page) {
    if (page == nullptr) return;
    if (static_cast<int>(Pages.size()) >= MaxPooled) {
        delete page;
        return;
    }
    page->Newer = nullptr;
    page->Older = nullptr;
    // Without a list, the clearing in Pop changes the dirty flag without calling the owner about a
    // page it no longer caches.
    page->CacheList = TCacheList::None;
    Pages.push_back(page);
}

}  // namespace quarne
