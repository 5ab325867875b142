/*
 * Checks how an engine error becomes a message and a set of numbers, and how both can be read
 * later. A raise stores its code and context texts in shared state, builds the message from them
 * and throws; the tests look at the exception and then at the state that outlives it. Because that
 * state and the raise hook are shared by all tests, those that change them put them back before
 * they end. The last two tests cover helpers beneath this: the mapping of system error numbers,
 * locale numbers, byte comparison and block buffers.
 */
#include "engine/storage/engine_errors.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/storage/byte_runs.h"
#include "engine/storage/locale_ids.h"
#include "engine/storage/memory_blocks.h"
#include "engine/storage/os_errors.h"

namespace quarne {
namespace {

// Takes the context in the order of RaiseErrorWithContext and hands back the message of what was
// thrown. The code is checked on the way, so callers compare only the text.
std::string RaiseAndCatch(uint16_t code, const std::string& server, const std::string& user,
                          const std::string& database, const std::string& table,
                          const std::string& field, const std::string& index,
                          const std::string& detail) {
    try {
        RaiseErrorWithContext(code, server, user, database, table, field, index, detail);
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, code);
        return e.Message;
    }
    // Reached only when nothing was thrown; no expected message has this text, so the comparison
    // fails.
    return "not raised";
}

// The texts stand in the order in which RaiseAndCatch takes them, so a row reads like a call. An
// empty string marks an item that is not given.
struct TMessageCase {
    uint16_t Code;
    const char* Server;
    const char* User;
    const char* Database;
    const char* Table;
    const char* Field;
    const char* Index;
    const char* Detail;
    const char* Expected;
};

TEST(EngineErrors, MessagesTakeTheirContextItemsInOrder) {
    // The rows cover messages whose items appear in another order than they are passed, items that
    // a message leaves out, and codes without a text of their own, such as 4242, which get the
    // general wording with their number.
    const TMessageCase cases[] = {
        {10258, "", "", "", "GameTime", "", "", "",
         "QUARNE Engine Error # 10258 Record in the table 'GameTime' is in use by another user"},
        {9729, "", "", "db", "Orders", "", "ByName", "",
         "QUARNE Engine Error # 9729 Duplicate key found in the index 'ByName' of the table "
         "'Orders'"},
        {10023, "", "", "", "T", "7", "Idx", "",
         "QUARNE Engine Error # 10023 Invalid field number '7' specified in the index 'Idx' for "
         "the table 'T'"},
        {11288, "srv", "bob", "Sales", "", "", "", "",
         "QUARNE Engine Error # 11288 The user 'bob' is not authorized to perform this operation "
         "with the database 'Sales' on the database server at 'srv'"},
        {11279, "host", "", "", "", "", "", "boom",
         "QUARNE Engine Error # 11279 An unknown error ('boom') occurred with the connection to "
         "the database server at 'host', please check the server log"},
        // Context texts are never formats: "%s" and "%" in them come out as they stand.
        {10051, "", "", "", "T%s", "", "", "bad %s near 100%",
         "QUARNE Engine Error # 10051 Filter error for the table 'T%s' - bad %s near 100%"},
        {11290, "srv", "", "", "", "", "", "",
         "QUARNE Engine Error # 11290 The user name is either invalid or blank"},
        {10758, "", "", "", "", "", "", "",
         "QUARNE Engine Error # 10758 The database engine is not initialized"},
        {0, "", "", "", "T", "", "", "", "QUARNE Engine Error # 0 An unknown error occurred"},
        {11284, "", "", "", "", "", "", "",
         "QUARNE Engine Error # 11284 An unknown error occurred"},
        {4242, "", "", "", "", "", "", "", "QUARNE Engine Error # 4242 An unknown error occurred"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaiseAndCatch(c.Code, c.Server, c.User, c.Database, c.Table, c.Field, c.Index,
                                c.Detail),
                  c.Expected)
            << c.Code;
    }
}

TEST(EngineErrors, ContextItemsAndNumbers) {
    // Both numbers are set before the raise because the exception takes them over at that moment.
    SetLastOSError(13);
    SetLastSocketError(104);
    try {
        RaiseErrorWithContext(QUARNE_KEYVIOL, "", "", "db", "Orders", "", "ByName", "");
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.OSErrorCode, 13);
        EXPECT_EQ(e.SocketErrorCode, 104);
        EXPECT_EQ(e.Context[ecIndex], "ByName");
    }
    // The exception is gone by now, but its context can still be read through the shared state.
    // The field was not given, so it is empty.
    EXPECT_EQ(GetErrorContext(ecField), "");
    EXPECT_EQ(GetErrorContext(ecIndex), "ByName");
    EXPECT_EQ(GetErrorContext(ecDatabase), "db");
    EXPECT_EQ(GetErrorContext(ecOSError), "13");
    EXPECT_EQ(GetErrorContext(ecSocketError), "104");
    // Positions outside the known items give an empty text instead of an error.
    EXPECT_EQ(GetErrorContext(9), "");
    EXPECT_EQ(GetErrorContext(-1), "");
    EXPECT_EQ(GetLastErrorCode(), QUARNE_KEYVIOL);
    ClearErrorContext();
    EXPECT_EQ(GetLastErrorCode(), 0);
    EXPECT_EQ(GetErrorContext(ecTable), "");
    // After clearing, texts become empty, while a number reads as "0".
    EXPECT_EQ(GetErrorContext(ecOSError), "0");
    // These numbers have setters of their own, so the test returns them to 0 for those that
    // follow.
    SetLastOSError(0);
    SetLastSocketError(0);
}

