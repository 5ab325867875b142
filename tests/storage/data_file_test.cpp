// The data file's stored form: header and descriptors byte by byte, verification of damaged
// files, encryption, the size limits and the counters.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "engine/storage/cipher.h"
#include "platform/classes/date_time.h"
#include "tests/storage/data_file_test_support.h"

namespace quarne::test {
namespace {

// Checks a data file by comparing its raw bytes with what the engine reports through its methods.
// Tests build a small table, flush it, read or patch the whole file, then open it again with a
// fresh object so that its state comes from disk. Work goes through the fixture's current
// FileName, and changes reach the disk only after a flush or header write. The layout is a
// 127-byte header, one 768-byte descriptor per field, then fixed-size records, so with four fields
// the records start at 127 + 3,072 = 3,199.
constexpr int64_t SmallDataOffset = 127 + 4 * 768;

// Positions count from 1: DescriptorAt(1) is 127, right after the header, and DescriptorAt(5)
// would be 3,199, where the small table's records begin.
int64_t DescriptorAt(int position) {
    return 127 + static_cast<int64_t>(position - 1) * 768;
}

// Pins the stored format with literal offsets rather than the engine's own constants, so a layout
// change that writes and reads consistently still fails here. The second half reopens the file and
// checks that the same values come back.
TEST_F(DataFileTest, HeaderAndDescriptorsAreStoredAtTheirOffsets) {
    auto file = Create(SmallTable());
    EXPECT_EQ(file->GetRecordSize(), SmallRecordSize);
    // A newly created file still owes the disk its header and descriptors; the Flush below must
    // write both.
    EXPECT_TRUE(file->IsHeaderDirty());
    EXPECT_TRUE(file->AreDescriptorsDirty());
    Append(*file, 3);
    Flush(*file);
    EXPECT_TRUE(Table.Written);

    const std::vector<uint8_t> bytes = ReadWholeFile(FileName);
    ASSERT_EQ(bytes.size(), static_cast<size_t>(SmallDataOffset + 3 * SmallRecordSize));
    const uint8_t* h = bytes.data();
    EXPECT_EQ(LoadI32LE(h + 0), 1);      // one header write
    EXPECT_EQ(LoadU32LE(h + 4), 1024u);  // BLOB block size as given
    EXPECT_EQ(h[8], 5);                  // version
    EXPECT_EQ(LoadI32LE(h + 9), 0);      // free head
    EXPECT_EQ(LoadI32LE(h + 13), 4);     // next record number
    EXPECT_EQ(LoadI32LE(h + 17), 3);     // last auto-increment
    EXPECT_EQ(LoadU16LE(h + 21), SmallRecordSize);
    EXPECT_EQ(LoadU16LE(h + 23), 4);
    EXPECT_EQ(LoadU16LE(h + 25), 0);
    // The tolerance of 1.0 covers the time between writing the header and this comparison.
    EXPECT_NEAR(LoadDoubleLE(h + 27), platform::Now() - 693594.0, 1.0);  // now, shifted
    // Texts are stored as a length byte followed by the characters, so the description's length is
    // at 35 and its text starts at 36.
    EXPECT_EQ(h[35], 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 36), 6), "Scores");
    EXPECT_EQ(h[86], 0);
    EXPECT_EQ(h[87], 0);  // no password on a plain table
    EXPECT_EQ(LoadI16LE(h + 103), 0);
    EXPECT_EQ(LoadI16LE(h + 107), 2);
    EXPECT_EQ(LoadI16LE(h + 109), 7);
    EXPECT_EQ(h[111], 1);  // written because it changed
    EXPECT_EQ(LoadI64LE(h + 116), 32100);
    EXPECT_EQ(h[124] | h[125] | h[126], 0);

