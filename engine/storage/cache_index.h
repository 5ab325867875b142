// The bookkeeping the record, BLOB block and index page caches share: a map from a record,
// block or page number to its cached object, and the two recency lists, one of clean objects
// (eviction takes the least recent of them) and one of dirty objects (write-back takes them
// all). Keeping dirty objects apart means neither eviction nor write-back walks past the
// objects of the other kind, however many a transaction piles up in memory.
//
// An object kept in the lists has the members `TCacheList CacheList`, `T* Older`, `T* Newer`
// and `bool IsDirty() const`; the lists own nothing.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarne {

enum class TCacheList : uint8_t { None, Clean, Dirty };

// Open addressing with linear probing, at most half full; a removal shifts the entries after
// it back, so there are no tombstones and a long-lived cache never slows down. Adding,
// finding and removing cost the same wherever the number lies. It keeps no order. The room
// grows with the count, and shrinks once the count has fallen to a sixteenth of it: a cache
// trimmed after a large transaction would otherwise probe a table of the transaction's size,
// where every probe misses the processor's cache.
//
// Beside the slots two bit masks, 64 slots a word, say which slots are taken and which hold
// an entry away from its home slot. Only such a displaced entry can have probed through a
// slot that a removal empties, so the removal's shifting visits the displaced entries up to
// the next empty slot and skips the others a word at a time: removing the first of a full
// run of consecutive numbers costs a few word operations, not a walk over the run.
template <class T>
class TNumberedMap {
public:
    size_t Size() const { return Live; }
    // The object numbered n, or nullptr.
    T* Find(int32_t n) const {
        if (Live == 0) return nullptr;
        return Slots[Probe(n)].Item;
    }
    // REQUIRES: no object of the same number is held.
    void Add(int32_t n, T* item) {
        assert(Find(n) == nullptr);
        Reserve(Live + 1);
        Place(n, item);
        ++Live;
    }
    // False when that object is not held under n.
    bool Remove(int32_t n, const T* item) {
        if (Live == 0) return false;
        size_t i = Probe(n);
        if (Slots[i].Item != item || item == nullptr) return false;
        Empty(i);
        --Live;
        // Displaced entries after the hole whose probe passed through it move back into it;
        // entries at their home slot stay where they are.
        for (size_t j = NextDisplacedOrEmpty(i); Slots[j].Item != nullptr;
             j = NextDisplacedOrEmpty(j)) {
            const size_t home = Home(Slots[j].Number);
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (stays) continue;
            Slots[i] = Slots[j];
            Mark(i, home != i);
            Empty(j);
            i = j;
        }
        if (Slots.size() > MinShrunkSlots && Live * 16 < Slots.size())
            Rehash(std::bit_ceil(std::max<size_t>(Live * 4, MinShrunkSlots)));
        return true;
    }
    // The object held under n becomes item, in the same slot; false when old is not held
    // under n.
    bool Rebind(int32_t n, const T* old, T* item) {
        if (Live == 0 || old == nullptr || item == nullptr) return false;
        TSlot& slot = Slots[Probe(n)];
        if (slot.Item != old) return false;
        slot.Item = item;
        return true;
    }
    // Gives the room back too: a cache dropped because another program changed the file
    // must not pay for the largest size it ever had.
    void Clear() {
        std::vector<TSlot>().swap(Slots);
        std::vector<TMasks>().swap(Masks);
        Mask = 0;
        GroupShift = 64;
        Live = 0;
    }
    // Room for count objects without growing.
    void Reserve(size_t count) {
        const size_t wanted = std::bit_ceil(std::max<size_t>(count * 2, MinSlots));
        if (wanted > Slots.size()) Rehash(wanted);
    }
    // Calls f for every object, in no particular order; f must not change the map.
    template <class F>
    void ForEach(F&& f) const {
        for (const TSlot& slot : Slots)
            if (slot.Item != nullptr) f(slot.Item);
    }

private:
    struct TSlot {
        int32_t Number = 0;
        T* Item = nullptr;  // nullptr: empty
    };
    // The masks of 64 slots.
    struct TMasks {
        uint64_t Taken = 0;
        uint64_t Displaced = 0;
    };
    // 64 consecutive numbers share a run of 64 slots (1 KB), so what a scan or a write-back
    // walks stays close together and the processor's prefetch reads it ahead (with runs of
    // four, a scan that filled a large cache missed the processor's cache every fourth
    // record); the runs themselves are spread over the table by a multiplicative hash, so
    // dense numbers form no long clusters.
    static constexpr int GroupBits = 6;
    // One word of masks at least.
    static constexpr size_t MinSlots = 64;
    static constexpr size_t MinShrunkSlots = 256;
    size_t Home(int32_t n) const {
        const auto u = static_cast<uint32_t>(n);
        if (GroupShift >= 64) return u & Mask;
        const uint64_t group =
            (static_cast<uint64_t>(u >> GroupBits) * 0x9E3779B97F4A7C15ull) >> GroupShift;
        return static_cast<size_t>((group << GroupBits) | (u & ((1u << GroupBits) - 1))) & Mask;
    }
    // The slot holding n, or the empty slot where its probe ends.
    size_t Probe(int32_t n) const {
        size_t i = Home(n);
        while (Slots[i].Item != nullptr && Slots[i].Number != n)
            i = (i + 1) & Mask;
        return i;
    }
    void Mark(size_t i, bool displaced) {
        const uint64_t bit = uint64_t{1} << (i & 63);
        TMasks& masks = Masks[i >> 6];
        masks.Taken |= bit;
        if (displaced)
            masks.Displaced |= bit;
        else
            masks.Displaced &= ~bit;
    }
    void Empty(size_t i) {
        Slots[i] = TSlot{};
        const uint64_t bit = uint64_t{1} << (i & 63);
        TMasks& masks = Masks[i >> 6];
        masks.Taken &= ~bit;
        masks.Displaced &= ~bit;
    }
    void Place(int32_t n, T* item) {
        const size_t i = Probe(n);
        Slots[i] = TSlot{n, item};
        Mark(i, i != Home(n));
    }
    // The first slot after i, going round, that is empty or holds a displaced entry. There
    // is one: the map is at most half full.
    size_t NextDisplacedOrEmpty(size_t i) const {
        size_t from = (i + 1) & Mask;
        size_t word = from >> 6;
        uint64_t bits = (~Masks[word].Taken | Masks[word].Displaced) & (~uint64_t{0} << (from & 63));
        while (bits == 0) {
            word = (word + 1) & (Masks.size() - 1);
            bits = ~Masks[word].Taken | Masks[word].Displaced;
        }
        return (word << 6) | static_cast<size_t>(std::countr_zero(bits));
    }
    void Rehash(size_t slotCount) {
        std::vector<TSlot> old;
        old.swap(Slots);
        Slots.assign(slotCount, TSlot{});
        Masks.assign(slotCount >> 6, TMasks{});
        Mask = slotCount - 1;
        // The bits above the group's own are the hash's.
        const int bits = std::countr_zero(slotCount);
        GroupShift = bits > GroupBits ? 64 - (bits - GroupBits) : 64;
        for (const TSlot& slot : old)
            if (slot.Item != nullptr) Place(slot.Number, slot.Item);
    }

