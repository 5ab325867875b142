// TIndexPath: the descent path of a key insert or delete, which the cursor's walk
// (index_walk.h) fills on its way down and the tree changes (index_tree.h) walk back up. A
// value of its own, below both, so that the tree changes take the walk's path directly.
#pragma once

#include <array>
#include <cstdint>

namespace quarne {

// The path of a key insert or delete from the root (level 1) down: per level the entry chosen
// in that level's page and the number of the page it was reached from (0 at the root). The
// level stays within 1..MaxLevels.
class TIndexPath {
public:
    static constexpr int MaxLevels = 64;

    uint8_t GetLevel() const { return Level; }
    void SetLevel(uint8_t level) { Level = Clamp(level); }
    int32_t GetSlot() const { return Slots[Level]; }
    void SetSlot(int32_t slot) { Slots[Level] = slot; }
    int32_t GetParent() const { return Parents[Level]; }
    void SetParent(int32_t page) { Parents[Level] = page; }
    // One level down; the deepest level stays the deepest.
    void Push() { Level = Clamp(static_cast<uint8_t>(Level + 1)); }
    // One level up, never above level 1.
    void Pop() {
        if (Level > 1) --Level;
    }
    void ClearSlots() { Slots.fill(0); }
    void ClearParents() { Parents.fill(0); }

private:
    static uint8_t Clamp(uint8_t level) {
        return level < 1 ? 1 : (level > MaxLevels ? MaxLevels : level);
    }

    uint8_t Level = 1;
    std::array<int32_t, MaxLevels + 1> Slots{};
    std::array<int32_t, MaxLevels + 1> Parents{};
};

}  // namespace quarne
