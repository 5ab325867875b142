// Small builders of expression trees for the tests, and a structural comparison of two trees
// over the fields that travel in the byte forms.
#pragma once

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "engine/expr/exp_token.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne::test {

inline TExpToken* Column(const std::string& name) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Column;
    n->Text = name;
    n->ColumnName = name;
    return n;
}

inline TExpToken* IntConstant(int32_t v) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Constant;
    n->Text = std::to_string(v);
    n->DataType = FieldType::Integer;
    n->SetSize(4);
    StoreI32LE(n->Value, v);
    return n;
}

inline TExpToken* StringConstant(const std::string& s) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Constant;
    n->Text = s;
    n->DataType = FieldType::String;
    n->SetSize(static_cast<int32_t>(s.size()) + 1);
    std::memcpy(n->Value, s.data(), s.size());
    n->IsNull = s.empty();
    return n;
}

inline TExpToken* NullConstant() {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Constant;
    n->Text = "NULL";
    n->IsNull = 1;
    return n;
}

inline TExpToken* Unary(uint8_t code, TExpToken* operand, const std::string& text) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Unary;
    n->Code = code;
    n->Text = text;
    n->Left = operand;
    return n;
}

inline TExpToken* Binary(uint8_t code, TExpToken* left, TExpToken* right, const std::string& text) {
    TExpToken* n = NewToken();
    n->Kind = ExpNodeKind::Binary;
    n->Code = code;
    n->Text = text;
    n->Left = left;
    n->Right = right;
    n->DataType = FieldType::Boolean;
    return n;
}

inline TExpToken* WithArguments(uint8_t kind, uint8_t code, const std::string& text,
                                std::initializer_list<TExpToken*> args) {
    TExpToken* n = NewToken();
    n->Kind = kind;
    n->Code = code;
    n->Text = text;
    int32_t i = 0;
    for (TExpToken* a : args)
        n->SetArgument(i++, a);
    return n;
}

inline TExpToken* Function(uint8_t code, const std::string& text,
                           std::initializer_list<TExpToken*> args) {
    return WithArguments(ExpNodeKind::Function, code, text, args);
}

inline TExpToken* Predicate(uint8_t code, const std::string& text,
                            std::initializer_list<TExpToken*> args) {
    return WithArguments(ExpNodeKind::Predicate, code, text, args);
}

// Every field that travels in the argument-list form, and the shape.
inline void ExpectSameTravellingTree(const TExpToken* a, const TExpToken* b,
                                     const std::string& where = "root") {
    SCOPED_TRACE(where);
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a == nullptr) return;
    EXPECT_EQ(a->Text, b->Text);
    EXPECT_EQ(a->Kind, b->Kind);
    EXPECT_EQ(a->Code, b->Code);
    EXPECT_EQ(a->OptimizationLevel, b->OptimizationLevel);
    EXPECT_EQ(a->ColumnName, b->ColumnName);
    EXPECT_EQ(a->FieldNo, b->FieldNo);
    EXPECT_EQ(a->Size, b->Size);
    if (a->Size > 0 && a->Size == b->Size) {
        EXPECT_EQ(std::memcmp(a->Value, b->Value, a->Size), 0);
    }
    EXPECT_EQ(a->IsNull, b->IsNull);
    EXPECT_EQ(a->PartialLength, b->PartialLength);
    EXPECT_EQ(a->CaseInsensitive, b->CaseInsensitive);
    EXPECT_EQ(a->DataType, b->DataType);
    EXPECT_EQ(a->SubType, b->SubType);
    EXPECT_EQ(a->Scale, b->Scale);
    ExpectSameTravellingTree(a->Left, b->Left, where + ".Left");
    ExpectSameTravellingTree(a->Right, b->Right, where + ".Right");
    ASSERT_EQ(a->ArgumentCount(), b->ArgumentCount()) << where;
    for (int32_t i = 0; i < a->ArgumentCount(); ++i)
        ExpectSameTravellingTree(a->GetArgument(i), b->GetArgument(i),
                                 where + ".Arg" + std::to_string(i));
}

// Runs body on a thread with a 256 KB stack and waits for it: a tree walk that recurses
// once per level overflows there long before a deep tree's end, so a deep tree run this way
// shows that the walk does not recurse.
inline void RunOnSmallStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Runs the body with the process pool created, and frees it afterwards.
class TPoolFixture : public ::testing::Test {
protected:
    void SetUp() override { CreateExpTokenPool(); }
    void TearDown() override { FreeExpTokenPool(); }
};

}  // namespace quarne::test