    std::vector<TSlot> Slots;  // a power of two long (64 at least), or empty
    std::vector<TMasks> Masks;  // a word each 64 slots
    size_t Mask = 0;
    int GroupShift = 64;
    size_t Live = 0;
};

// The same map for numbers that come in runs, as a BLOB value's chain of blocks does: the
// objects sit in leaves of 64 consecutive numbers, and a TNumberedMap finds the leaf. A
// transaction that writes hundreds of thousands of blocks then grows a map of a few thousand
// leaves instead of re-placing every block each time the room doubles, and a removal is one
// slot cleared. A leaf takes about 520 bytes and goes with its last object, so numbers
// spread one to a leaf cost that much each: use it where the numbers cluster. The same
// members as TNumberedMap; the numbers may be any int32_t.
template <class T>
class TNumberedRunMap {
public:
    TNumberedRunMap() = default;
    ~TNumberedRunMap() { Clear(); }
    TNumberedRunMap(const TNumberedRunMap&) = delete;
    TNumberedRunMap& operator=(const TNumberedRunMap&) = delete;

    size_t Size() const { return Live; }
    T* Find(int32_t n) const {
        const TLeaf* leaf = Leaves.Find(LeafNumber(n));
        return leaf != nullptr ? leaf->Items[Slot(n)] : nullptr;
    }
    // REQUIRES: no object of the same number is held.
    void Add(int32_t n, T* item) {
        TLeaf* leaf = Leaves.Find(LeafNumber(n));
        if (leaf == nullptr) {
            leaf = new TLeaf;
            leaf->Number = LeafNumber(n);
            Leaves.Add(LeafNumber(n), leaf);
        }
        assert(leaf->Items[Slot(n)] == nullptr);
        leaf->Items[Slot(n)] = item;
        ++leaf->Count;
        ++Live;
    }
    // False when that object is not held under n.
    bool Remove(int32_t n, const T* item) {
        TLeaf* leaf = Leaves.Find(LeafNumber(n));
        if (leaf == nullptr || item == nullptr || leaf->Items[Slot(n)] != item) return false;
        leaf->Items[Slot(n)] = nullptr;
        --Live;
        if (--leaf->Count == 0) {
            Leaves.Remove(LeafNumber(n), leaf);
            delete leaf;
        }
        return true;
    }
    void Clear() {
        Leaves.ForEach([](TLeaf* leaf) { delete leaf; });
        Leaves.Clear();
        Live = 0;
    }
    template <class F>
    void ForEach(F&& f) const {
        Leaves.ForEach([&](const TLeaf* leaf) {
            for (T* item : leaf->Items)
                if (item != nullptr) f(item);
        });
    }
    // Calls f for every object in ascending order of numbers. The objects are reached from
    // arrays, independently of each other, where a walk of a linked list waits for each
    // object before it can ask for the next: for visiting most of a large map.
    template <class F>
    void ForEachAscending(F&& f) const {
        std::vector<std::pair<int32_t, const TLeaf*>> leaves;
        leaves.reserve(Leaves.Size());
        Leaves.ForEach([&](const TLeaf* leaf) { leaves.emplace_back(leaf->Number, leaf); });
        std::sort(leaves.begin(), leaves.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : leaves)
            for (T* item : entry.second->Items)
                if (item != nullptr) f(item);
    }

private:
    static constexpr int LeafBits = 6;
    struct TLeaf {
        T* Items[size_t{1} << LeafBits] = {};
        int32_t Count = 0;
        int32_t Number = 0;  // the leaf's, n >> LeafBits
    };
    // Arithmetic shifts: negative numbers have leaves of their own below zero's.
    static int32_t LeafNumber(int32_t n) { return n >> LeafBits; }
    static size_t Slot(int32_t n) {
        return static_cast<uint32_t>(n) & ((uint32_t{1} << LeafBits) - 1);
    }

