/*
 * Keeps the expression nodes' memory and turns whole trees into bytes and back. Nodes come from
 * one shared pool under a lock, or from the heap while no pool exists, and go back one at a time
 * or as a tree. Writing first plans every record's offset in pre-order and then fills a buffer of
 * the exact size; reading rebuilds the argument-list form in that same order and raises on damage.
 * The older form has no argument lists, so LinkArgumentChains must turn them into child links
 * before WriteTokenTree runs. Tree walks use explicit stacks, so deep trees do not consume the
 * call stack.
 */
#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "engine/storage/byte_order.h"
#include "engine/storage/critical_section.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

// The pointer itself has no lock; only the pool's contents do. While it is nullptr, NewToken and
// ReleaseToken use the heap directly.
TExpTokenStack* pool = nullptr;

// Names compare without case on the Windows-1252 map, one byte to one byte.
bool SameNameNoCase(std::string_view a, std::string_view b) {
    // One byte maps to one byte, so names of different length can never match and the loop may
    // index both with the same i.
    if (a.size() != b.size()) return false;
    static const unsigned char* const upper = UpperCaseMap(0);
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: a plain char above 127 may be negative and would index before the map.
        if (upper[static_cast<unsigned char>(a[i])] != upper[static_cast<unsigned char>(b[i])])
            return false;
    }
    return true;
}

}  // namespace

// The node.

TExpToken::TExpToken() {
    // A node starts with a default block although no size has been set, the same state Reset
    // restores for a pooled node.
    ResizeValue(DefaultValueSize);
}

TExpToken::~TExpToken() {
    std::free(Value);
}

// ResizeBlockBuffer takes the capacity as a 64-bit reference, so it passes through a local and is
// stored back; Value and ValueCapacity must change together.
void TExpToken::ResizeValue(int32_t n) {
    int64_t capacity = ValueCapacity;
    ResizeBlockBuffer(n, ValueBlockSize, Value, capacity);
    ValueCapacity = static_cast<int32_t>(capacity);
}

// Grows only. A block that is already large enough stays where it is, so pointers into Value
// remain valid in that case.
void TExpToken::ReserveValue(int32_t n) {
    if (n > ValueCapacity) ResizeValue(n);
}

// Gives a pooled node its starting state. Pop relies on it, so a new field of the node has to be
// cleared here too, or its old content would reach the next taker. The child pointers are dropped,
// not freed.
void TExpToken::Reset() {
    Text.clear();
    Kind = Code = OptimizationLevel = Demoted = LevelBeforeDemotion = 0;
    CountEstimate = CostEstimate = -1;
    JoinMark = Placed = 0;
    ColumnName.clear();
    FieldNo = 0;
    CorrelationName.clear();
    Source = nullptr;
    SubQuery = nullptr;
    // One block is kept for the next user; a larger one (a long string, a BLOB) goes back to
    // the heap so that pooled nodes do not hoard memory.
    if (Value != nullptr && ValueCapacity == ValueBlockSize) {
        // The kept block is zeroed, so bytes of the previous user's value cannot show up in a new
        // one.
        std::memset(Value, 0, ValueBlockSize);
    } else {
        ResizeValue(0);
        ResizeValue(DefaultValueSize);
    }
    IsNull = IsParameter = 0;
    PartialLength = 0;
    CaseInsensitive = DataType = SubType = 0;
    Size = 0;
    Scale = FromStringConstant = SavedDataType = SavedSubType = 0;
    SavedSize = 0;
    SavedScale = 0;
    Parent = Left = Right = Third = nullptr;
    Arguments.clear();
    LeftOffset = RightOffset = ThirdOffset = FirstArgumentOffset = 0;
    WritePosition = ReadPosition = 0;
}