    struct TExpected {
        const char* name;
        uint8_t type, size, physical;
        uint16_t offset;
    };
    // Each offset follows from the field before it: a flag byte plus the physical size. NAME at 9
    // takes 1 + 21, so AMOUNT is at 31; that takes 1 + 8, so ACTIVE is at 40 and the record ends
    // at 43. ID is the exception: it sits at 5 inside the fixed part and has no flag byte.
    const TExpected fields[] = {{"ID", 6, 0, 4, 5},
                                {"NAME", 1, 20, 21, 9},
                                {"AMOUNT", 7, 0, 8, 31},
                                {"ACTIVE", 4, 0, 2, 40}};
    for (int i = 1; i <= 4; ++i) {
        SCOPED_TRACE(i);
        const uint8_t* d = h + DescriptorAt(i);
        const TExpected& e = fields[i - 1];
        EXPECT_EQ(LoadI16LE(d + 0), i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 3), d[2]), e.name);
        EXPECT_EQ(d[84], e.type);
        EXPECT_EQ(d[85], i == 1 ? 29 : 0);
        EXPECT_EQ(d[86], e.size);
        EXPECT_EQ(d[88], e.physical);
        EXPECT_EQ(LoadU16LE(d + 90), e.offset);
        EXPECT_EQ(LoadU32LE(d + 248), 0u);
        EXPECT_TRUE(std::all_of(d + 460, d + 768, [](uint8_t b) { return b == 0; }));
    }

    // Record 2: active, its own number, its id, then NAME's flag and characters.
    const uint8_t* r2 = h + SmallDataOffset + SmallRecordSize;
    EXPECT_EQ(r2[0], 0);
    EXPECT_EQ(LoadI32LE(r2 + 1), 2);
    EXPECT_EQ(LoadI32LE(r2 + 5), 2);
    // A flag of 1 goes with a field that holds a value; the characters start one byte later, at
    // 10.
    EXPECT_EQ(r2[9], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(r2 + 10), "R2");

    file->Close();
    auto again = Reopen();
    EXPECT_NO_THROW(again->Verify());
    EXPECT_EQ(again->GetPhysicalRecordCount(), 3);
    EXPECT_EQ(again->GetLastAutoInc(), 3);
    EXPECT_EQ(again->GetBlobBlockSize(), 1024u);
    EXPECT_EQ(again->GetDescription(), "Scores");
    EXPECT_EQ(again->GetPassword(), "");
    EXPECT_EQ(again->GetUserMajorVersion(), 2);
    // The stored dirty byte is 1, as checked above, yet a file that has just been opened starts
    // clean. HeaderChanged behaves differently and takes the byte over.
    EXPECT_FALSE(again->IsHeaderDirty());
    EXPECT_FALSE(again->AreDescriptorsDirty());
    EXPECT_EQ(*again->GetFieldDescriptor(2), SmallTable()[1]);
    EXPECT_EQ(NameOf(*again, 3), "R3");
}

// Byte 111 records why the header was written: 1 when a value had changed, 0 when a clean header
// was forced out. A setter given the value already held must not mark the header dirty.
TEST_F(DataFileTest, DirtyByteTellsAChangedHeaderFromAForcedWrite) {
    MakeSmallTable(0);
    auto file = Reopen();
    EXPECT_FALSE(file->WriteHeader(false));  // clean: nothing
    EXPECT_TRUE(file->WriteHeader(true));
    EXPECT_EQ(ReadWholeFile(FileName)[111], 0);
    file->SetFreeHead(0);  // unchanged value: stays clean
    EXPECT_FALSE(file->IsHeaderDirty());
    file->SetLastAutoInc(10);
    EXPECT_TRUE(file->WriteHeader(false));
    const auto bytes = ReadWholeFile(FileName);
    EXPECT_EQ(bytes[111], 1);
    // Creation wrote the header once, the forced write made it 2 and the changed one 3. The
    // refused write and the unchanged SetFreeHead added nothing.
    EXPECT_EQ(LoadI32LE(bytes.data()), 3);
}

// Two file objects on the same file stand in for two programs. HeaderChanged both detects the
// other's write and loads the new header, so its result is true once per change.
TEST_F(DataFileTest, HeaderChangedTakesAnotherWritersHeaderWhole) {
    MakeSmallTable(2);
    auto reader = Reopen();
    EXPECT_FALSE(reader->HeaderChanged());
    {
        // The writer lives in its own scope, so it is destroyed before the reader looks at the
        // file again.
        auto writer = Reopen();
        Append(*writer, 1);
        Flush(*writer);
    }
    EXPECT_TRUE(reader->HeaderChanged());
    EXPECT_EQ(reader->GetPhysicalRecordCount(), 3);
    EXPECT_EQ(reader->GetLastAutoInc(), 3);
    // The other program's dirty byte comes along: it is written again at the next flush.
    EXPECT_TRUE(reader->IsHeaderDirty());
    // The header taken over is now the one compared against, so a second call finds no difference.
    EXPECT_FALSE(reader->HeaderChanged());

    // A header whose layout differs from the open file's is damage, not a change.
    std::vector<uint8_t> size(2);
    StoreU16LE(size.data(), SmallRecordSize + 1);
    PatchFile(FileName, 21, size);
    // The write count is altered along with the record size, so the header on disk differs from
    // the reader's copy there too.
    PatchFile(FileName, 0, {9, 9, 9, 9});
    EXPECT_EQ(RaisedCode([&] { reader->HeaderChanged(); }), QUARNE_HEADERCORRUPT);
    EXPECT_EQ(RaisedCode([&] { reader->ReadHeader(); }), QUARNE_HEADERCORRUPT);
    // A rejected header must not replace the one in use: the open file keeps its old record size,
    // on which its record offsets depend.
    EXPECT_EQ(reader->GetRecordSize(), SmallRecordSize);
}

