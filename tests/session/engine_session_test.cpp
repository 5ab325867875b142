/*
 * Exercises engine start and stop, session settings, passwords, the sharing of directories, and
 * the language and sort-order lookups. The engine tests work on process-wide state, the current
 * session and FileList, so each of them ends with the engine stopped. The session tests build
 * their own TDataSession and start no engine. Where only the error code matters, CodeOf turns a
 * raised EEngineError into a number to compare.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/engine.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/engine_library.h"
#include "engine/storage/file_list.h"

namespace quarne {
namespace {

// Takes a plain function pointer, so only lambdas without captures fit, and a test that needs a
// session builds it inside the lambda. The result is 0 when nothing was raised; exceptions of
// other types pass through.
uint16_t CodeOf(void (*f)()) {
    try {
        f();
    } catch (const EEngineError& e) {
        return e.ErrorCode;
    }
    return 0;
}

TEST(Engine, StartsAndStopsRepeatedly) {
    // Makes the checks below independent of whether an earlier test left the engine running.
    StopEngine();
    EXPECT_FALSE(EngineStarted());
    EXPECT_EQ(CodeOf([] { GetEngineSession(); }), QUARNE_NOTINITIALIZED);
    // The second round shows that a stop leaves nothing behind that blocks another start.
    for (int round = 0; round < 2; ++round) {
        StartEngine();
        StartEngine();  // a second start does nothing
        ASSERT_TRUE(EngineStarted());
        TDataSession* session = GetEngineSession();
        ASSERT_NE(session, nullptr);
        EXPECT_NE(FileList, nullptr);
        EXPECT_EQ(session->ServerVersion, 0);
        StopEngine();
        StopEngine();
        EXPECT_FALSE(EngineStarted());
        EXPECT_EQ(FileList, nullptr);
        EXPECT_EQ(CodeOf([] { GetEngineSession(); }), QUARNE_NOTINITIALIZED);
    }
}

TEST(Engine, InMemoryTablesAreGoneAfterAStop) {
    StartEngine();
    TAbstractFile* file = nullptr;
    const int32_t id = FileList->CreateNew("Scores.DAT", true, false, file);
    ASSERT_GT(id, 0);
    ASSERT_EQ(FileList->Release(file, true, id), 0);
    // The lower-case spelling also checks that names of in-memory files match regardless of case.
    EXPECT_TRUE(EngineFileExists("scores.dat", true));  // survives its last close
    StopEngine();
    StartEngine();
    EXPECT_EQ(FileList->Count(), 0u);
    EXPECT_FALSE(EngineFileExists("Scores.DAT", true));
    StopEngine();
}

TEST(Engine, MalformedCipherKeysStopTheStart) {
    // A start does nothing while the engine runs, so without this stop the bad keys might never be
    // looked at.
    StopEngine();
    setenv("QUARNE_CIPHER_KEYS", "not keys", 1);
    EXPECT_EQ(CodeOf([] { StartEngine(); }), QUARNE_NOTINITIALIZED);
    EXPECT_FALSE(EngineStarted());
    // Has to go before the next start, which would otherwise fail in the same way.
    unsetenv("QUARNE_CIPHER_KEYS");
    StartEngine();
    EXPECT_TRUE(EngineStarted());
    StopEngine();
}

TEST(Engine, SwitchesSessions) {
    StartEngine();
    TDataSession* def = GetEngineSession();
    TDataSession* other = CreateEngineSession(0);
    SetEngineSession(other);
    EXPECT_EQ(GetEngineSession(), other);
    // The default session is put back before the other one is freed, so the engine is not left
    // pointing at a freed session.
    SetEngineSession(def);
    FreeEngineSession(other);
    FreeEngineSession(nullptr);
    StopEngine();
}

TEST(Session, Defaults) {
    TDataSession s;
    EXPECT_EQ(s.ProgressSteps, 20);
    EXPECT_FALSE(s.ForceBufferFlush);
    EXPECT_FALSE(s.StrictChangeDetection);
    EXPECT_EQ(s.LockRetryCount, 15);
    EXPECT_EQ(s.LockWaitTime, 100);
    EXPECT_EQ(s.LockProtocol, lpPessimistic);
    EXPECT_FALSE(s.Remote);
    EXPECT_TRUE(s.Uncompressed);
    EXPECT_EQ(s.RemoteAddress, "127.0.0.1");
    EXPECT_EQ(s.RemotePort, 12005);
    EXPECT_EQ(s.RecordBufferSize, 16384);
    EXPECT_EQ(s.MaxBufferedRecords, 8192);
    EXPECT_EQ(s.IndexBufferSize, 16384);
    EXPECT_EQ(s.BlobBufferSize, 32768);
    EXPECT_EQ(s.MaxBufferedBlocks, 8192);
    EXPECT_EQ(s.CurrentDir.back(), '/');
    // With no RemoteHost set, the name falls back to RemoteAddress; once a host is set, it wins.
    EXPECT_EQ(s.GetServerName(), "127.0.0.1");
    s.RemoteHost = "db.example";
    EXPECT_EQ(s.GetServerName(), "db.example");
}

TEST(Session, ProgressStepsAndPrivateDir) {
    TDataSession s;
    // The step is 100 divided by the count in whole numbers: 3 gives 33, and 200 gives 0. A count
    // of 0 gives 100 and must not divide by zero.
    const std::pair<uint16_t, uint16_t> steps[] = {{0, 100}, {3, 33}, {20, 5}, {200, 0}};
    for (auto [n, step] : steps) {
        s.SetProgressSteps(n);
        EXPECT_EQ(s.GetProgressPercentStep(), step) << n;
    }
    // One input covers three clean-ups: outer spaces are trimmed, the backslash becomes a slash,
    // and a closing slash is added.
    s.SetPrivateDir("  /var/tmp\\work  ");
    EXPECT_EQ(s.GetPrivateDir(), "/var/tmp/work/");
    s.SetPrivateDir("");
    EXPECT_EQ(s.GetPrivateDir(), s.CurrentDir);
    EXPECT_EQ(CodeOf([] {
                  TDataSession t;
                  t.SetPrivateDir("/" + std::string(300, 'a'));
              }),
              QUARNE_OSENOENT);
}

TEST(Session, PasswordsAreCaseSensitiveAndHeldOnce) {
    TDataSession s;
    // The empty password is not held and the second "Secret" is a duplicate, so three calls leave
    // a count of 1.
    s.AddPassword("");
    s.AddPassword("Secret");
    s.AddPassword("Secret");
    EXPECT_EQ(s.PasswordCount(), 1);
    EXPECT_TRUE(s.HasPassword("Secret"));
    EXPECT_FALSE(s.HasPassword("secret"));
    s.AddPassword("secret");
    EXPECT_EQ(s.PasswordCount(), 2);
    s.RemovePassword("SECRET");  // not held: no error
    EXPECT_EQ(s.PasswordCount(), 2);
    s.RemovePassword("Secret");
    EXPECT_FALSE(s.HasPassword("Secret"));
    s.RemoveAllPasswords();
    EXPECT_EQ(s.PasswordCount(), 0);
}

TEST(Session, DirectoriesAreSharedByPath) {
    TDataSession s;
    TDataDirectory* m1 = s.OpenDataDirectory("memory", "");
    // The name of the memory directory matches in any letter case, and the second open returns the
    // same object with one more reference.
    TDataDirectory* m2 = s.OpenDataDirectory("MEMORY", "");
    EXPECT_EQ(m1, m2);
    EXPECT_TRUE(m1->IsMemory());
    EXPECT_EQ(m1->ReferenceCount, 2);

    TDataDirectory* a = s.OpenDataDirectory("A", "/data/tables");
    // Spaces, slash direction and a missing closing slash are evened out before paths are
    // compared, so all three spellings become /data/tables/. The differing names A, B and C play
    // no part.
    TDataDirectory* b = s.OpenDataDirectory("B", " /data/tables/ ");
    TDataDirectory* c = s.OpenDataDirectory("C", "\\data\\tables\\");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a->Path, "/data/tables/");
    EXPECT_EQ(a->GetDirectoryName(), "/data/tables/");
    // Letter case tells paths apart on this file system.
    TDataDirectory* d = s.OpenDataDirectory("D", "/data/Tables");
    EXPECT_NE(a, d);
    // No path: the current directory.
    TDataDirectory* cur = s.OpenDataDirectory("Here", "");
    EXPECT_EQ(cur->Path, s.CurrentDir);
    // Seven opens leave four entries: memory, the two /data paths that differ in case, and the
    // current directory.
    EXPECT_EQ(s.DirectoryCount(), 4);

    // Two opens hold the memory directory, so the first close only gives up one reference and the
    // second takes it off the list.
    s.CloseDataDirectory(m1);
    EXPECT_EQ(s.DirectoryCount(), 4);
    s.CloseDataDirectory(m2);
    EXPECT_EQ(s.DirectoryCount(), 3);
    s.CloseDataDirectory(m2);  // no longer listed: ignored
    EXPECT_EQ(s.DirectoryCount(), 3);
    EXPECT_EQ(CodeOf([] {
                  TDataSession t;
                  t.OpenDataDirectory("X", "/" + std::string(300, 'p'));
              }),
              QUARNE_OSENOENT);
}

TEST(Session, RemoteSettingsAreKeptButConnectingFailsClearly) {
    TDataSession s;
    s.SetRemote(true);
    s.RemoteHost = "server";
    s.SetLockRetryCount(3);  // not logged in: stored, nothing sent
    EXPECT_EQ(s.LockRetryCount, 3);
    s.SetUncompressed(false);
    EXPECT_FALSE(s.Uncompressed);
    // Written out instead of using CodeOf because the server name in the exception's context is
    // checked too.
    try {
        s.OpenDataDirectory("Sales", "");
        FAIL();
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_REMOTECONNECT);
        EXPECT_EQ(e.Context[ecServer], "server");
    }
    // Client-only directories need no connection; names decide.
    TDataDirectory* r1 = s.OpenDataDirectory("Results", "/a", true);
    // A different path with the same name in another case still finds the first directory, whose
    // path stays empty.
    TDataDirectory* r2 = s.OpenDataDirectory("results", "/b", true);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(r1->Path, "");
    EXPECT_EQ(r1->GetDirectoryName(), "Results");
    // Set by hand to imitate a live connection, and cleared at the end so that s is not destroyed
    // while marked as connected.
    s.Connected = true;
    s.SetRemote(false);  // ignored while connected
    EXPECT_TRUE(s.Remote);
    s.Connected = false;
}

TEST(Languages, ListAndSortOrders) {
    EXPECT_EQ(LanguageList().Count(), 99);
    EXPECT_EQ(LanguageList().Strings(48), "German (Standard)");
    EXPECT_EQ(LanguageList().Strings(97), "Ukranian");
    EXPECT_EQ(LanguageIdByName("german (standard)"), 0x0407);
    // An unknown name gives 0, which is also the id at index 0, so LanguageNameExists is the way
    // to tell whether a name is known.
    EXPECT_EQ(LanguageIdByName("Klingon"), 0);
    EXPECT_TRUE(LanguageNameExists("ENGLISH (USA)"));
    EXPECT_FALSE(LanguageNameExists("English"));
    EXPECT_EQ(LanguageIndexOfId(0), 0);
    // The last of the 99 entries, as indexes run from 0 to 98.
    EXPECT_EQ(LanguageIndexOfId(0x042A), 98);
    EXPECT_EQ(LanguageIndexOfId(0x7777), -1);
    EXPECT_TRUE(SortOrderNameExists(0x0407, "German Phone Book Order"));
    // 0x1407 and 0x0407 share the primary language 0x07 in their low ten bits and differ only in
    // region, while 0x0409 below is another language.
    EXPECT_TRUE(SortOrderNameExists(0x1407, "german phone book order"));
    EXPECT_FALSE(SortOrderNameExists(0x0409, "German Phone Book Order"));
    EXPECT_TRUE(SortOrderNameExists(0x7777, "Default Order"));
    EXPECT_EQ(SortOrderIdByName(0x0407, "German Phone Book Order"), 1);
    EXPECT_EQ(SortOrderIdByName(0x0407, "Default Order"), 0);
    // An order the language lacks gives 0, the same as "Default Order"; SortOrderNameExists
    // separates the two cases.
    EXPECT_EQ(SortOrderIdByName(0x0409, "German Phone Book Order"), 0);
    platform::TStringList names;
    GetSortOrderNames(47, names);
    EXPECT_EQ(names.Count(), 1);
    GetSortOrderNames(52, names);
    EXPECT_EQ(names.Count(), 2);
    // The bound is exclusive, so 10 itself must not come up.
    EXPECT_NE(EngineRandom(10), 10u);
}

}  // namespace
}  // namespace quarne