// Copies one node, with its own copy of the value bytes. Parent, Left and Right are copied as
// pointers, so both nodes then refer to the same relatives; a deep copy has to replace them, and
// the children must be freed through one of the two only.
void TExpToken::Assign(const TExpToken& other) {
    if (&other == this) return;
    // The whole block is copied, not just Size bytes, so the target must hold the source's
    // capacity. A larger target keeps its own block, with old bytes beyond the copied part.
    ReserveValue(other.ValueCapacity);
    if (other.ValueCapacity > 0) std::memcpy(Value, other.Value, other.ValueCapacity);
    Text = other.Text;
    Kind = other.Kind;
    Code = other.Code;
    OptimizationLevel = other.OptimizationLevel;
    Demoted = other.Demoted;
    LevelBeforeDemotion = other.LevelBeforeDemotion;
    CountEstimate = other.CountEstimate;
    CostEstimate = other.CostEstimate;
    JoinMark = other.JoinMark;
    Placed = other.Placed;
    ColumnName = other.ColumnName;
    FieldNo = other.FieldNo;
    CorrelationName = other.CorrelationName;
    Source = other.Source;
    SubQuery = other.SubQuery;
    IsNull = other.IsNull;
    IsParameter = other.IsParameter;
    PartialLength = other.PartialLength;
    CaseInsensitive = other.CaseInsensitive;
    DataType = other.DataType;
    SubType = other.SubType;
    Size = other.Size;
    Scale = other.Scale;
    FromStringConstant = other.FromStringConstant;
    SavedDataType = other.SavedDataType;
    SavedSubType = other.SavedSubType;
    SavedSize = other.SavedSize;
    SavedScale = other.SavedScale;
    Parent = other.Parent;
    Left = other.Left;
    Right = other.Right;
    CopyListItems(other.Arguments, Arguments);
}

// Sets Size and the block together, which keeps Size within ValueCapacity; negative sizes count as
// 0. With an unchanged size the bytes stay as they are. So SetSize(0) on a node just reset, whose
// Size is already 0, keeps its block, while on a node of Size 8 it frees it.
void TExpToken::SetSize(int32_t n) {
    if (n < 0) n = 0;
    if (n == Size) {
        ReserveValue(n);  // a Size set by hand must still find its bytes
        return;
    }
    ResizeValue(n);  // frees the block at 0
    Size = n;
}

// Grows the list as needed and fills gaps with nullptr: index 2 on an empty list gives three
// entries, the first two null. A negative index is ignored. A node already at that index is
// overwritten, not released, and the new node's Parent is not set.
void TExpToken::SetArgument(int32_t i, TExpToken* node) {
    if (i < 0) return;
    if (static_cast<size_t>(i) >= Arguments.size()) Arguments.resize(static_cast<size_t>(i) + 1);
    Arguments[i] = node;
}

// Compares the node alone, not its children. Text, FieldNo, Source and SubQuery take no part, so
// two columns are the same when their names, correlation names and types agree.
bool SameTokenNode(const TExpToken& a, const TExpToken& b) {
    if (a.Kind != b.Kind || a.Code != b.Code || a.IsParameter != b.IsParameter ||
        a.PartialLength != b.PartialLength || a.CaseInsensitive != b.CaseInsensitive ||
        a.DataType != b.DataType || a.SubType != b.SubType || a.Size != b.Size ||
        a.Scale != b.Scale)
        return false;
    if (!SameNameNoCase(a.ColumnName, b.ColumnName) ||
        !SameNameNoCase(a.CorrelationName, b.CorrelationName))
        return false;
    // The value block counts only for constants; in other kinds it may hold leftovers of an
    // evaluation.
    if (a.Kind != ExpNodeKind::Constant) return true;
    if (a.IsNull != b.IsNull) return false;
    // Size never exceeds the block through SetSize; the bound keeps a node whose Size was set
    // by hand from being read past its block.
    int32_t n = a.Size;
    if (n > a.ValueCapacity) n = a.ValueCapacity;
    if (n > b.ValueCapacity) n = b.ValueCapacity;
    return n <= 0 || std::memcmp(a.Value, b.Value, static_cast<size_t>(n)) == 0;
}

// The pool.

TExpTokenStack::TExpTokenStack() {
    // Reserving the full limit up front means push_back in Push never reallocates, so it neither
    // allocates under the lock nor throws with a node in hand.
    Free.reserve(MaxFree);
}

