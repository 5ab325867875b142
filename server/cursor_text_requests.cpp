// The full-text index's parameters of a table cursor's table (REQUEST_TEXTINDEXPARAMS): the
// stop-word count (4), each stop word, then the space and the include characters, each set
// as the string of its members 1 to 255 in ascending order.
#include <string>

#include "engine/session/data_cursor.h"
#include "engine/session/text_words.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"

namespace quarne::server {

namespace {

void TextIndexParams(TCursorRequest& request) {
    EndOfRequest(request.Channel);
    TDataCursor& cursor = *request.Cursor;
    TCursorItems::RequireOpen(cursor);
    TServerChannel& channel = request.Channel;
    const TLanguageStringList& words = cursor.GetTextIndexStopWords();
    channel.WriteValue<int32_t>(words.Count());
    for (int i = 0; i < words.Count(); ++i) {
        const std::string& word = words.Strings(i);
        channel.WriteItem(word.data(), static_cast<uint32_t>(word.size()));
    }
    for (const TTextCharSet* set :
         {&cursor.GetTextIndexSpaceChars(), &cursor.GetTextIndexIncludeChars()}) {
        const std::string members = CharSetToString(*set);
        channel.WriteItem(members.data(), static_cast<uint32_t>(members.size()));
    }
}

}  // namespace

void AddTextIndexRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_TEXTINDEXPARAMS, TextIndexParams);
}

}  // namespace quarne::server