TEST_F(DataFileTest, DescriptorLookupsAndUpdates) {
    auto file = Create(SmallTable());
    TFieldDescriptor d;
    // Names are found without regard to case, but only as a whole: "AMOUN" below finds nothing.
    ASSERT_TRUE(file->GetFieldDescriptorByName("amount", d));
    EXPECT_EQ(d.Position, 3);
    EXPECT_EQ(d.FieldType, FieldType::Float);
    ASSERT_TRUE(file->GetFieldDescriptorByNumber(4, d));
    EXPECT_EQ(d.Name.Str(), "ACTIVE");
    EXPECT_EQ(d.Position, 4);
    EXPECT_FALSE(file->GetFieldDescriptorByNumber(5, d));
    EXPECT_FALSE(file->GetFieldDescriptorByName("AMOUN", d));
    EXPECT_EQ(file->FindFieldPosition("Name"), 2);
    // 0 can mean "not found" because positions start at 1. For the same reason GetFieldDescriptor
    // gives null for 0 as well as for 5, one past the last field.
    EXPECT_EQ(file->FindFieldPosition("nothing"), 0);
    EXPECT_EQ(file->GetFieldDescriptor(0), nullptr);
    EXPECT_EQ(file->GetFieldDescriptor(5), nullptr);

    Flush(*file);
    // After the flush the descriptors are clean, so the write is skipped and false returned. The
    // same call returns true once UpdateFieldDescriptor has changed one.
    EXPECT_FALSE(file->WriteFieldDescriptors());
    // The edit is made on a copy and handed back through UpdateFieldDescriptor, which marks the
    // descriptors dirty and decides which members to take.
    TFieldDescriptor changed = *file->GetFieldDescriptor(3);
    changed.Name.Assign("TOTAL");
    changed.DefaultValue.Assign("1.5");
    changed.Required = 1;
    changed.FieldType = FieldType::String;  // not taken: the type stays
    file->UpdateFieldDescriptor(3, changed);
    EXPECT_TRUE(file->AreDescriptorsDirty());
    EXPECT_TRUE(file->WriteFieldDescriptors());
    file->Close();

    auto again = Reopen();
    const TFieldDescriptor* total = again->GetFieldDescriptor(3);
    EXPECT_EQ(total->Name.Str(), "TOTAL");
    EXPECT_EQ(total->DefaultValue.Str(), "1.5");
    EXPECT_EQ(total->Required, 1);
    EXPECT_EQ(total->FieldType, FieldType::Float);
    // Since the type stayed Float, the default "1.5" is still valid for the field; an integer
    // field would fail verification with such a default.
    EXPECT_NO_THROW(again->Verify());
}

// One damage of a valid SmallTable file with three records, and the error it must give.
struct TDamage {
    const char* Name;
    // Edits a copy of the valid file in place and may also lengthen or shorten it.
    std::function<void(std::vector<uint8_t>&)> Apply;
    // The code expected from Open followed by Verify; 0 means the change must be accepted.
    uint16_t Code;
};

// Writes a length byte at the given offset and the characters after it. Whatever followed the old
// text stays as it was, and no bounds are checked, so the text must fit both the field and the
// buffer.
void SetText(std::vector<uint8_t>& bytes, int64_t at, const std::string& text) {
    bytes[at] = static_cast<uint8_t>(text.size());
    std::memcpy(bytes.data() + at + 1, text.data(), text.size());
}