TExpTokenStack::~TExpTokenStack() {
    // Only the parked nodes are deleted. Nodes handed out belong to their takers.
    while (!Free.empty()) {
        delete Free.back();
        Free.pop_back();
    }
}

// Takes the last node pushed, or makes a new one when none is parked. Allocation also happens
// outside the lock.
TExpToken* TExpTokenStack::Pop() {
    TExpToken* node = nullptr;
    {
        TCriticalSectionGuard guard(Lock);
        if (!Free.empty()) {
            node = Free.back();
            Free.pop_back();
        }
    }
    if (node == nullptr) return new TExpToken;
    // Reset outside the lock: freeing a large value block would hold up every other taker.
    node->Reset();
    return node;
}

// Clears the caller's pointer and parks the node, or deletes it when MaxFree nodes are already
// parked. Children are not followed: a node pushed with links still set loses them at its next
// Reset, which is why FreeTokenTree detaches them first.
void TExpTokenStack::Push(TExpToken*& node) {
    if (node == nullptr) return;
    TExpToken* surplus = node;
    node = nullptr;
    {
        TCriticalSectionGuard guard(Lock);
        if (static_cast<int>(Free.size()) < MaxFree) {
            Free.push_back(surplus);
            surplus = nullptr;
        }
    }
    delete surplus;
}

// A snapshot: other threads may change the number as soon as the lock is released.
int TExpTokenStack::Count() const {
    TCriticalSectionGuard guard(Lock);
    return static_cast<int>(Free.size());
}

// A second call does nothing. Neither this nor FreeExpTokenPool is synchronized, so no other
// thread may take or release nodes while they run.
void CreateExpTokenPool() {
    if (pool == nullptr) pool = new TExpTokenStack;
}

// Nodes still in use survive this; ReleaseToken then finds no pool and deletes them from the heap.
void FreeExpTokenPool() {
    delete pool;
    pool = nullptr;
}

TExpTokenStack* ExpTokenPool() {
    return pool;
}

TExpToken* NewToken() {
    return pool != nullptr ? pool->Pop() : new TExpToken;
}

void ReleaseToken(TExpToken*& node) {
    if (node == nullptr) return;
    if (pool != nullptr) {
        pool->Push(node);
    } else {
        delete node;
        node = nullptr;
    }
}

// Every node must be reachable by one path only, since a child linked twice would be released
// twice. Parent links are not followed, so a subtree can be freed alone once its owner's link to
// it is cleared.
void FreeTokenTree(TExpToken*& tree) {
    if (tree == nullptr) return;
    std::vector<TExpToken*> pending{tree};
    tree = nullptr;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        // Pushed in reverse so that Left goes first, then Right, Third and the arguments.
        for (size_t i = node->Arguments.size(); i > 0; --i) {
            if (node->Arguments[i - 1] != nullptr) pending.push_back(node->Arguments[i - 1]);
        }
        node->Arguments.clear();
        if (node->Third != nullptr) pending.push_back(node->Third);
        if (node->Right != nullptr) pending.push_back(node->Right);
        if (node->Left != nullptr) pending.push_back(node->Left);
        node->Left = node->Right = node->Third = nullptr;
        ReleaseToken(node);
    }
}

// An empty tree has depth 0 and a single node 1. The early return for a leaf avoids allocating the
// stack.
int32_t TokenTreeDepth(const TExpToken* tree) {
    if (tree == nullptr) return 0;
    if (tree->Left == nullptr && tree->Right == nullptr && tree->Third == nullptr &&
        tree->Arguments.empty())
        return 1;
    std::vector<std::pair<const TExpToken*, int32_t>> pending{{tree, 1}};
    int32_t deepest = 0;
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const TExpToken* child : {node->Left, node->Right, node->Third}) {
            if (child != nullptr) pending.push_back({child, depth + 1});
        }
        for (const TExpToken* child : node->Arguments) {
            if (child != nullptr) pending.push_back({child, depth + 1});
        }
    }
    return deepest;
}

// The byte forms.

