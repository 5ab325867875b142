// The filter requests byte for byte, as a raw client sends them to the real server: the
// replies (handles, levels, states), a callback filter that asks the client for each record
// and ends its request with 11285 when its callback goes unanswered, and tables of malformed
// trees and items, each refused with 11299 while nothing changes.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/filter_record_source.h"
#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "tests/expr/tree_builders.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/filter_test_support.h"

namespace quarne::test::editing {
namespace {

using namespace filter_rows;

class RawFilterRequests : public LocalOrRemote {
protected:
    void SetUp() override {
        LocalOrRemote::SetUp();
        // This program's cursor compiles the trees a client would send.
        Local = MakeFilterTable(*LocalDirectory(), "Players", 0);
        RecordSize = Local->GetCursorRecordSize();
        KeySize = Local->GetBookmarkSize();
        Client.Open(Server()->Port());
        ASSERT_NE(Client.ConnectSession(), 0u);
        ASSERT_EQ(Client.Login("alice", "s3cret"), 0);
        TBytes reply;
        ASSERT_EQ(Client.Call(REQUEST_OPENDATADIR, {TextItem("Games")}, &reply), 0);
        ASSERT_EQ(Client.Call(REQUEST_CREATECURSOR, {BytesItem(ReplyItem(reply, 0))}, &reply), 0);
        Cursor = U32(ReplyItem(reply, 0));
        ASSERT_EQ(Client.Call(REQUEST_OPENCURSOR, {Item<uint32_t>(Cursor), TextItem("Players"),
                                                   Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(0)}),
                  0);
    }
    void TearDown() override {
        Local.reset();
        LocalOrRemote::TearDown();
    }

    static uint32_t U32(const TBytes& item) { return item.size() == 4 ? LoadU32LE(item.data()) : 0; }
    TBytes TreeBytes(const TExpToken* tree) const {
        std::vector<uint8_t> bytes;
        WriteTokenTreeWithLists(tree, bytes);
        return bytes;
    }
    TTokenTreePtr Compiled(const std::string& text) const {
        return TTokenTreePtr(Local->CompileFilterText(text, false, false));
    }
    // The expression filter's request with the size item given, all options set.
    std::vector<TBytes> AddItems(const TBytes& tree, uint32_t size) const {
        return {Item<uint32_t>(Cursor), Item<uint32_t>(size), BytesItem(tree), Item<uint8_t>(1),
                Item<uint8_t>(0), Item<uint8_t>(1), Item<uint8_t>(1)};
    }
    uint16_t AddExpression(const std::string& text, TBytes* reply = nullptr) {
        const TBytes tree = TreeBytes(Compiled(text).get());
        return Client.Call(REQUEST_ADDEXPRFILTER, AddItems(tree, static_cast<uint32_t>(tree.size())), reply);
    }
    // The position items at the beginning, in the primary index's order (an open's).
    std::vector<TBytes> AtBegin() const {
        return {Item<uint32_t>(Cursor), BytesItem(TBytes(KeySize)), Item<uint8_t>(1), Item<uint8_t>(0)};
    }
    // The position items and one more.
    std::vector<TBytes> AtBeginAnd(const TBytes& item) const {
        std::vector<TBytes> items = AtBegin();
        items.push_back(item);
        return items;
    }
    std::vector<TBytes> Change(uint32_t filter) const { return AtBeginAnd(Item<uint32_t>(filter)); }
    // The count of the cursor state that starts reply's items at index.
    static int32_t CountOf(const TBytes& reply, int index = 0) {
        return static_cast<int32_t>(U32(ReplyItem(reply, index + 2)));
    }
    // The view's count now, through a move to the beginning.
    int32_t ViewCount() {
        TBytes reply;
        EXPECT_EQ(Client.Call(REQUEST_SETTOBEGIN, AtBegin(), &reply), 0);
        return CountOf(reply);
    }