// Each row breaks one rule in an otherwise valid file, so the error can be put down to that rule.
// Many rows sit just past a limit, such as a name length of 31, a string size of 251 or 1,025
// fields.
TEST_F(DataFileTest, VerificationFailuresGiveTheirErrors) {
    MakeSmallTable(3);
    const std::vector<uint8_t> valid = ReadWholeFile(FileName);
    // Turns a position and an offset within the descriptor into a file offset: desc(2, 3), the
    // first character of the second name, is 127 + 768 + 3 = 898.
    const auto desc = [](int position, int offset) { return DescriptorAt(position) + offset; };
    const std::vector<TDamage> damages = {
        {"version", [](auto& b) { b[8] = 4; }, QUARNE_OLDVERSION},
        {"language not installed",
         [](auto& b) {
             StoreI16LE(&b[103], 0x0409);
             StoreI16LE(&b[105], 1);
         },
         QUARNE_CANNOTLOADLDDRV},
        {"empty name", [&](auto& b) { b[desc(2, 2)] = 0; }, QUARNE_HEADERCORRUPT},
        {"name starts with a digit", [&](auto& b) { b[desc(2, 3)] = '1'; }, QUARNE_HEADERCORRUPT},
        {"name longer than 30", [&](auto& b) { b[desc(2, 2)] = 31; }, QUARNE_HEADERCORRUPT},
        {"same name, blanks and case aside", [&](auto& b) { SetText(b, desc(3, 2), "name "); },
         QUARNE_HEADERCORRUPT},
        {"same field number", [&](auto& b) { StoreI16LE(&b[desc(3, 0)], 2); },
         QUARNE_HEADERCORRUPT},
        {"type 0", [&](auto& b) { b[desc(4, 84)] = 0; }, QUARNE_HEADERCORRUPT},
        {"unknown type", [&](auto& b) { b[desc(4, 84)] = 16; }, QUARNE_HEADERCORRUPT},
        {"string above 250", [&](auto& b) { b[desc(2, 86)] = 251; }, QUARNE_HEADERCORRUPT},
        {"size on a float", [&](auto& b) { b[desc(3, 86)] = 8; }, QUARNE_HEADERCORRUPT},
        {"default not an integer", [&](auto& b) { SetText(b, desc(1, 196), "12.5"); },
         QUARNE_HEADERCORRUPT},
        {"minimum not a boolean", [&](auto& b) { SetText(b, desc(4, 94), "maybe"); },
         QUARNE_HEADERCORRUPT},
        {"maximum not a float", [&](auto& b) { SetText(b, desc(3, 145), "1e"); },
         QUARNE_HEADERCORRUPT},
        {"scale on a float", [&](auto& b) { b[desc(3, 87)] = 2; }, QUARNE_HEADERCORRUPT},
        {"offset", [&](auto& b) { StoreU16LE(&b[desc(3, 90)], 32); }, QUARNE_HEADERCORRUPT},
        {"auto-increment offset", [&](auto& b) { StoreU16LE(&b[desc(1, 90)], 9); },
         QUARNE_HEADERCORRUPT},
        {"field number", [&](auto& b) { StoreI16LE(&b[desc(4, 0)], 5); }, QUARNE_HEADERCORRUPT},
        {"record size", [](auto& b) { StoreU16LE(&b[21], SmallRecordSize + 1); },
         QUARNE_HEADERCORRUPT},
        {"BLOB field count", [](auto& b) { StoreU16LE(&b[25], 1); }, QUARNE_HEADERCORRUPT},
        {"length not whole records", [](auto& b) { b.push_back(0); }, QUARNE_HEADERCORRUPT},
        {"next record number", [](auto& b) { StoreI32LE(&b[13], 3); }, QUARNE_HEADERCORRUPT},
        {"free head past the end", [](auto& b) { StoreI32LE(&b[9], 4); }, QUARNE_HEADERCORRUPT},
        {"negative free head", [](auto& b) { StoreI32LE(&b[9], -1); }, QUARNE_HEADERCORRUPT},
        {"1,025 fields", [](auto& b) { StoreU16LE(&b[23], 1025); }, QUARNE_HEADERCORRUPT},
        {"record size below the fixed part", [](auto& b) { StoreU16LE(&b[21], 0); },
         QUARNE_HEADERCORRUPT},
        {"cut inside the header", [](auto& b) { b.resize(100); }, QUARNE_HEADERCORRUPT},
        {"cut inside the descriptors", [](auto& b) { b.resize(127 + 2 * 768); },
         QUARNE_HEADERCORRUPT},
        {"cut inside the records", [](auto& b) { b.resize(b.size() - 10); }, QUARNE_HEADERCORRUPT},
        // Past the counted records room made ahead (zeros) is no fault; a record is.
        {"room of zeros past the records",
         [](auto& b) { b.resize(b.size() + 5 * SmallRecordSize, 0); }, 0},
        {"a record past the counted ones, then room",
         [](auto& b) {
             // The record is copied out first because inserting a vector's own range into itself
             // is not allowed, and growth may invalidate the iterators. The header still counts
             // three records, so this fourth one is uncounted.
             const std::vector<uint8_t> last(b.end() - SmallRecordSize, b.end());
             b.insert(b.end(), last.begin(), last.end());
             b.resize(b.size() + 3 * SmallRecordSize, 0);
         },
         QUARNE_HEADERCORRUPT},
        {"room not whole records", [](auto& b) { b.resize(b.size() + SmallRecordSize + 1, 0); },
         QUARNE_HEADERCORRUPT},
    };
    for (const TDamage& damage : damages) {
        SCOPED_TRACE(damage.Name);
        std::vector<uint8_t> bytes = valid;
        damage.Apply(bytes);
        WriteWholeFile(FileName, bytes);
        auto file = NewFile();
        // Open and Verify share one lambda because some damage may stop the open itself; either
        // call may give the expected code.
        EXPECT_EQ(RaisedCode([&] {
                      file->Open();
                      file->Verify();
                  }),
                  damage.Code);
        // CheckVersion must give the same error when called by itself on the file that was just
        // refused.
        if (damage.Code == QUARNE_OLDVERSION) {
            EXPECT_EQ(RaisedCode([&] { file->CheckVersion(); }), QUARNE_OLDVERSION);
        }
    }

    // The control case: the undamaged bytes must pass, otherwise the failures above could come
    // from the base file rather than the damage.
    WriteWholeFile(FileName, valid);
    auto file = NewFile();
    EXPECT_EQ(RaisedCode([&] {
                  file->Open();
                  file->Verify();
              }),
              0);
    file->Close();
    EXPECT_FALSE(file->Opened);

    auto missing = NewFile();
    missing->FileName = Dir.File("NONE.DAT");
    EXPECT_EQ(RaisedCode([&] { missing->Open(); }), QUARNE_OSENOENT);
    EXPECT_FALSE(missing->Opened);
}