namespace {

// The two forms differ in one item: ArgumentLists writes an argument count before the last offset
// and follows Arguments; ThirdLinks has no count and follows Third.
enum class TTreeForm { ThirdLinks, ArgumentLists };

// Items and fixed bytes of a record apart from the text, column name and value.
constexpr int32_t FixedItemBytes = 1 + 1 + 1 + 2 + 4 + 1 + 4 + 1 + 1 + 1 + 1 + 4 + 4 + 4;
// Each item has a 4-byte length before its bytes. The fixed bytes sum to 30, so a record with
// empty text, column name and value takes 18 * 4 + 30 + 4 = 106 bytes here and 17 * 4 + 30 = 98 in
// the other form. An item added to WriteTree must be counted here, or records would overlap.
constexpr int32_t ArgumentListRecordMinimum = 18 * 4 + FixedItemBytes + 4;
constexpr int32_t ThirdLinkRecordMinimum = 17 * 4 + FixedItemBytes;

// The argument count the argument-list form carries: the leading non-null entries.
int32_t WrittenArgumentCount(const TExpToken& node) {
    // The count promises exactly that many subtrees to the reader, so a gap cannot be expressed:
    // {a, nullptr, b} gives 1.
    int32_t count = 0;
    while (count < node.ArgumentCount() && node.Arguments[count] != nullptr)
        ++count;
    return count;
}

// RecordSize and the writing loop both take the size from here, so the planned and the written
// length agree even for a negative Size.
int32_t WrittenValueSize(const TExpToken& node) {
    return node.Size > 0 ? node.Size : 0;
}

int64_t RecordSize(const TExpToken& node, TTreeForm form) {
    const int64_t variable = static_cast<int64_t>(node.Text.size()) +
                             static_cast<int64_t>(node.ColumnName.size()) + WrittenValueSize(node);
    return variable +
           (form == TTreeForm::ArgumentLists ? ArgumentListRecordMinimum : ThirdLinkRecordMinimum);
}

// One node's place in the buffer and where its children's records start.
struct TRecordPlan {
    const TExpToken* Node;
    int64_t Offset;
    // 0 means no child. That is unambiguous because the root's record occupies offset 0.
    int64_t ChildOffset[3];  // Left, Right, then Third or the first argument
};

class TRecordWriter {
public:
    // The writer does no bounds checks; it relies on RecordSize having counted exactly the items
    // written.
    explicit TRecordWriter(uint8_t* at) : At(at) {}