    TNumberedMap<TLeaf> Leaves;
    size_t Live = 0;
};

template <class T>
class TCacheLists {
public:
    struct TList {
        T* Front = nullptr;  // most recent
        T* Back = nullptr;   // least recent
    };

    const TList& Clean() const { return CleanList; }
    const TList& Dirty() const { return DirtyList; }
    // Objects in the dirty list.
    size_t DirtyCount() const { return Dirties; }

    // At the front of the list the object's dirty flag names.
    void LinkFront(T* item) {
        item->CacheList = item->IsDirty() ? TCacheList::Dirty : TCacheList::Clean;
        if (item->CacheList == TCacheList::Dirty) ++Dirties;
        TList& list = ListOf(item->CacheList);
        item->Newer = nullptr;
        item->Older = list.Front;
        if (list.Front != nullptr) list.Front->Newer = item;
        list.Front = item;
        if (list.Back == nullptr) list.Back = item;
    }
    // Nothing for an object in no list.
    void Unlink(T* item) {
        if (item->CacheList == TCacheList::None) return;
        TList& list = ListOf(item->CacheList);
        if (item->Newer != nullptr)
            item->Newer->Older = item->Older;
        else
            list.Front = item->Older;
        if (item->Older != nullptr)
            item->Older->Newer = item->Newer;
        else
            list.Back = item->Newer;
        item->Older = item->Newer = nullptr;
        if (item->CacheList == TCacheList::Dirty) --Dirties;
        item->CacheList = TCacheList::None;
    }
    void MoveToFront(T* item) {
        if (item->CacheList != TCacheList::None && ListOf(item->CacheList).Front == item) return;
        Unlink(item);
        LinkFront(item);
    }
    // The object's dirty flag changed: it moves to the front of the other list.
    void Relist(T* item) {
        Unlink(item);
        LinkFront(item);
    }
    // Forgets both lists; the objects' own links are the caller's to reset.
    void Clear() {
        CleanList = {};
        DirtyList = {};
        Dirties = 0;
    }
    // The object numbered n among the few most recent of each list, or nullptr.
    template <class Number>
    T* FindRecent(int32_t n, int tries, Number&& number) const {
        for (const TList* list : {&CleanList, &DirtyList}) {
            T* item = list->Front;
            for (int i = 0; i < tries && item != nullptr; ++i, item = item->Older)
                if (number(item) == n) return item;
        }
        return nullptr;
    }

private:
    TList& ListOf(TCacheList list) { return list == TCacheList::Dirty ? DirtyList : CleanList; }

    TList CleanList;
    TList DirtyList;
    size_t Dirties = 0;
};

}  // namespace quarne