// EmptyFile must reset the record counter, free list and auto-increment as well as the file
// length, so records are added and one is freed first to give it something to undo.
TEST_F(DataFileTest, EmptyTableVerifiesAndEmptyingCutsAfterTheDescriptors) {
    MakeSmallTable(0);
    EXPECT_EQ(ReadWholeFile(FileName).size(), static_cast<size_t>(SmallDataOffset));
    auto file = Reopen();
    EXPECT_NO_THROW(file->Verify());
    Append(*file, 5);
    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 2, 1, false, false, record));
    file->FreeRecord(record);
    file->ReleaseRecord(record);
    Flush(*file);
    file->EmptyFile();
    file->ClearCache();
    // Only the header and four descriptors remain: 3,199 bytes, the same as a table that never had
    // records.
    EXPECT_EQ(ReadWholeFile(FileName).size(), static_cast<size_t>(SmallDataOffset));
    EXPECT_EQ(file->GetNextRecordNo(), 1);
    EXPECT_EQ(file->GetFreeHead(), 0);
    EXPECT_EQ(file->GetLastAutoInc(), 0);
    EXPECT_TRUE(file->IsHeaderDirty());
    // EmptyFile leaves the reset counters in memory with the header marked dirty. Writing it
    // brings the header on disk into line with the shortened file before verification.
    file->WriteHeader(false);
    EXPECT_NO_THROW(file->Verify());
}

// Random bytes written over the header and descriptors of a valid file: every open ends in
// an engine error or a usable file, never a crash.
TEST_F(DataFileTest, DamagedHeadersNeverCrash) {
    MakeSmallTable(6);
    const std::vector<uint8_t> valid = ReadWholeFile(FileName);
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 random(20240611);
    // These count outcomes, not rounds: a round can fail verification and then fail again on a
    // record, or verify and still raise an error later, so their sum need not be 300.
    int clean = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes = valid;
        const int hits = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < hits; ++i) {
            // Mostly the header, whose every byte matters; the rest anywhere before records.
            const size_t at = random() % 2 == 0 ? random() % 127 : random() % SmallDataOffset;
            // The new byte may equal the old one, so a round can leave the file unchanged.
            bytes[at] = static_cast<uint8_t>(random());
        }
        // Every tenth round also cuts the file, to anything from 0 bytes to one less than its full
        // length.
        if (round % 10 == 0) bytes.resize(random() % bytes.size());
        WriteWholeFile(FileName, bytes);
        auto file = NewFile();
        try {
            file->Open();
            // The inner try keeps a verification failure from ending the round, so the record
            // calls below also run on files known to be damaged. The outer one takes errors from
            // Open and from those calls.
            try {
                file->Verify();
                ++clean;
            } catch (const EEngineError&) {
                ++failed;
            }
            // Even an unverified file must only ever give engine errors.
            const int32_t last = std::min(file->GetPhysicalRecordCount(), 12);
            for (int32_t r = 1; r <= last; ++r) {
                TRecord* record = nullptr;
                if (file->GetRecord(nullptr, r, r % 2 == 0 ? 1 : -1, false, true, record))
                    file->ReleaseRecord(record);
            }
            // Allocation and writing follow the free head and next record number, which may also
            // be damaged.
            TRecord* record = nullptr;
            if (file->AllocateRecord(nullptr, record)) file->ReleaseRecord(record);
            file->WriteDirtyRecords();
        } catch (const EEngineError&) {
            ++failed;
        }
    }
    // Both outcomes must occur, or the test would show nothing: damage that always failed, or
    // never did, would leave half of the paths unused.
    EXPECT_GT(failed, 0);
    EXPECT_GT(clean, 0);
}