    void Item(const void* bytes, size_t length) {
        StoreU32LE(At, static_cast<uint32_t>(length));
        if (length > 0) std::memcpy(At + 4, bytes, length);
        At += 4 + length;
    }
    void Byte(uint8_t v) { Item(&v, 1); }
    void Word(uint16_t v) {
        uint8_t b[2];
        StoreU16LE(b, v);
        Item(b, 2);
    }
    // Keeps the low 32 bits. A negative value such as -1 goes out as FF FF FF FF and is read back
    // as -1 by LoadI32LE.
    void Long(int64_t v) {
        uint8_t b[4];
        StoreU32LE(b, static_cast<uint32_t>(v));
        Item(b, 4);
    }
    // The first length bytes of the value; bytes the block lacks go out as zeros.
    void Value(const TExpToken& node, int32_t length) {
        StoreU32LE(At, static_cast<uint32_t>(length));
        At += 4;
        const int32_t held = node.Value == nullptr ? 0 : std::min(length, node.ValueCapacity);
        if (held > 0) std::memcpy(At, node.Value, static_cast<size_t>(held));
        At += length;  // the buffer is zero-filled
    }

private:
    uint8_t* At;
};

// Two passes: the first walks the tree and fixes offsets, the second writes the records. Three
// argument-list records without text, name or value, a root with Left and Right, start at 0, 106
// and 212, total 318; a like child under Left would move Right to 318.
int32_t WriteTree(const TExpToken* root, std::vector<uint8_t>& buffer, TTreeForm form) {
    buffer.clear();
    if (root == nullptr) return 0;

    // Pre-order: each node's record follows the whole subtree before it, so its offset is
    // the running total when it is reached; each child tells its parent where it starts.
    struct TPending {
        const TExpToken* Node;
        size_t Parent;
        int Slot;
    };
    constexpr size_t NoParent = SIZE_MAX;
    std::vector<TRecordPlan> plan;
    std::vector<TPending> pending{{root, NoParent, 0}};
    int64_t total = 0;
    while (!pending.empty()) {
        const TPending item = pending.back();
        pending.pop_back();
        const TExpToken& node = *item.Node;
        // The parent is found by index, not by pointer, because plan may move as it grows.
        if (item.Parent != NoParent) plan[item.Parent].ChildOffset[item.Slot] = total;
        const size_t index = plan.size();
        plan.push_back({&node, total, {0, 0, 0}});
        total += RecordSize(node, form);
        // Checked after each record, while total is still 64 bits wide, so offsets and the
        // returned length fit in 32 bits and nothing is allocated for an oversized tree.
        if (total > INT32_MAX) RaiseErrorWithContext(QUARNE_OSENOMEM);
        if (form == TTreeForm::ArgumentLists) {
            // Pushed last to first, so the arguments are laid out in order. Only the first one
            // reports its offset; the others follow it in the buffer and are found through the
            // count.
            for (int32_t i = WrittenArgumentCount(node); i > 0; --i)
                pending.push_back({node.Arguments[i - 1], i == 1 ? index : NoParent, 2});
        } else if (node.Third != nullptr) {
            pending.push_back({node.Third, index, 2});
        }
        if (node.Right != nullptr) pending.push_back({node.Right, index, 1});
        // Left is pushed last and so popped first. ReadTokenTree depends on this order: Left's
        // subtree, Right's, then the arguments.
        if (node.Left != nullptr) pending.push_back({node.Left, index, 0});
    }

    buffer.assign(static_cast<size_t>(total), 0);
    for (const TRecordPlan& record : plan) {
        const TExpToken& node = *record.Node;
        const int32_t valueSize = WrittenValueSize(node);
        TRecordWriter out(buffer.data() + record.Offset);
        // The order of items from here on is the format itself; TTreeReader::Record must read the
        // same items in the same order.
        out.Item(node.Text.data(), node.Text.size());
        out.Byte(node.Kind);
        out.Byte(node.Code);
        out.Byte(node.OptimizationLevel);
        out.Item(node.ColumnName.data(), node.ColumnName.size());
        out.Word(node.FieldNo);
        out.Long(valueSize);
        out.Value(node, valueSize);
        out.Byte(node.IsNull);
        out.Long(node.PartialLength);
        out.Byte(node.CaseInsensitive);
        out.Byte(node.DataType);
        out.Byte(node.SubType);
        out.Byte(node.Scale);
        out.Long(record.ChildOffset[0]);
        out.Long(record.ChildOffset[1]);
        if (form == TTreeForm::ArgumentLists) out.Long(WrittenArgumentCount(node));
        out.Long(record.ChildOffset[2]);
    }
    return static_cast<int32_t>(total);
}

// Reads the argument-list form, item by item, checking every length.
class TTreeReader {
public:
    TTreeReader(const uint8_t* buffer, int32_t length, uint16_t errorCode,
                const std::string& server)
        : Buffer(buffer), Length(length), ErrorCode(errorCode), Server(server) {}

    int32_t Position() const { return Pos; }
    int32_t Remaining() const { return Length - Pos; }

    // The offset reported is where the offending item starts, so callers save Pos before
    // ItemLength moves it.
    [[noreturn]] void Fail(int32_t at) const {
        RaiseErrorWithContext(ErrorCode, Server, {}, {}, {}, {}, {},
                              "damaged expression tree data at offset " + std::to_string(at));
    }

