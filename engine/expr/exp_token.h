// Expression trees: the node every expression of the engine is built from (filters, computed
// fields, every clause of an SQL statement), its kinds and operator and function codes, the
// process-wide pool that nodes come from and go back to, and the two byte forms in which a
// tree travels to a database server.
//
// Ownership: a node owns its value block and its argument list; the nodes it points to belong
// to the tree as a whole and go back to the pool with FreeTokenTree, never with the node.
// A node or a tree is used by one thread at a time; only the pool is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/critical_section.h"
#include "engine/storage/engine_errors.h"

namespace quarne {

class TDataQuery;  // the SQL engine's query of a sub-select; the node never owns it

// The Kind byte.
namespace ExpNodeKind {
constexpr uint8_t Unary = 1;          // Left = operand
constexpr uint8_t Binary = 2;         // Left, Right
constexpr uint8_t StringCompare = 3;  // Left = string expression, Right = the constant
constexpr uint8_t Column = 4;         // ColumnName, CorrelationName, FieldNo, Source
constexpr uint8_t Constant = 5;       // Value, IsNull, IsParameter
constexpr uint8_t SubSelect = 6;      // SubQuery
constexpr uint8_t Function = 10;      // Arguments
constexpr uint8_t Predicate = 12;     // Arguments: the tested operand, then the others
}  // namespace ExpNodeKind

// The Code byte of Unary, Binary, StringCompare and Predicate nodes.
namespace ExpOpCode {
constexpr uint8_t IsNull = 1;
constexpr uint8_t IsNotNull = 2;
constexpr uint8_t Equal = 3;
constexpr uint8_t NotEqual = 4;
constexpr uint8_t Greater = 5;
constexpr uint8_t Less = 6;
constexpr uint8_t GreaterOrEqual = 7;
constexpr uint8_t LessOrEqual = 8;
constexpr uint8_t Not = 9;
constexpr uint8_t And = 10;
constexpr uint8_t Or = 11;
constexpr uint8_t Negate = 15;     // unary -
constexpr uint8_t UnaryPlus = 16;  // unary +
constexpr uint8_t Add = 17;        // + and the concatenation ||
constexpr uint8_t Subtract = 18;
constexpr uint8_t Multiply = 19;
constexpr uint8_t Divide = 20;
constexpr uint8_t Like = 32;            // operand, pattern
constexpr uint8_t InList = 33;          // operand, values...
constexpr uint8_t InSubSelect = 34;     // operand, SubSelect node
constexpr uint8_t Between = 41;         // operand, low, high
constexpr uint8_t NotBetween = 42;      // operand, low, high
constexpr uint8_t NotLike = 43;         // operand, pattern
constexpr uint8_t NotInList = 44;       // operand, values...
constexpr uint8_t NotInSubSelect = 45;  // operand, SubSelect node
}  // namespace ExpOpCode

// The Code byte of Function nodes, with the arguments each takes.
namespace ExpFunctionCode {
constexpr uint8_t Sum = 23;     // expression (23-28 are the aggregates)
constexpr uint8_t RunSum = 24;  // expression
constexpr uint8_t Count = 25;   // expression or "*"
constexpr uint8_t Min = 26;
constexpr uint8_t Max = 27;
constexpr uint8_t Avg = 28;
constexpr uint8_t Upper = 36;         // string
constexpr uint8_t Lower = 37;         // string
constexpr uint8_t Substring = 46;     // string, start, optional length
constexpr uint8_t Replace = 47;       // search, replacement, string searched
constexpr uint8_t Pos = 48;           // search, string searched
constexpr uint8_t Occurs = 49;        // search, string searched
constexpr uint8_t TrimLeading = 50;   // character, string
constexpr uint8_t TrimTrailing = 51;  // character, string
constexpr uint8_t TrimBoth = 52;      // character, string
constexpr uint8_t Length = 53;        // string
constexpr uint8_t Cast = 54;          // value, then the data-type arguments 1 and 2
constexpr uint8_t ExtractYear = 55;   // date/time value (55-63)
constexpr uint8_t ExtractMonth = 56;
constexpr uint8_t ExtractWeek = 57;
constexpr uint8_t ExtractDay = 58;
constexpr uint8_t ExtractDayOfWeek = 59;
constexpr uint8_t ExtractDayOfYear = 60;
constexpr uint8_t ExtractHour = 61;
constexpr uint8_t ExtractMinute = 62;
constexpr uint8_t ExtractSecond = 63;
constexpr uint8_t If = 64;            // condition, value if true, value if false
constexpr uint8_t Coalesce = 65;      // one or more values
constexpr uint8_t IfNull = 66;        // tested value, value if NULL, value if not NULL
constexpr uint8_t Abs = 67;           // number
constexpr uint8_t Round = 68;         // number, optional decimals
constexpr uint8_t TextSearch = 69;    // words, column
constexpr uint8_t TextOccurs = 70;    // words, column
constexpr uint8_t LastAutoInc = 71;   // table name
constexpr uint8_t IdentCurrent = 72;  // table name
}  // namespace ExpFunctionCode

inline bool IsAggregateCode(uint8_t code) {
    return code >= ExpFunctionCode::Sum && code <= ExpFunctionCode::Avg;
}

// =, <>, >, <, >= and <=: the operators an index can answer and the type rules treat alike.
inline bool IsComparisonOperator(uint8_t code) {
    return code >= ExpOpCode::Equal && code <= ExpOpCode::LessOrEqual;
}

// a op b for one of the comparison operators (false for any other code).
template <typename T>
bool CompareByOperator(uint8_t op, const T& a, const T& b) {
    switch (op) {
        case ExpOpCode::Equal:
            return a == b;
        case ExpOpCode::NotEqual:
            return a != b;
        case ExpOpCode::Greater:
            return a > b;
        case ExpOpCode::Less:
            return a < b;
        case ExpOpCode::GreaterOrEqual:
            return a >= b;
        case ExpOpCode::LessOrEqual:
            return a <= b;
        default:
            return false;
    }
}

class TExpToken {
public:
    // Value blocks are whole multiples of this; a fresh node holds one.
    static constexpr int32_t ValueBlockSize = 256;
    // What a fresh node's value holds: 250 characters and the terminator.
    static constexpr int32_t DefaultValueSize = 251;