TEST_F(DataFileTest, EncryptedTableIsScrambledOnDiskAndReadsBackTheSame) {
    // The plain twin gets the same fields, description, password and records, so differences in
    // the compared ranges come from encryption.
    auto plain = Create(SmallTable(), false, "Scores", "secret");
    Append(*plain, 3);
    Flush(*plain);
    plain->Close();
    const std::vector<uint8_t> plainBytes = ReadWholeFile(FileName);

    // The encrypted table needs its own name; the plain file has already been read into memory.
    FileName = Dir.File("E.DAT");
    auto encrypted = Create(SmallTable(), true, "Scores", "secret");
    EXPECT_EQ(encrypted->GetPassword(), "secret");
    Append(*encrypted, 3);
    Flush(*encrypted);
    encrypted->Close();
    const std::vector<uint8_t> bytes = ReadWholeFile(FileName);
    // Encryption changes bytes in place and adds none, so every offset stays valid for both files.
    ASSERT_EQ(bytes.size(), plainBytes.size());

    EXPECT_EQ(bytes[86], 1);
    EXPECT_EQ(bytes[35], 6);  // length bytes stay plain
    EXPECT_EQ(bytes[87], 6);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(&bytes[36]), 6), "Scores");
    EXPECT_NE(std::string(reinterpret_cast<const char*>(&bytes[88]), 6), "secret");
    // True as soon as one byte in the range differs; it does not claim that every byte was
    // changed.
    const auto differs = [&](int64_t from, int64_t to) {
        return !std::equal(bytes.begin() + from, bytes.begin() + to, plainBytes.begin() + from);
    };
    EXPECT_TRUE(differs(127, SmallDataOffset));
    // Records are compared one at a time, so a single record stored plain would be noticed.
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(differs(SmallDataOffset + r * SmallRecordSize,
                            SmallDataOffset + (r + 1) * SmallRecordSize));

    auto again = Reopen();
    EXPECT_NO_THROW(again->Verify());
    EXPECT_TRUE(again->IsEncrypted());
    EXPECT_EQ(again->GetDescription(), "Scores");
    EXPECT_EQ(again->GetPassword(), "secret");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(*again->GetFieldDescriptor(i), SmallTable()[i - 1]);
    EXPECT_EQ(NameOf(*again, 2), "R2");
    // Nothing is flushed after this call, so the three checks below concern the values in memory
    // only.
    again->SetTableInfo("other", "New text", 3, 1, 9);
    EXPECT_EQ(again->GetPassword(), "other");
    EXPECT_EQ(again->GetDescription(), "New text");
    EXPECT_EQ(again->GetLastAutoInc(), 9);
}

// The descriptor block is scrambled as one buffer, which the cipher leaves alone at a
// multiple of 65,536 bytes: 256 fields are stored plain, 255 and 257 are not.
TEST_F(DataFileTest, DescriptorBlockOfAMultipleOf65536BytesIsStoredPlain) {
    // 256 * 768 is 196,608, exactly 3 * 65,536. One field fewer gives 195,840 bytes and one more
    // gives 197,376, neither of them a multiple.
    for (int n : {255, 256, 257}) {
        SCOPED_TRACE(n);
        std::vector<TFieldDescriptor> fields;
        for (int i = 1; i <= n; ++i)
            fields.push_back(SizedField(std::string("F") + std::to_string(i), 4));
        fields = LaidOut(fields);
        // Index 0 holds the plain file and index 1 the encrypted one, matching the loop variable.
        std::vector<uint8_t> stored[2];
        for (int encrypted = 0; encrypted < 2; ++encrypted) {
            FileName = Dir.File(std::string("D") + std::to_string(n) + std::string("_") +
                                std::to_string(encrypted) + ".DAT");
            auto file = Create(fields, encrypted == 1);
            Flush(*file);
            file->Close();
            stored[encrypted] = ReadWholeFile(FileName);
            auto again = Reopen();
            EXPECT_NO_THROW(again->Verify());
            // Reading the last descriptor back shows that writer and reader agree on when the
            // block is left plain, through to its end.
            EXPECT_EQ(*again->GetFieldDescriptor(n), fields[n - 1]);
        }
        // The header is skipped because its encryption flag differs in any case. With no records,
        // the rest of each file is the descriptor block.
        const bool same = std::equal(stored[0].begin() + 127, stored[0].end(),
                                     stored[1].begin() + 127, stored[1].end());
        EXPECT_EQ(same, n == 256);
    }
}