    // An item's length, checked against the rest of the buffer.
    int32_t ItemLength() {
        // Makes sure the length prefix can be read and that the subtraction below cannot go
        // negative. With 10 bytes left, a length of 6 passes and 7 fails; the unsigned comparison
        // also rejects lengths with the top bit set.
        if (Remaining() < 4) Fail(Pos);
        const uint32_t length = LoadU32LE(Buffer + Pos);
        if (length > static_cast<uint32_t>(Remaining() - 4)) Fail(Pos);
        Pos += 4;
        return static_cast<int32_t>(length);
    }
    // A fixed item must have exactly its field's width.
    const uint8_t* Fixed(int32_t width) {
        const int32_t at = Pos;
        if (ItemLength() != width) Fail(at);
        const uint8_t* bytes = Buffer + Pos;
        Pos += width;
        return bytes;
    }
    uint8_t Byte() { return *Fixed(1); }
    uint16_t Word() { return LoadU16LE(Fixed(2)); }
    int32_t Long() { return LoadI32LE(Fixed(4)); }
    void Text(std::string& text, int32_t maximum) {
        const int32_t at = Pos;
        const int32_t length = ItemLength();
        if (length > maximum) Fail(at);
        text.assign(reinterpret_cast<const char*>(Buffer + Pos), static_cast<size_t>(length));
        Pos += length;
    }

    // Fills a new node from the record at Pos and leaves Pos just behind it. The offsets are
    // stored, but the children are not read here; their Arguments entries stay nullptr until
    // ReadTokenTree fills them.
    void Record(TExpToken& node) {
        node.ReadPosition = Pos;
        Text(node.Text, INT32_MAX);
        node.Kind = Byte();
        node.Code = Byte();
        node.OptimizationLevel = Byte();
        Text(node.ColumnName, 255);
        node.FieldNo = Word();
        const int32_t sizeAt = Pos;
        const int32_t size = Long();
        if (size < 0) Fail(sizeAt);
        const int32_t valueAt = Pos;
        // The size is sent twice, as a field and as the value's length prefix, and both must
        // agree.
        if (ItemLength() != size) Fail(valueAt);
        node.SetSize(size);
        if (size > 0) std::memcpy(node.Value, Buffer + Pos, static_cast<size_t>(size));
        Pos += size;
        node.IsNull = Byte();
        node.PartialLength = Long();
        node.CaseInsensitive = Byte();
        node.DataType = Byte();
        node.SubType = Byte();
        node.Scale = Byte();
        node.LeftOffset = Long();
        node.RightOffset = Long();
        const int32_t countAt = Pos;
        const int32_t count = Long();
        node.FirstArgumentOffset = Long();
        if (count < 0) Fail(countAt);
        // Each entry will be read as a subtree of at least one record: a count the rest of
        // the buffer cannot hold is damage, not a reason to allocate. Without a first
        // argument the entries stay empty; they are still bounded by the buffer's length.
        const int32_t most =
            node.FirstArgumentOffset != 0 ? Remaining() / ArgumentListRecordMinimum : Length;
        if (count > most) Fail(countAt);
        node.Arguments.assign(static_cast<size_t>(count), nullptr);
    }

private:
    const uint8_t* Buffer;
    int32_t Length;
    uint16_t ErrorCode;
    // Held by reference, so the reader must not outlive the string passed to it.
    const std::string& Server;
    // Stays between 0 and Length: it moves past bytes only after ItemLength has checked them.
    int32_t Pos = 0;
};

// Where a child read next belongs.
struct TChildSlot {
    TExpToken* Parent;
    int32_t Slot;   // -2 Left, -1 Right, 0.. argument index
    int32_t Depth;  // the child's depth in the tree
};

// Pushes in reverse of the reading order, so that Left comes off the stack first, as WriteTree
// laid it out. An offset serves only to say that a child exists; its position is never jumped to.
void PushChildSlots(TExpToken* node, int32_t depth, std::vector<TChildSlot>& pending) {
    if (node->FirstArgumentOffset != 0) {
        for (int32_t i = node->ArgumentCount(); i > 0; --i)
            pending.push_back({node, i - 1, depth + 1});
    }
    if (node->RightOffset != 0) pending.push_back({node, -1, depth + 1});
    if (node->LeftOffset != 0) pending.push_back({node, -2, depth + 1});
}

}  // namespace

