// The full-text index through the cursor, on a local directory and through the server:
// TEXTSEARCH and TEXTOCCURS over texts, the table's parameters as the server keeps them, and
// the index path of TEXTSEARCH, which must mark the records the table's own index marks.
#include <set>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/text_words.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/records_bitmap.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/editing_test_support.h"
#include "tests/session/session_test_support.h"

namespace quarne::test {
namespace {

using editing::NewBuffer;
using editing::TTableLayout;

constexpr int TextNameField = 2;   // string 60, in the full-text index
constexpr int TextNotesField = 3;  // memo, in the full-text index
constexpr int TextTitleField = 4;  // string 30, not indexed

class RemoteText : public LocalOrRemote {
protected:
    // "Texts": ID (auto-increment, primary), NAME and NOTES in the full-text index, TITLE
    // not; created through a local cursor with params.
    void MakeTexts(const TTextIndexParams& params) {
        TTableLayout layout;
        layout.AddField("ID", FieldType::Integer, 0, FieldSubType::AutoInc);
        layout.AddField("NAME", FieldType::String, 60);
        layout.AddField("NOTES", FieldType::Blob, 0, FieldSubType::Memo);
        layout.AddField("TITLE", FieldType::String, 30);
        layout.SetPrimary({1});
        layout.Info.BlobBlockSize = 64;
        layout.Indexes[FullTextIndexSlot].FieldNumbers[0] = TextNameField;
        layout.Indexes[FullTextIndexSlot].FieldNumbers[1] = TextNotesField;
        TDataCursor creator(LocalDirectory());
        creator.SetTableName("Texts");
        creator.SetExclusive(true);
        creator.CreateTable(layout.Info, false, layout.Indexes.data(), 0, layout.Fields.data(),
                            static_cast<int>(layout.Fields.size()), params, false);
    }
    // Records appended through a local cursor, name and notes each.
    void AppendTexts(const std::vector<std::pair<std::string, std::string>>& texts) {
        TDataCursor writer(LocalDirectory());
        writer.SetTableName("Texts");
        writer.Open();
        for (const auto& [name, notes] : texts) {
            auto buffer = NewBuffer(writer);
            editing::SetString(writer, buffer, TextNameField, name);
            if (!notes.empty()) {
                ASSERT_EQ(editing::WriteBlob(writer, buffer, TextNotesField,
                                             std::vector<uint8_t>(notes.begin(), notes.end()), 7),
                          0);
            }
            writer.AppendRecord(buffer.data(), true);
        }
        writer.Close(false);
    }
    std::unique_ptr<TDataCursor> Open(TDataDirectory* directory) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName("Texts");
        cursor->Open();
        return cursor;
    }
    static std::set<int32_t> Marked(TDataCursor& cursor, int field, const std::string& search) {
        TRecordsBitmap bitmap;
        cursor.EvaluateTextSearch(static_cast<uint16_t>(field), search, bitmap);
        std::set<int32_t> found;
        for (int32_t r = 1; r <= bitmap.GetRecordCount(); ++r)
            if (bitmap.IsSet(r)) found.insert(r);
        return found;
    }
    static std::vector<std::string> Items(const platform::TStringList& list) {
        std::vector<std::string> items;
        for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
        return items;
    }
};

TEST_P(RemoteText, TextSearchAndOccursOverTexts) {
    MakeTexts({});
    auto cursor = Open(Directory());
    struct TCase {
        std::string Search;
        std::string Text;
        bool Found;
        int32_t Occurs;
    };
    const std::vector<TCase> cases = {
        {"qu* fox", "The quick brown fox", true, 2},
        {"qu* cat", "The quick brown fox", false, 1},
        {"the", "The quick brown fox", true, 0},  // a stop word is ignored
        {"FOX", "Fox fox FOX", true, 3},
        {"fox", "Fox fox FOX", true, 3},
        {"b*", "bat ball bat cat", true, 3},
        {"bat cat", "bat ball bat cat", true, 3},
        {"", "anything", true, 0},
        {"", "", true, 0},
        {"fox", "", false, 0},
        {"q*ck", "quick", false, 0},  // a star inside a word is an ordinary character
        {"*", "the fox", true, 1},    // every word begins with nothing (stop words aside)
        {"*", "the", false, 0},
        {"th*", "the this", false, 0},  // stop words are not found by a prefix either
        {"don't", "dont stop", true, 1},
        {std::string(75, 'x'), std::string(60, 'x') + "yyy", true, 1},  // 60 characters count
        {"brown-fox", "brown fox", true, 2},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(cursor->TextSearch(c.Search, c.Text), c.Found) << c.Search << " / " << c.Text;
        EXPECT_EQ(cursor->TextOccurs(c.Search, c.Text), c.Occurs) << c.Search << " / " << c.Text;
    }
}

TEST_P(RemoteText, TheParametersAreTheTables) {
    TTextIndexParams params;
    params.HasStopWords = true;
    params.StopWords = {"fox", "Dog", std::string(300, 'w')};
    params.SpaceChars = StringToCharSet(" #");
    params.IncludeChars = StringToCharSet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-");
    MakeTexts(params);
    auto local = Open(LocalDirectory());
    auto cursor = Open(Directory());
    EXPECT_EQ(Items(cursor->GetTextIndexStopWords()), Items(local->GetTextIndexStopWords()));
    EXPECT_EQ(Items(cursor->GetTextIndexStopWords()),
              (std::vector<std::string>{"Dog", "fox", std::string(300, 'w')}));
    EXPECT_EQ(cursor->GetTextIndexSpaceChars(), params.SpaceChars);
    EXPECT_EQ(cursor->GetTextIndexIncludeChars(), params.IncludeChars);
    // The words split by them: "-" is part of a word, "#" ends one, digits are skipped.
    EXPECT_TRUE(cursor->TextSearch("fox", "cat"));  // only a stop word
    EXPECT_TRUE(cursor->TextSearch("brown-bear", "the#brown-bear"));
    EXPECT_FALSE(cursor->TextSearch("brown", "the#brown-bear"));
    EXPECT_EQ(cursor->TextOccurs("cat", "c4at cat#CAT"), 3);
    // Closed and opened, the cursor asks again.
    cursor->Close(false);
    cursor->Open();
    EXPECT_EQ(Items(cursor->GetTextIndexStopWords()).size(), 3u);
}

TEST_P(RemoteText, TheIndexPathMarksWhatTheTablesIndexMarks) {
    MakeTexts({});
    AppendTexts({{"The quick-brown fox", "jumps over the lazy dog"},
                 {"Quiet BROWN cow", ""},
                 {"", ""},
                 {"quack quack quick", "brown memo"},
                 {"foxes are not fox", "don't panic"}});
    auto local = Open(LocalDirectory());
    auto cursor = Open(Directory());
    const std::vector<std::string> searches = {"brown", "qui*", "quick fox", "quick cow", "the",
                                               "",      "*",    "dog la*",   "dont",      "x*"};
    for (int field : {TextNameField, TextNotesField})
        for (const std::string& search : searches)
            EXPECT_EQ(Marked(*cursor, field, search), Marked(*local, field, search))
                << field << ": " << search;
    EXPECT_EQ(Marked(*cursor, TextNameField, "brown"), (std::set<int32_t>{1, 2}));
    EXPECT_EQ(CodeOf([&] { Marked(*cursor, TextTitleField, "quick"); }), QUARNE_INVALIDINDEXNAME);
    // The cursor's own place is kept.
    cursor->SetToBegin();
    std::vector<uint8_t> buffer(cursor->GetCursorRecordSize());
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    Marked(*cursor, TextNameField, "fox");
    ASSERT_EQ(cursor->GetNextRecord(buffer.data()), 0);
    EXPECT_EQ(TDataCursor::GetRecordAutoInc(buffer.data()), 2);
}

QUARNE_LOCAL_AND_REMOTE(RemoteText);

}  // namespace
}  // namespace quarne::test