// Each limit is tried at its largest allowed value, then one step beyond, except the field count,
// which is tried only beyond. One file object serves throughout, so it must be closed after each
// successful creation.
TEST_F(DataFileTest, CreationLimits) {
    // Bytes fields of physical size 255 take 256 bytes each.
    const auto bytesFields = [](int count, int lastPhysical) {
        std::vector<TFieldDescriptor> fields;
        for (int i = 0; i < count; ++i) {
            TFieldDescriptor d =
                SizedField(std::string("B") + std::to_string(i), FieldType::Bytes, 250);
            // Only the last field's size varies, which lets the caller set the record size to the
            // byte.
            d.PhysicalSize = i + 1 == count ? static_cast<uint8_t>(lastPhysical) : 255;
            fields.push_back(d);
        }
        return fields;
    };
    // 9 + 255 * 256 + 246 = 65,535.
    auto largest = bytesFields(256, 245);
    auto file = NewFile();
    EXPECT_EQ(
        RaisedCode([&] { file->CreateTable(0, 0, largest.data(), 256, 0, "", "", false, 0, 0); }),
        0);
    EXPECT_EQ(file->GetRecordSize(), 65535);
    file->Close();
    // One more byte makes the record 65,536 bytes, which no longer fits the header's 16-bit record
    // size.
    auto tooLarge = bytesFields(256, 246);
    EXPECT_EQ(
        RaisedCode([&] { file->CreateTable(0, 0, tooLarge.data(), 256, 0, "", "", false, 0, 0); }),
        QUARNE_RECTOOBIG);
    EXPECT_FALSE(file->Opened);

    std::vector<TFieldDescriptor> blobs;
    for (int i = 0; i < 129; ++i)
        blobs.push_back(SizedField(std::string("M") + std::to_string(i), 3));
    blobs = LaidOut(blobs);
    // The array holds 129 BLOB fields but only 128 are passed; the second call passes one more
    // from the same array.
    EXPECT_EQ(
        RaisedCode([&] { file->CreateTable(0, 0, blobs.data(), 128, 0, "", "", false, 0, 0); }), 0);
    EXPECT_EQ(file->GetBlobFieldCount(), 128);
    file->Close();
    EXPECT_EQ(
        RaisedCode([&] { file->CreateTable(0, 0, blobs.data(), 129, 0, "", "", false, 0, 0); }),
        QUARNE_BLOBLIMIT);

    // A record of 1,025 Boolean fields takes only 9 + 1,025 * 3 = 3,084 bytes, so the record size
    // limit is not what stops it. The fields are identical copies, yet the error expected is the
    // one for their number.
    std::vector<TFieldDescriptor> many(1025, SizedField("X", FieldType::Boolean));
    EXPECT_EQ(
        RaisedCode([&] { file->CreateTable(0, 0, many.data(), 1025, 0, "", "", false, 0, 0); }),
        QUARNE_FLDLIMIT);
}

TEST_F(DataFileTest, AppendStopsAtRecord200000000) {
    // S = 12, so record 200,000,000 ends well below 4,000,000,000 bytes.
    const auto fields = LaidOut({SizedField("FLAG", FieldType::Boolean)});
    auto file = Create(fields);
    // 9 fixed bytes, one flag byte and 2 bytes for the Boolean.
    ASSERT_EQ(file->GetRecordSize(), 12);
    // Moving the counter reaches the limit without adding the records before it.
    file->SetNextRecordNo(MaxRecordCount);
    TRecord* record = nullptr;
    ASSERT_TRUE(file->AllocateRecord(nullptr, record));
    EXPECT_EQ(record->GetRecordNumber(), MaxRecordCount);
    file->ReleaseRecord(record);
    file->ClearCache();  // never written: no 2.4 GB file
    EXPECT_EQ(file->GetNextRecordNo(), MaxRecordCount + 1);
    EXPECT_EQ(RaisedCode([&] { file->AllocateRecord(nullptr, record); }), QUARNE_TABLEFULL);
    // The refused allocation must leave no trace: the counter stays put and no record remains in
    // the cache.
    EXPECT_EQ(file->GetNextRecordNo(), MaxRecordCount + 1);
    EXPECT_EQ(file->GetCachedCount(), 0);
}