int32_t WriteTokenTreeWithLists(const TExpToken* root, std::vector<uint8_t>& buffer) {
    return WriteTree(root, buffer, TTreeForm::ArgumentLists);
}

int32_t WriteTokenTree(const TExpToken* root, std::vector<uint8_t>& buffer) {
    return WriteTree(root, buffer, TTreeForm::ThirdLinks);
}

// Returns the bytes consumed, which may be fewer than length, or 0 with a null root for an empty
// buffer. When the data is damaged it raises, root stays nullptr and the nodes read so far are
// freed. Parent links are not set.
int32_t ReadTokenTree(const uint8_t* buffer, int32_t length, TExpToken*& root, uint16_t errorCode,
                      const std::string& server) {
    root = nullptr;
    if (buffer == nullptr || length <= 0) return 0;
    TTreeReader reader(buffer, length, errorCode, server);
    TTokenTreePtr tree(NewToken());
    reader.Record(*tree);
    std::vector<TChildSlot> pending;
    PushChildSlots(tree.get(), 1, pending);
    while (!pending.empty()) {
        // Each announced subtree needs at least one record: a buffer that cannot hold them all
        // is damaged, however its remaining items read.
        if (static_cast<int64_t>(pending.size()) * ArgumentListRecordMinimum > reader.Remaining())
            reader.Fail(reader.Position());
        const TChildSlot slot = pending.back();
        pending.pop_back();
        // The root has depth 1, so a tree of exactly MaxTokenTreeDepth levels is accepted. The
        // limit also protects code that walks trees recursively, as the evaluator does.
        if (slot.Depth > MaxTokenTreeDepth) reader.Fail(reader.Position());
        // The child has its own owner until it is attached, so it is freed if Record raises;
        // afterwards the tree owns it.
        TTokenTreePtr child(NewToken());
        reader.Record(*child);
        TExpToken* node = child.release();
        if (slot.Slot == -2)
            slot.Parent->Left = node;
        else if (slot.Slot == -1)
            slot.Parent->Right = node;
        else
            slot.Parent->Arguments[slot.Slot] = node;
        PushChildSlots(node, slot.Depth, pending);
    }
    root = tree.release();
    return reader.Position();
}

// The older form's links.