    // One zero-filled value block and an empty argument list.
    TExpToken();
    // Frees the value block and the list, not the nodes they point to.
    ~TExpToken();
    TExpToken(const TExpToken&) = delete;
    TExpToken& operator=(const TExpToken&) = delete;

    // Back to the freshly created state. A value block of one 256-byte block is kept and
    // zero-filled; a larger (or freed) one is allocated again as one block.
    void Reset();
    // Copies every field of other except Third, the offsets and the positions. Left, Right
    // and the argument entries are shared, not copied (CopyTokenTree copies a tree).
    void Assign(const TExpToken& other);
    // When n differs from Size: grows Value to hold n bytes (whole blocks, zero-filled new
    // bytes, never shrinking a block large enough) and sets Size to n; 0 frees the block.
    // A negative n counts as 0.
    void SetSize(int32_t n);
    // Grows Value to hold at least n bytes without touching Size.
    void ReserveValue(int32_t n);

    // Argument i, nullptr when i is not below the count.
    TExpToken* GetArgument(int32_t i) const {
        return i >= 0 && static_cast<size_t>(i) < Arguments.size() ? Arguments[i] : nullptr;
    }
    // Stores node at i, first raising the count to i + 1 with nullptr entries. A negative
    // i is ignored.
    void SetArgument(int32_t i, TExpToken* node);
    int32_t ArgumentCount() const { return static_cast<int32_t>(Arguments.size()); }