TEST_F(DataFileTest, AppendStopsAtByte4000000000) {
    std::vector<TFieldDescriptor> fields;
    for (int i = 0; i < 256; ++i) {
        TFieldDescriptor d =
            SizedField(std::string("B") + std::to_string(i), FieldType::Bytes, 250);
        // The largest possible record, 65,535 bytes, so the byte limit is reached long before the
        // record count limit.
        d.PhysicalSize = i == 255 ? 245 : 255;
        fields.push_back(d);
    }
    auto file = NewFile();
    file->CreateTable(0, 0, fields.data(), 256, 0, "", "", false, 0, 0);
    const int64_t size = file->GetRecordSize();
    // The descriptors end at 127 + 256 * 768 = 196,735. The rest of the 4,000,000,000 bytes holds
    // 61,033 whole records with 5,610 bytes left over, too few for another.
    const auto last = static_cast<int32_t>((MaxDataFileSize - file->GetDataOffset()) / size);
    // Without this the refusal below could come from the record count limit, which gives the same
    // error code.
    ASSERT_LT(last, MaxRecordCount);
    file->SetNextRecordNo(last);
    TRecord* record = nullptr;
    ASSERT_TRUE(file->AllocateRecord(nullptr, record));
    EXPECT_LE(file->GetRecordOffset(last) + size, MaxDataFileSize);
    file->ReleaseRecord(record);
    file->ClearCache();
    EXPECT_GT(file->GetRecordOffset(last + 1) + size, MaxDataFileSize);
    EXPECT_EQ(RaisedCode([&] { file->AllocateRecord(nullptr, record); }), QUARNE_TABLEFULL);
    EXPECT_EQ(file->GetNextRecordNo(), last + 1);
}

TEST_F(DataFileTest, CountersStopAtTheLargestValueWithNothingChanged) {
    MakeSmallTable(1);
    auto file = Reopen();
    EXPECT_EQ(file->NextAutoInc(), 2);
    EXPECT_EQ(file->NextBlobId(), 1);
    file->SetLastAutoInc(INT32_MAX);
    file->SetLastBlobId(INT32_MAX);
    // Writing the header clears the dirty mark, so the check after the failed calls can show that
    // they changed nothing.
    file->WriteHeader(false);

    TRecord* record = nullptr;
    ASSERT_TRUE(file->GetRecord(nullptr, 1, 1, false, false, record));
    const std::vector<uint8_t> before(record->GetImage(), record->GetImage() + SmallRecordSize);
    // Clear(true) needs a new auto-increment number and none is left. The image must survive, so
    // that failure has to come before any of it is cleared.
    EXPECT_EQ(RaisedCode([&] { record->Clear(true); }), QUARNE_TABLEFULL);
    EXPECT_TRUE(record->SameImage(before.data()));
    file->ReleaseRecord(record);
    EXPECT_EQ(RaisedCode([&] { file->NextAutoInc(); }), QUARNE_TABLEFULL);
    EXPECT_EQ(RaisedCode([&] { file->NextBlobId(); }), QUARNE_TABLEFULL);
    EXPECT_EQ(file->GetLastAutoInc(), INT32_MAX);
    EXPECT_EQ(file->GetLastBlobId(), INT32_MAX);
    EXPECT_FALSE(file->IsHeaderDirty());

    // The largest value can itself be handed out; only the step beyond it is refused.
    file->SetLastAutoInc(INT32_MAX - 1);
    EXPECT_EQ(file->NextAutoInc(), INT32_MAX);
}

// A file object can be filled from bytes handed to it instead of a file on disk. It has the same
// 127-byte header and 768-byte descriptors, and stays unopened throughout.
TEST_F(DataFileTest, RemoteHeaderSeamTakesTheItemBytes) {
    MakeSmallTable(2);
    const std::vector<uint8_t> bytes = ReadWholeFile(FileName);
    TDataFile remote(Table);
    remote.ReadRemoteHeader(bytes.data());
    for (int i = 1; i <= 4; ++i)
        remote.ReadRemoteDescriptor(i, bytes.data() + DescriptorAt(i));
    EXPECT_EQ(remote.GetFieldCount(), 4);
    EXPECT_EQ(remote.GetFieldDescriptor(2)->Name.Str(), "NAME");
    // The separate counters replace those from the header: 10 records, although the bytes came
    // from a table with two.
    remote.ReadRemoteCounters(10, 12, 693595.5);
    EXPECT_EQ(remote.GetPhysicalRecordCount(), 10);
    EXPECT_EQ(remote.GetLastAutoInc(), 12);
    // The time given is shifted like the stored one: 693,595.5 - 693,594 = 1.5.
    EXPECT_DOUBLE_EQ(remote.GetHeader().ChangeTime, 1.5);
    EXPECT_FALSE(remote.Opened);
}

}  // namespace
}  // namespace quarne::test