TEST(EngineErrors, LongTextsAreCut) {
    const std::string longName(400, 'x');
    // The long name is stored cut to 255 characters. The whole message is cut as well, to 254, and
    // so cannot hold even the stored name in full.
    SetErrorContext(QUARNE_OSENOENT, 0, 0, "", "", "", longName, "", "", "");
    EXPECT_EQ(GetErrorContext(ecTable).size(), 255u);
    EXPECT_EQ(FormatErrorMessage(QUARNE_OSENOENT).size(), 254u);
    ClearErrorContext();
}

TEST(EngineErrors, NamesAndCodes) {
    EXPECT_EQ(ErrorCodeName(10258), "QUARNE_RECLOCKFAILED");
    EXPECT_EQ(ErrorCodeName(0), "QUARNE_NONE");
    EXPECT_EQ(ErrorCodeName(15878), "QUARNE_CANNOTLOADLDDRV");
    EXPECT_EQ(ErrorCodeName(12345), "");
    // An exception that is not the engine's own gets the general code instead of being passed on.
    EXPECT_EQ(GetEngineErrorCode(std::invalid_argument("conversion")), QUARNE_OSUNKNOWN);
    try {
        RaiseTableError(QUARNE_TABLEFULL, "T");
    } catch (const std::exception& e) {
        // The catch sees only std::exception, so the function has to find the engine's code behind
        // the base type.
        EXPECT_EQ(GetEngineErrorCode(e), QUARNE_TABLEFULL);
    }
}

// A hook must not return, so it ends by throwing; the code in the text shows what it was given.
[[noreturn]] void TestHook(uint16_t code) {
    throw std::runtime_error("hooked " + std::to_string(code));
}

TEST(EngineErrors, TheComponentLayerHookRaisesItsOwnException) {
    // The setter returns the hook that was in place, which is kept so that it can be put back
    // below.
    auto old = SetRaiseEngineErrorHook(TestHook);
    EXPECT_THROW(
        {
            try {
                RaiseTableError(QUARNE_EOF, "T");
            } catch (const std::runtime_error& e) {
                // The text is checked here, since EXPECT_THROW looks only at the type; the rethrow
                // then lets the macro see the exception.
                EXPECT_STREQ(e.what(), "hooked 8706");
                throw;
            }
        },
        std::runtime_error);
    SetRaiseEngineErrorHook(old);
    // With the earlier hook back in place the same call raises the engine's exception again.
    EXPECT_THROW(RaiseTableError(QUARNE_EOF, "T"), EEngineError);
}

TEST(OSServices, ErrnoMapsOntoEngineCodes) {
    const std::pair<int, uint16_t> cases[] = {
        {ENOENT, 11010}, {ENOTDIR, 11010}, {ENAMETOOLONG, 11010}, {EMFILE, 11012}, {ENFILE, 11012},
        {EACCES, 11013}, {EPERM, 11013},   {EROFS, 11013},        {EBUSY, 11013},  {ETXTBSY, 11013},
        {EAGAIN, 11013}, {EBADF, 11014},   {ENOMEM, 11016},       {ENODEV, 11023}, {ENXIO, 11023},
        {EXDEV, 11025},  {EINVAL, 11047},  {EIO, 11047},
    };
    for (auto [err, code] : cases)
        EXPECT_EQ(MapOSErrorCode(err), code) << err;
    // MapOSError takes no argument and maps the stored number, so it must give the same code as
    // the table row for EXDEV.
    SetLastOSError(EXDEV);
    EXPECT_EQ(MapOSError(), 11025);
    SetLastOSError(0);
}

TEST(OSServices, LocaleIdsBytesAndBuffers) {
    // The second argument goes above the low 16 bits: 65536 + 1031 = 66567. In the language number
    // below it starts at bit 10, so 0x400 + 0x07 = 0x0407.
    EXPECT_EQ(MakeLocaleId(1031, 1), 66567u);
    EXPECT_EQ(MakeLanguageId(0x07, 1), 0x0407);
    const unsigned char a[] = {1, 2, 200}, b[] = {1, 2, 3};
    // The third bytes decide, 200 against 3. As unsigned values 200 is larger and the result is 1;
    // with the last argument true it counts as -56, so the result is -1.
    EXPECT_EQ(CompareBytes(a, b, 3, false), 1);
    EXPECT_EQ(CompareBytes(a, b, 3, true), -1);
    EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
    // A null first operand still gives 1 here, while a length of 0 makes any two operands equal.
    EXPECT_EQ(CompareBytes(nullptr, b, 3, false), 1);
    EXPECT_EQ(CompareBytes(a, b, 0, false), 0);

    uint8_t* buffer = nullptr;
    int64_t capacity = 0;
    // The size is rounded up to whole blocks: 5000 bytes need two blocks of 4096, which is 8192,
    // and the new memory is zeroed.
    ResizeBlockBuffer(5000, 4096, buffer, capacity);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(capacity, 8192);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(buffer[i], 0);
    buffer[0] = 7;
    // A smaller request keeps the buffer and its contents, so the capacity does not shrink to one
    // block.
    ResizeBlockBuffer(100, 4096, buffer, capacity);
    EXPECT_EQ(capacity, 8192);
    EXPECT_EQ(buffer[0], 7);
    // Growing to three blocks, 12288 bytes, keeps the old bytes and zeroes the added ones.
    ResizeBlockBuffer(9000, 4096, buffer, capacity);
    EXPECT_EQ(capacity, 12288);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(buffer[12287], 0);
    // A size of 0 is the way to give the buffer up: the pointer becomes null and the capacity 0.
    ResizeBlockBuffer(0, 4096, buffer, capacity);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(capacity, 0);
}

}  // namespace
}  // namespace quarne