    int32_t ValueCapacity = 0;  // bytes allocated for Value: whole blocks, or 0
    std::string Text;  // as written: operator, function name, literal text, column reference
    uint8_t Kind = 0;  // ExpNodeKind
    uint8_t Code = 0;  // ExpOpCode, or ExpFunctionCode for Function nodes
    uint8_t OptimizationLevel = 0;    // 0 scanned, 1 partly, 2 wholly answered from indexes
    uint8_t Demoted = 0;              // optimiser dropped an index-answerable leaf to level 0
    uint8_t LevelBeforeDemotion = 0;  // the level it had
    int32_t CountEstimate = -1;       // -1 unknown
    int32_t CostEstimate = -1;        // -1 unknown
    uint8_t JoinMark = 0;             // join kind of the ON clause a comparison belongs to
    uint8_t Placed = 0;               // node of a join's ON condition
    std::string ColumnName;           // Column nodes; "*" for all columns; at most 255
    uint16_t FieldNo = 0;             // 1-based field of the resolved column, 0 unresolved
    std::string CorrelationName;      // table correlation name of a column, at most 255
    void* Source = nullptr;           // what a resolved column belongs to; not owned
    TDataQuery* SubQuery = nullptr;   // SubSelect nodes; owned by the statement
    uint8_t* Value = nullptr;         // the value in the stored encoding of DataType
    uint8_t IsNull = 0;
    uint8_t IsParameter = 0;      // a "?" constant
    int32_t PartialLength = 0;    // StringCompare: leading characters compared, 0 all
    uint8_t CaseInsensitive = 0;  // StringCompare
    uint8_t DataType = 0;         // logical field type; 0 for the untyped NULL constant
    uint8_t SubType = 0;
    int32_t Size = 0;                // meaningful bytes of Value; strings: greatest length + 1
    uint8_t Scale = 0;               // BCD decimals
    uint8_t FromStringConstant = 0;  // the binder turned a string constant into a column
    uint8_t SavedDataType = 0;       // what that string constant had before
    uint8_t SavedSubType = 0;
    uint32_t SavedSize = 0;
    uint8_t SavedScale = 0;
    TExpToken* Parent = nullptr;  // set by the binder; nullptr at the root
    TExpToken* Left = nullptr;
    TExpToken* Right = nullptr;
    TExpToken* Third = nullptr;         // only the older byte form uses it
    std::vector<TExpToken*> Arguments;  // Function and Predicate nodes; entries may be nullptr
    // Where the children's records lie in a byte form, 0 none; where the node's own lies.
    int32_t LeftOffset = 0;
    int32_t RightOffset = 0;
    int32_t ThirdOffset = 0;
    int32_t FirstArgumentOffset = 0;
    int32_t WritePosition = 0;
    int32_t ReadPosition = 0;

private:
    void ResizeValue(int32_t n);
};

// Same kind, code, column and correlation name (without case), parameter flag, partial
// length, case flag, type, subtype, size and scale; for constants also the null flag and the
// first Size bytes of the values. Text, FieldNo, Source and the children are not looked at.
bool SameTokenNode(const TExpToken& a, const TExpToken& b);

// A binary node of one of the comparison operators; false for nullptr.
inline bool IsComparisonNode(const TExpToken* node) {
    return node != nullptr && node->Kind == ExpNodeKind::Binary && IsComparisonOperator(node->Code);
}

// The pool of free nodes. Pop and Push hold the lock for the list operation only.
class TExpTokenStack {
public:
    // Free nodes kept; more are destroyed when pushed.
    static constexpr int MaxFree = 256;

    TExpTokenStack();
    // Destroys the pooled nodes, last first.
    ~TExpTokenStack();
    TExpTokenStack(const TExpTokenStack&) = delete;
    TExpTokenStack& operator=(const TExpTokenStack&) = delete;