    std::unique_ptr<TDataCursor> Local;
    TRawClient Client;
    uint32_t Cursor = 0;
    uint32_t RecordSize = 0;
    uint16_t KeySize = 0;
};

TEST_P(RawFilterRequests, RepliesCarryTheHandleTheLevelAndTheState) {
    TBytes reply;
    ASSERT_EQ(AddExpression("SCORE >= 10", &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{1, 0, 0, 0}));  // the cursor's first filter
    EXPECT_EQ(ReplyItem(reply, 1), TBytes{2});             // an index answers it whole
    EXPECT_TRUE(ReplyItem(reply, 2).empty());
    // A client that does not know servers of 31100 sends no estimate flag.
    const TBytes tree = TreeBytes(Compiled("TEAM = 'Red'").get());
    std::vector<TBytes> older = AddItems(tree, static_cast<uint32_t>(tree.size()));
    older.pop_back();
    ASSERT_EQ(Client.Call(REQUEST_ADDEXPRFILTER, older, &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{2, 0, 0, 0}));
    EXPECT_EQ(ReplyItem(reply, 1), TBytes{0});  // no index on TEAM: read and tested
    ASSERT_EQ(Client.Call(REQUEST_GETFILTEROPTIMIZELEVEL, {Item<uint32_t>(Cursor), Item<uint32_t>(1)}, &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), TBytes{2});

    // Each change answers with the cursor's state, the view's count at its third item.
    const auto local = [&](const std::vector<std::string>& texts) {
        auto cursor = std::make_unique<TDataCursor>(LocalDirectory());
        cursor->SetTableName("Players");
        cursor->Open();
        for (const std::string& text : texts)
            AddText(*cursor, text);
        return cursor->GetRecordCount();
    };
    struct TStep {
        uint16_t Code;
        uint32_t Filter;
        std::vector<std::string> Active;
    };
    const TStep steps[] = {
        {REQUEST_ACTIVATEFILTER, 1, {"SCORE >= 10"}},
        {REQUEST_ACTIVATEFILTER, 0, {"SCORE >= 10", "TEAM = 'Red'"}},
        {REQUEST_DEACTIVATEFILTER, 1, {"TEAM = 'Red'"}},
        {REQUEST_DEACTIVATEFILTER, 0, {}},
        {REQUEST_ACTIVATEFILTER, 2, {"TEAM = 'Red'"}},
        {REQUEST_DROPFILTER, 2, {}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Code * 10 + step.Filter);
        ASSERT_EQ(Client.Call(step.Code, Change(step.Filter), &reply), 0);
        EXPECT_EQ(CountOf(reply), local(step.Active));
        EXPECT_EQ(ReplyItem(reply, 7).size(), KeySize);  // the position key
        EXPECT_TRUE(ReplyItem(reply, 10).empty());       // EOF is the state's last
    }
    // The dropped filter is gone; the next one takes the handle after the highest left.
    EXPECT_EQ(Client.Call(REQUEST_GETFILTEROPTIMIZELEVEL, {Item<uint32_t>(Cursor), Item<uint32_t>(2)}),
              QUARNE_REMOTEINVREQUEST);
    ASSERT_EQ(AddExpression("SCORE < 3", &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{2, 0, 0, 0}));
    ASSERT_EQ(Client.Call(REQUEST_DROPFILTER, Change(0), &reply), 0);
    EXPECT_EQ(CountOf(reply), 16);
    EXPECT_EQ(Client.Call(REQUEST_ACTIVATEFILTER, Change(1)), QUARNE_REMOTEINVREQUEST);
}

TEST_P(RawFilterRequests, ACallbackFilterAsksTheClientForEachRecord) {
    TBytes reply;
    ASSERT_EQ(Client.Call(REQUEST_ADDCALLBACKFILTER,
                          {Item<uint32_t>(Cursor), Item<uint8_t>(1), Item<uint8_t>(1), Item<uint8_t>(1)}, &reply),
              0);
    ASSERT_EQ(ReplyItem(reply, 0), (TBytes{1, 0, 0, 0}));
    // Every live record is asked about: its image and its number; the odd identities pass.
    ASSERT_TRUE(Client.Send(Frame(REQUEST_ACTIVATEFILTER, Change(1))));
    std::vector<int32_t> asked;
    for (;;) {
        const auto frame = Client.Receive();
        ASSERT_TRUE(frame.has_value());
        if (ResultOf(*frame) != QUARNE_REMOTECALLBACK) {
            reply = *frame;
            break;
        }
        ASSERT_EQ(ReplyItem(*frame, 0), (TBytes{1, 0}));
        const TBytes record = ReplyItem(*frame, 1);
        ASSERT_EQ(record.size(), RecordSize);
        EXPECT_EQ(U32(ReplyItem(*frame, 2)),
                  static_cast<uint32_t>(TFilterRecordSource::RecordNumberOf(record.data())));
        EXPECT_TRUE(ReplyItem(*frame, 3).empty());
        const int32_t id = TFilterRecordSource::RecordIdentityOf(record.data());
        asked.push_back(id);
        ASSERT_TRUE(Client.Send(Frame(REQUEST_CALLBACKRESPONSE, {Item<uint8_t>(static_cast<uint8_t>(id % 2))})));
    }
    ASSERT_EQ(ResultOf(reply), 0);
    EXPECT_EQ(Sorted(asked), Sorted(Ids(*Local)));
    EXPECT_EQ(CountOf(reply), 8);  // 1 3 5 7 11 13 15 17 (9 is deleted)

    // Asked again, the client sends another request instead of its answer: the activation
    // ends with 11285, the filter stays inactive, and the session serves the next request.
    ASSERT_EQ(Client.Call(REQUEST_DEACTIVATEFILTER, Change(1)), 0);
    ASSERT_TRUE(Client.Send(Frame(REQUEST_ACTIVATEFILTER, Change(1))));
    const auto callback = Client.Receive();
    ASSERT_TRUE(callback.has_value());
    ASSERT_EQ(ResultOf(*callback), QUARNE_REMOTECALLBACK);
    ASSERT_TRUE(Client.Send(Frame(REQUEST_SETTOBEGIN, AtBegin())));
    const auto refused = Client.Receive();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(ResultOf(*refused), QUARNE_REMOTECALLBACKERR);
    EXPECT_EQ(ViewCount(), 16);
}

TEST_P(RawFilterRequests, MalformedTreesAreRefusedAndChangeNothing) {
    const auto bytesOf = [this](const std::string& text) { return TreeBytes(Compiled(text).get()); };
    // The tree of text after change.
    const auto changed = [this](const std::string& text, std::function<void(TTokenTreePtr&)> change) {
        return [this, text, change] {
            TTokenTreePtr tree = Compiled(text);
            change(tree);
            return TreeBytes(tree.get());
        };
    };
    const auto firstOfKind = [](TExpToken* node, uint8_t kind) {
        while (node != nullptr && node->Kind != kind)
            node = node->Left != nullptr ? node->Left : node->GetArgument(0);
        return node;
    };
    struct TCase {
        const char* What;
        std::function<TBytes()> Tree;
        int32_t SizeBeyond = 0;  // the size item announces this many bytes more than come
    };
    const TCase cases[] = {
        {"no tree", [] { return TBytes{}; }},
        {"an offset past the end",
         [&] {
             TBytes tree = bytesOf("SCORE >= 10");
             tree.resize(tree.size() - 6);
             return tree;
         }},
        {"a size item other than the tree's", [&] { return bytesOf("SCORE >= 10"); }, 1},
        {"bytes after the tree",
         [&] {
             TBytes tree = bytesOf("SCORE >= 10");
             tree.insert(tree.end(), 8, 0);
             return tree;
         }},
        {"an unknown kind of node", changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Kind = 7; })},
        {"an unknown operator", changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Code = 99; })},
        {"an unknown function",
         changed("UPPER(NAME) > 'C'",
                 [&](TTokenTreePtr& t) { firstOfKind(t.get(), ExpNodeKind::Function)->Code = 99; })},
        {"an aggregate",
         changed("UPPER(NAME) > 'C'", [&](TTokenTreePtr& t) {
             firstOfKind(t.get(), ExpNodeKind::Function)->Code = ExpFunctionCode::Sum;
         })},
        {"a sub-select", changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Right->Kind = ExpNodeKind::SubSelect; })},
        {"a predicate of the wrong arity",
         changed("SCORE BETWEEN 5 AND 15", [&](TTokenTreePtr& t) {
             TExpToken* between = firstOfKind(t.get(), ExpNodeKind::Predicate);
             TExpToken* high = between->Arguments.back();
             FreeTokenTree(high);
             between->Arguments.pop_back();
         })},
        {"an operand missing", changed("SCORE >= 10", [](TTokenTreePtr& t) { FreeTokenTree(t->Right); })},
        {"a column the table lacks",
         changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Left->ColumnName = "NOSUCH"; })},
        {"a column under another field's number",
         changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Left->FieldNo = FName; })},
        {"a constant of an unknown type",
         changed("SCORE >= 10", [](TTokenTreePtr& t) { t->Right->DataType = 99; })},
        {"a result that is not boolean",
         changed("SCORE >= 10", [](TTokenTreePtr& t) {
             TExpToken* column = t->Left;
             t->Left = nullptr;
             t.reset(column);
         })},
        {"a tree deeper than the engine takes",
         changed("SCORE >= 10", [](TTokenTreePtr& t) {
             TExpToken* root = t.release();
             for (int i = 0; i < MaxTokenTreeDepth; ++i) {
                 root = Unary(ExpOpCode::Not, root, "NOT");
                 root->DataType = FieldType::Boolean;
             }
             t.reset(root);
         })},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TBytes tree = c.Tree();
        const auto size = static_cast<uint32_t>(static_cast<int64_t>(tree.size()) + c.SizeBeyond);
        EXPECT_EQ(Client.Call(REQUEST_ADDEXPRFILTER, AddItems(tree, size)), QUARNE_REMOTEINVREQUEST);
    }
    // Malformed items of the other requests.
    const std::pair<const char*, std::vector<TBytes>> items[] = {
        {"a callback filter with an item too many",
         {Item<uint32_t>(Cursor), Item<uint8_t>(1), Item<uint8_t>(1), Item<uint8_t>(1), Item<uint8_t>(1)}},
        {"a callback filter without its options", {Item<uint32_t>(Cursor), Item<uint8_t>(1)}},
    };
    for (const auto& [what, request] : items)
        EXPECT_EQ(Client.Call(REQUEST_ADDCALLBACKFILTER, request), QUARNE_REMOTEINVREQUEST) << what;
    EXPECT_EQ(Client.Call(REQUEST_ACTIVATEFILTER, AtBeginAnd(Item<uint16_t>(0))), QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(Client.Call(REQUEST_DROPFILTER, AtBegin()), QUARNE_REMOTEINVREQUEST);
    EXPECT_EQ(Client.Call(REQUEST_GETFILTEROPTIMIZELEVEL, {Item<uint32_t>(Cursor), Item<uint32_t>(0)}),
              QUARNE_REMOTEINVREQUEST);
    // Nothing was added: the view is whole and the first filter added now is the first.
    EXPECT_EQ(ViewCount(), 16);
    TBytes reply;
    ASSERT_EQ(AddExpression("SCORE >= 10", &reply), 0);
    EXPECT_EQ(ReplyItem(reply, 0), (TBytes{1, 0, 0, 0}));
}

// Raw frames go to the server only.
INSTANTIATE_TEST_SUITE_P(Server, RawFilterRequests, testing::Values(TWhere::Remote), WhereName);

}  // namespace
}  // namespace quarne::test::editing