namespace {

// A link LinkArgumentChains wants to make: *target = child.
struct TLink {
    // Points at the link field itself, so the field can be tested and compared before anything is
    // written.
    TExpToken** Target;
    TExpToken* Child;
};

[[noreturn]] void RaiseNotSendable() {
    RaiseErrorWithContext(QUARNE_INVALIDFILTER, {}, {}, {}, {}, {}, {},
                          "expression cannot be sent to this database server");
}

// The links that carry the node's arguments in the older form; false when the node keeps
// its list (the form does not write it).
bool PlanLinks(TExpToken* node, std::vector<TLink>& links) {
    auto arg = [node](int32_t i) { return node->GetArgument(i); };
    auto link = [&links](TExpToken*& target, TExpToken* child) {
        if (child != nullptr) links.push_back({&target, child});
    };
    // Right.Right = child: only when there is a Right to chain from.
    auto chain = [&links](TExpToken* from, TExpToken* child) {
        if (from != nullptr && child != nullptr) links.push_back({&from->Right, child});
    };
    if (node->Kind == ExpNodeKind::Function) {
        switch (node->Code) {
            case ExpFunctionCode::Substring:
            case ExpFunctionCode::Cast:
                link(node->Left, arg(0));
                link(node->Right, arg(1));
                chain(arg(1), arg(2));
                return true;
            case ExpFunctionCode::Replace:
                // REPLACE has its own order: the third argument goes Left, the first Right, and
                // the second is chained behind the first.
                link(node->Left, arg(2));
                link(node->Right, arg(0));
                chain(arg(0), arg(1));
                return true;
            case ExpFunctionCode::Pos:
            case ExpFunctionCode::Occurs:
            case ExpFunctionCode::TrimLeading:
            case ExpFunctionCode::TrimTrailing:
            case ExpFunctionCode::TrimBoth:
                link(node->Left, arg(1));
                link(node->Right, arg(0));
                return true;
            case ExpFunctionCode::If:
                link(node->Left, arg(0));
                link(node->Right, arg(1));
                link(node->Third, arg(2));
                return true;
            case ExpFunctionCode::Round:
                link(node->Left, arg(0));
                link(node->Right, arg(1));
                return true;
            default:
                break;
        }
        const uint8_t c = node->Code;
        if (IsAggregateCode(c) || c == ExpFunctionCode::Upper || c == ExpFunctionCode::Lower ||
            c == ExpFunctionCode::Length ||
            (c >= ExpFunctionCode::ExtractYear && c <= ExpFunctionCode::ExtractSecond) ||
            c == ExpFunctionCode::Abs) {
            link(node->Left, arg(0));
            return true;
        }
        return false;
    }
    if (node->Kind == ExpNodeKind::Predicate) {
        switch (node->Code) {
            case ExpOpCode::Like:
            case ExpOpCode::NotLike:
            case ExpOpCode::InSubSelect:
            case ExpOpCode::NotInSubSelect:
                link(node->Left, arg(0));
                link(node->Right, arg(1));
                return true;
            case ExpOpCode::Between:
            case ExpOpCode::NotBetween:
                link(node->Left, arg(0));
                link(node->Right, arg(1));
                chain(arg(1), arg(2));
                return true;
            case ExpOpCode::InList:
            case ExpOpCode::NotInList: {
                link(node->Left, arg(0));
                // The list becomes a chain of Right links: arguments {a, x, y, z} give Left = a,
                // Right = x, x.Right = y and y.Right = z. Null entries are skipped without
                // breaking the chain.
                TExpToken* previous = node;
                for (int32_t i = 1; i < node->ArgumentCount(); ++i) {
                    if (arg(i) == nullptr) continue;
                    links.push_back({&previous->Right, arg(i)});
                    previous = arg(i);
                }
                return true;
            }
            default:
                return false;
        }
    }
    return false;
}

}  // namespace

// Changes the tree in place, parents before children. If it raises, nodes visited earlier are
// already converted, but every node still holds all its children, so the tree can be freed as
// usual.
void LinkArgumentChains(TExpToken* root) {
    if (root == nullptr) return;
    std::vector<TExpToken*> pending{root};
    std::vector<TLink> links;
    while (!pending.empty()) {
        TExpToken* node = pending.back();
        pending.pop_back();
        links.clear();
        if (!node->Arguments.empty() && PlanLinks(node, links)) {
            // Every argument must find a place, and no link may replace a child already
            // there; only then is the node changed.
            size_t placed = 0;
            for (TExpToken* a : node->Arguments)
                placed += a != nullptr;
            // Fewer links than arguments means one would be lost, for instance a third argument
            // whose chain partner is null.
            if (placed != links.size()) RaiseNotSendable();
            for (const TLink& l : links) {
                // A chained argument needs its own Right free. SUBSTRING(a, b + 1, c) raises
                // because b + 1 already uses Right for the 1; so does an IN item ROUND(v, 2) with
                // another item after it, once that item itself is visited.
                if (*l.Target != nullptr) RaiseNotSendable();
            }
            for (size_t i = 0; i < links.size(); ++i) {
                for (size_t j = i + 1; j < links.size(); ++j) {
                    // Two links to the same field would overwrite one child with the other.
                    if (links[i].Target == links[j].Target) RaiseNotSendable();
                }
            }
            for (const TLink& l : links)
                *l.Target = l.Child;
            // Cleared once the links are made; otherwise each argument would be reachable twice
            // and FreeTokenTree would release it twice.
            node->Arguments.clear();
        }
        // Arguments that stay in a list are not written by the older form, so their subtrees
        // need no links.
        if (node->Third != nullptr) pending.push_back(node->Third);
        // The links just made are followed too, so chained arguments get their own lists converted
        // in turn.
        if (node->Right != nullptr) pending.push_back(node->Right);
        if (node->Left != nullptr) pending.push_back(node->Left);
    }
}

}  // namespace quarne