    // The node pushed last, reset; a new node when none is held.
    TExpToken* Pop();
    // Keeps the node (not reset until popped) or destroys it when MaxFree are held; node
    // becomes nullptr. nullptr does nothing.
    void Push(TExpToken*& node);
    int Count() const;

private:
    mutable TCriticalSection Lock;
    std::vector<TExpToken*> Free;
};

// The process-wide pool, created by engine start and freed by engine stop. REQUIRES: no other
// thread takes or gives back nodes while it is created or freed.
void CreateExpTokenPool();
void FreeExpTokenPool();
// The pool, or nullptr while the engine is stopped.
TExpTokenStack* ExpTokenPool();

// A node from the pool; a new one while there is no pool. The caller owns it.
TExpToken* NewToken();
// Back to the pool (destroyed while there is none); node becomes nullptr; nullptr is ignored.
void ReleaseToken(TExpToken*& node);

// Gives every node of the tree back to the pool (Left, Right, Third and the arguments before
// their node) and sets tree to nullptr; nullptr is ignored. Works without recursion, so
// a tree of any depth is freed.
void FreeTokenTree(TExpToken*& tree);

// The deepest tree the engine takes in: the reader refuses deeper byte forms and the parser
// deeper texts, so that the tree operations that recurse (binding, evaluation) always have
// the stack they need. A root alone has depth 1.
constexpr int32_t MaxTokenTreeDepth = 1000;

// The number of nodes on the longest path from the root down (Left, Right, Third and the
// arguments), 0 for nullptr. Works without recursion.
int32_t TokenTreeDepth(const TExpToken* tree);

// A tree that goes back to the pool when it leaves scope.
struct TTokenTreeReleaser {
    void operator()(TExpToken* tree) const { FreeTokenTree(tree); }
};
using TTokenTreePtr = std::unique_ptr<TExpToken, TTokenTreeReleaser>;

// The byte forms. A buffer holds the node records in pre-order: a node, its left subtree,
// its right subtree, then its third subtree (older form) or each argument's subtree in order
// (argument-list form). Every item of a record is a 32-bit little-endian length and that many
// bytes; docs/architecture.md lists the items. Both writers replace the buffer's contents with
// exactly the bytes written and return their count (a nullptr root writes nothing).

// The argument-list form. Arguments are written up to the first nullptr entry: the form has
// no mark for a missing argument, and the reader expects as many subtrees as the count.
int32_t WriteTokenTreeWithLists(const TExpToken* root, std::vector<uint8_t>& buffer);
// The older form, for servers before 30400: arguments travel as Left, Right and Third links,
// which LinkArgumentChains makes first.
int32_t WriteTokenTree(const TExpToken* root, std::vector<uint8_t>& buffer);
// Rewrites the tree in place for the older form: the arguments of each function and
// predicate become Left, Right and Third links (chained through Right for longer lists) and
// the lists of the converted nodes are emptied. A link that would overwrite an existing
// child raises QUARNE_INVALIDFILTER ("expression cannot be sent to this database server"):
// the older form cannot carry such a tree, and overwriting would change its meaning. Each
// node is converted whole or not at all, so the tree can still be freed after the raise.
void LinkArgumentChains(TExpToken* root);

// Rebuilds a tree of pooled nodes from the argument-list form in the length bytes of buffer
// and returns the bytes read; a nullptr buffer or a length of 0 gives a nullptr root and 0.
// Every length is checked against its field and the buffer: an item longer than the buffer,
// a fixed item of the wrong width, a column name over 255 characters, a value whose length
// is not its size, more subtrees announced than the buffer can hold, or a tree deeper than
// MaxTokenTreeDepth raises errorCode with a detail text saying where, and frees whatever was
// read. The layout is checked, not the
// meaning: the binder checks the tree.
int32_t ReadTokenTree(const uint8_t* buffer, int32_t length, TExpToken*& root,
                      uint16_t errorCode = QUARNE_REMOTEUNKNOWN, const std::string& server = {});

}  // namespace quarne
