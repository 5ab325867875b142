// The index file: its header bytes, the descriptor rules and checks, temporary indexes in
// their own file, free pages, the page cache's contract, encryption, limits, change
// detection and the lock bytes between two programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/cipher.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "tests/storage/index_test_support.h"
#include "tests/support/child_process.h"

namespace quarne {
namespace {

using test::Definition;
using test::FieldDescriptor;
using test::RaisedCode;
using test::TKey;
using test::TTestIndexCursor;

// Gives -1 when stat fails, so a missing file differs from an empty one, which gives 0.
int64_t FileSize(const std::string& name) {
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return -1;
    return st.st_size;
}

// Builds a key whose number sits big-endian in bytes 1 to 4 and, from size 9 up, again in the last
// four bytes. Big-endian storage makes byte order follow numeric order. At size 9 the copies fill
// bytes 1 to 4 and 5 to 8; at size 26 they fill 1 to 4 and 22 to 25, with zeros between. The size
// must be at least 5, because the first store writes four bytes from index 1.
TKey SmallKey(uint32_t v, uint16_t size = 9) {
    TKey key(size, 0);
    key[0] = 1;
    StoreU32BE(&key[1], v);
    if (size >= 9) StoreU32BE(&key[size - 4], v);
    return key;
}

// Fixture with one table of five fields, whose numbers 1 to 5 are what the index definitions in
// the tests refer to. Fields 3 and 4 are BLOBs for the cases that refuse or accept them, and field
// 5 is 251 bytes long so that a few repeats exceed the key limit.
class IndexFile : public test::TIndexFileTest {
protected:
    void SetUp() override {
        test::TIndexFileTest::SetUp();
        Table.FieldDescriptors = {
            FieldDescriptor(1, "Id", FieldType::Integer, 4),
            FieldDescriptor(2, "Name", FieldType::String, 21),
            FieldDescriptor(3, "Notes", FieldType::Blob, 8, FieldSubType::Memo),
            FieldDescriptor(4, "Picture", FieldType::Blob, 8, FieldSubType::Graphic),
            FieldDescriptor(5, "Long", FieldType::String, 251),
        };
    }

    // A table with a primary index on Id and a non-unique secondary index on Name.
    void CreateTable() {
        // The primary index takes slot 0 and ByName slot 1, so tests that pass slot 1 work on keys
        // of 26 bytes. Nothing here writes the header; a test that needs the definitions on disk
        // calls WriteHeader or Flush itself.
        File->CreateFile();
        File->AddPrimaryIndex(Definition("", 5, {1}, 1));
        File->AddSecondaryIndex(Definition("ByName", 26, {2}));
    }

    // Written and opened again, shared.
    void Reopen() {
        // The header goes out before the close so that the open finds the descriptors in the file.
        File->WriteHeader(false);
        File->Close();
        File->Open();
    }

    void InsertKeys(uint8_t slot, uint32_t count) {
        // The key length comes from the descriptor, so the keys fit whichever slot is given: 26
        // bytes for ByName, 9 for the temporary index that some tests add as slot 2.
        const uint16_t keySize = File->GetIndexDescriptor(slot).KeySize;
        TTestIndexCursor cursor(*File, slot);
        // Numbers start at 1, so count is also the largest key present and count + 1 is certain to
        // be absent.
        for (uint32_t v = 1; v <= count; ++v)
            cursor.InsertKey(SmallKey(v, keySize), v);
    }
};

// Checks a new file's header byte by byte, then how the change counter at offset 0 and the flag at
// offset 3979 react to a normal and to a forced write.
TEST_F(IndexFile, NewFileHeaderBytes) {
    File->CreateFile();
    EXPECT_TRUE(File->IsHeaderDirty());
    EXPECT_TRUE(File->WriteHeader(false));
    EXPECT_FALSE(File->WriteHeader(false));  // clean: nothing to write
    const std::vector<uint8_t> h = ReadFileBytes(File->FileName, 0, 8192);
    // 8192 bytes were asked for, so getting 4096 shows that the file ends right after its header.
    ASSERT_EQ(h.size(), 4096u);
    EXPECT_EQ(LoadI32LE(&h[0]), 1);  // raised by the write
    EXPECT_EQ(h[8], 5);
    EXPECT_EQ(LoadI32LE(&h[9]), 1);
    EXPECT_EQ(h[13], 0);
    // Descriptors are 120 bytes each and start at offset 14. Slot 31 is therefore at 14 + 3720 =
    // 3734 and slot 32 at 14 + 3840 = 3854, which ends at 3974, where the trailing fields begin.
    const size_t deleted = 14 + 120 * 31, text = 14 + 120 * 32;
    // Names are stored with a length byte in front: 0x0b is 11, the length of "Sys Deleted", which
    // makes 12 bytes to compare.
    EXPECT_EQ(std::string(h.begin() + deleted, h.begin() + deleted + 12), "\x0bSys Deleted");
    EXPECT_EQ(LoadU16LE(&h[deleted + 31]), 5);
    EXPECT_EQ(h[deleted + 36], 0);
    EXPECT_EQ(std::string(h.begin() + text, h.begin() + text + 9), "\x08Sys Text");
    EXPECT_EQ(LoadU16LE(&h[text + 31]), 68);
    EXPECT_EQ(h[text + 36], 3);
    EXPECT_EQ(LoadI32LE(&h[3974]), 0);
    EXPECT_EQ(h[3978], 0);
    EXPECT_EQ(h[3979], 1);  // written because of a change
    // Everything else is zero.
    for (size_t i = 0; i < h.size(); ++i) {
        // Of each system descriptor just the first 37 bytes, up to the compression byte at offset
        // 36, count as known. The rest, with the field numbers, root page and free head, must
        // therefore be zero in a new file.
        const bool known = i < 14 || (i >= deleted && i < deleted + 37) ||
                           (i >= text && i < text + 37) || i >= 3974;
        if (!known) {
            // An assertion, not an expectation, so that one shifted field stops at its first wrong
            // byte instead of reporting thousands.
            ASSERT_EQ(h[i], 0) << "byte " << i;
        }
    }
    EXPECT_EQ(File->GetPageCount(), 0);
    // Touching marks the header dirty without altering a value, which is enough for the next
    // unforced write to go ahead and raise the counter from 1 to 2.
    File->TouchHeader();
    File->WriteHeader(false);
    EXPECT_EQ(LoadI32LE(&ReadFileBytes(File->FileName, 0, 4)[0]), 2);
    File->WriteHeader(true);  // forced, unchanged
    const std::vector<uint8_t> forced = ReadFileBytes(File->FileName, 0, 4096);
    EXPECT_EQ(LoadI32LE(&forced[0]), 3);
    // The forced write raises the counter as well, to 3, but leaves the flag at 0 because nothing
    // had changed; the first write of this test left it at 1.
    EXPECT_EQ(forced[3979], 0);
}

// Gives the descriptor's fields recognisable values and checks where Store puts them, then loads
// the bytes back. Values such as 0x1234 and 0x01020304 have unequal bytes, so a swapped byte order
// shows up.
TEST_F(IndexFile, DescriptorFieldsAtTheirOffsets) {
    TIndexDescriptor d;
    d.Name = "ByName";
    d.KeySize = 0x1234;
    d.Descending = 1;
    d.CaseInsensitive = 1;
    d.Unique = 1;
    d.KeyCompression = 2;
    d.FieldCount = 2;
    // Setting the second flag and not the first tells the array's start from its next element:
    // byte 38 stays 0 and byte 39 becomes 1. The 16 flags fill bytes 38 to 53, and the 16 two-byte
    // field numbers fill 54 to 85, just before the root page at 86.
    d.FieldDescending[1] = 1;
    d.FieldNumbers = {7, 0x0102};
    d.RootPage = 0x01020304;
    d.FreeHead = 5;
    d.RestructureMark = 1;
    d.DataChainPage = 6;
    d.NoSubtreeCount = 1;
    d.Temporary = 1;
    // Left uninitialised on purpose of the checks below: the zeros expected at 7, 95 and 102 to
    // 119 have to be written by Store itself.
    uint8_t b[120];
    d.Store(b);
    EXPECT_EQ(b[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 1), 6), "ByName");
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(LoadU16LE(b + 31), 0x1234);
    EXPECT_EQ(b[33], 1);
    EXPECT_EQ(b[34], 1);
    EXPECT_EQ(b[35], 1);
    EXPECT_EQ(b[36], 2);
    EXPECT_EQ(b[37], 2);
    EXPECT_EQ(b[38], 0);
    EXPECT_EQ(b[39], 1);
    EXPECT_EQ(LoadU16LE(b + 54), 7);
    EXPECT_EQ(LoadU16LE(b + 56), 0x0102);
    EXPECT_EQ(LoadI32LE(b + 86), 0x01020304);
    EXPECT_EQ(LoadI32LE(b + 90), 5);
    EXPECT_EQ(b[94], 1);
    EXPECT_EQ(b[95], 0);
    EXPECT_EQ(LoadI32LE(b + 96), 6);
    EXPECT_EQ(b[100], 1);
    EXPECT_EQ(b[101], 1);
    for (int i = 102; i < 120; ++i)
        EXPECT_EQ(b[i], 0);
    // Comparing whole descriptors also covers Load, which has to read the same offsets that Store
    // wrote.
    TIndexDescriptor back;
    back.Load(b);
    EXPECT_EQ(back, d);
}

// Tries one refused definition per round on a newly created table and checks the code, the table,
// field and index named in the error, and that the index count stays as it was.
TEST_F(IndexFile, DefinitionErrors) {
    struct TCase {
        const char* Name;
        std::function<void(TIndexFile&)> Call;
        uint16_t Code;
        const char* Field;
        const char* Index;
    };
    // The expected index name is the text as the caller gave it, trailing blank included: "byname
    // " clashes with ByName, yet the error carries "byname ". A primary index, which has an empty
    // name, is reported as "Primary".
    const TCase cases[] = {
        {"second primary", [](TIndexFile& f) { f.AddPrimaryIndex(Definition("", 5, {1}, 1)); },
         QUARNE_PRIMARYKEYREDEFINE, "", "Primary"},
        {"17 primary fields",
         [](TIndexFile& f) {
             // Without this the existing primary index would be refused first with the
             // redefinition error, and the field limit would not be reached.
             f.SetNoPrimaryIndex(true);
             f.AddPrimaryIndex(Definition("", 5, std::vector<uint16_t>(17, 1), 1));
         },
         QUARNE_INDEXLIMIT, "", "Primary"},
        {"17 secondary fields",
         [](TIndexFile& f) {
             // A descriptor has room for 16 field numbers, so 17 is the smallest count that must
             // be refused. Repeating field 1 keeps the fields themselves valid.
             f.AddSecondaryIndex(Definition("Wide", 5, std::vector<uint16_t>(17, 1)));
         },
         QUARNE_INDEXLIMIT, "", "Wide"},
        {"no name", [](TIndexFile& f) { f.AddSecondaryIndex(Definition("", 9, {1})); },
         QUARNE_INDEXNAMEREQUIRED, "", ""},
        {"digit first", [](TIndexFile& f) { f.AddSecondaryIndex(Definition("1st", 9, {1})); },
         QUARNE_INVALIDINDEXNAME, "", "1st"},
        {"blank first", [](TIndexFile& f) { f.AddSecondaryIndex(Definition(" Id", 9, {1})); },
         QUARNE_INVALIDINDEXNAME, "", " Id"},
        {"same name", [](TIndexFile& f) { f.AddSecondaryIndex(Definition("byname ", 9, {1})); },
         QUARNE_INDEXEXISTS, "", "byname "},
        {"BLOB in the primary",
         [](TIndexFile& f) {
             // Clears the primary index for the same reason as in the case with 17 fields. Field 1
             // is acceptable, so the error has to name the second field, Notes.
             f.SetNoPrimaryIndex(true);
             f.AddPrimaryIndex(Definition("", 13, {1, 3}, 1));
         },
         QUARNE_SEARCHCOLREQD, "Notes", "Primary"},
        {"BLOB in a secondary",
         [](TIndexFile& f) { f.AddSecondaryIndex(Definition("ByPicture", 13, {4})); },
         QUARNE_SEARCHCOLREQD, "Picture", "ByPicture"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CreateTable();
        // Stays 0 when the call raises nothing, which then fails the comparison with the expected
        // code.
        uint16_t code = 0;
        try {
            // Caught here rather than through RaisedCode, because that helper returns the code
            // alone and the context strings are needed too.
            c.Call(*File);
        } catch (const EEngineError& e) {
            code = e.ErrorCode;
            EXPECT_EQ(e.Context[ecTable], "ORDERS");
            EXPECT_EQ(e.Context[ecField], c.Field);
            EXPECT_EQ(e.Context[ecIndex], c.Index);
        }
        EXPECT_EQ(code, c.Code);
        // The one index counted is ByName; the primary index in slot 0 is not part of this count.
        EXPECT_EQ(File->GetIndexCount(), 1);  // nothing added
        File->Close();
    }
}

// Fills the 30 secondary slots, then removes one from the middle to show how the remaining
// descriptors close up and what happens to the freed slot.
TEST_F(IndexFile, ThirtySecondaryIndexesAndRemovingOne) {
    File->CreateFile();
    for (int i = 1; i <= 30; ++i) {
        File->AddSecondaryIndex(Definition("I" + std::to_string(i), 9, {1}));
    }
    EXPECT_EQ(RaisedCode([&] { File->AddSecondaryIndex(Definition("I31", 9, {1})); }),
              QUARNE_INDEXLIMIT);
    // The limit also holds when the count is set directly, not just when an index is added.
    EXPECT_EQ(RaisedCode([&] { File->SetIndexCount(31); }), QUARNE_INDEXLIMIT);
    // Next page 10 means pages 1 to 9 exist, so the free head 7 set below names an existing page.
    File->SetNextPageNumber(0, 10);
    File->SetFreeHead(3, 7);
    File->DeleteIndexDescriptor(3, true);
    EXPECT_EQ(File->GetIndexCount(), 29);
    std::vector<std::string> names;
    // Reads 30 slots although the count is now 29, to see what the removal left in the slot past
    // the last index.
    for (uint8_t s = 1; s <= 30; ++s)
        names.push_back(File->GetIndexDescriptor(s).Name);
    // Slot 3 is taken out, the later ones move down by one and the removed descriptor goes to the
    // end: I1, I2, then I4 to I30 in slots 3 to 29, then I3 in slot 30.
    std::vector<std::string> expected = {"I1", "I2"};
    for (int i = 4; i <= 30; ++i)
        expected.push_back("I" + std::to_string(i));
    expected.push_back("I3");
    EXPECT_EQ(names, expected);
    // The next index added takes over the removed one's slot and free pages.
    File->AddSecondaryIndex(Definition("New", 9, {1}));
    // The name is new but the free head is still the 7 given to I3, so the pages freed under the
    // old index stay reachable through the new one.
    EXPECT_EQ(File->GetIndexDescriptor(30).Name, "New");
    EXPECT_EQ(File->GetIndexDescriptor(30).FreeHead, 7);
    // Removing without remove only marks the header.
    File->WriteHeader(false);
    // The header has just been written and is clean, so the dirty state checked next can come from
    // this call alone. The count stays 30 because no descriptor was removed.
    File->DeleteIndexDescriptor(5, false);
    EXPECT_TRUE(File->IsHeaderDirty());
    EXPECT_EQ(File->GetIndexCount(), 30);
}

TEST_F(IndexFile, IndexNames) {
    CreateTable();
    EXPECT_TRUE(File->IndexNameExists("BYNAME"));
    EXPECT_FALSE(File->IndexNameExists(" ByName"));  // case only, no trimming
    EXPECT_TRUE(File->IndexNameExists(""));          // the primary index's empty name
    // A leading blank breaks the rule for the first character, so this ends in an invalid name
    // although the rest matches ByName. Trailing blanks are ignored in the comparison, so the next
    // one ends in a duplicate.
    EXPECT_EQ(RaisedCode([&] { File->AddSecondaryIndex(Definition(" BYNAME", 9, {1})); }),
              QUARNE_INVALIDINDEXNAME);
    EXPECT_EQ(RaisedCode([&] { File->AddSecondaryIndex(Definition("BYNAME  ", 9, {1})); }),
              QUARNE_INDEXEXISTS);
}

TEST_F(IndexFile, TableWithoutPrimaryIndex) {
    File->CreateFile();
    // A primary definition without fields is not stored: it sets the flag for a missing primary
    // index and leaves slot 0 at its default values.
    File->AddPrimaryIndex(Definition("", 0, {}));
    EXPECT_TRUE(File->HasNoPrimaryIndex());
    EXPECT_EQ(File->GetIndexDescriptor(0), TIndexDescriptor{});
    File->AddSecondaryIndex(Definition("ById", 9, {1}));
    File->WriteHeader(false);
    File->Close();
    File->Open();
    EXPECT_TRUE(File->HasNoPrimaryIndex());
    // With the flag set, and read back from the file, Verify accepts an empty slot 0 that has
    // neither fields nor the unique mark.
    EXPECT_EQ(RaisedCode([&] { File->Verify(); }), 0);
    // Setting the flag clears slot 0 but its free pages.
    File->SetNoPrimaryIndex(false);
    // Puts a real primary definition back first, so that the flag set below has something to
    // clear: the key size goes from 5 to 0.
    File->SetIndexDescriptor(0, Definition("", 5, {1}, 1));
    File->SetFreeHead(0, 0);
    File->SetNoPrimaryIndex(true);
    EXPECT_EQ(File->GetIndexDescriptor(0).KeySize, 0);
}

// Setting slot 32 takes the field numbers from the given descriptor but keeps the fixed key size
// of 68, whatever size is passed in.
TEST_F(IndexFile, SlotThirtyTwoKeepsItsKeySize) {
    File->CreateFile();
    TIndexDescriptor text = Definition("Sys Text", 12, {2}, 0, 3);
    File->SetIndexDescriptor(32, text);
    EXPECT_EQ(File->GetIndexDescriptor(32).KeySize, 68);
    EXPECT_EQ(File->GetIndexDescriptor(32).FieldNumbers[0], 2);
}

// Alters a sound table in one respect per round and checks Verify's answer. Cases expecting 0 mark
// where the check stops being strict.
TEST_F(IndexFile, VerifyFindsBadDefinitions) {
    struct TCase {
        const char* Name;
        std::function<void(TIndexFile&)> Damage;
        uint16_t Code;
    };
    // Builds a damage step that reads a slot's descriptor, alters the copy and stores it back.
    // SetIndexDescriptor takes such values without raising, which leaves it to Verify to find
    // them. Slot and change are captured by value because the returned function runs after edit
    // has returned.
    auto edit = [](uint8_t slot, std::function<void(TIndexDescriptor&)> change) {
        return [slot, change](TIndexFile& f) {
            TIndexDescriptor d = f.GetIndexDescriptor(slot);
            change(d);
            f.SetIndexDescriptor(slot, d);
        };
    };
    const TCase cases[] = {
        {"sound", [](TIndexFile&) {}, 0},
        {"bad first character", edit(1, [](TIndexDescriptor& d) { d.Name = "9x"; }),
         QUARNE_HEADERCORRUPT},
        {"blanks before the name", edit(1, [](TIndexDescriptor& d) { d.Name = " name"; }), 0},
        {"first character upper-cased", edit(1, [](TIndexDescriptor& d) { d.Name = "\xffx"; }), 0},
        {"two equal names",
         [](TIndexFile& f) {
             // AddSecondaryIndex would refuse a duplicate, so the index is added under a valid
             // name and renamed in place. " BYNAME " must equal ByName, which shows that Verify
             // compares without case and without the blanks around a name.
             f.AddSecondaryIndex(Definition("Other", 26, {2}));
             TIndexDescriptor d = f.GetIndexDescriptor(2);
             d.Name = " BYNAME ";
             f.SetIndexDescriptor(2, d);
         },
         QUARNE_HEADERCORRUPT},
        {"named primary", edit(0, [](TIndexDescriptor& d) { d.Name = "P"; }), QUARNE_HEADERCORRUPT},
        {"primary not unique", edit(0, [](TIndexDescriptor& d) { d.Unique = 0; }),
         QUARNE_HEADERCORRUPT},
        {"gap in the fields",
         edit(1,
              [](TIndexDescriptor& d) {
                  // A zero ends the list of fields, so the 1 after it leaves a gap.
                  d.FieldNumbers = {2, 0, 1};
              }),
         QUARNE_HEADERCORRUPT},
        {"missing field", edit(1, [](TIndexDescriptor& d) { d.FieldNumbers = {9}; }),
         QUARNE_HEADERCORRUPT},
        {"BLOB field", edit(1, [](TIndexDescriptor& d) { d.FieldNumbers = {3}; }),
         QUARNE_HEADERCORRUPT},
        {"key over 522 bytes",
         edit(1,
              [](TIndexDescriptor& d) {
                  // Three times 251 bytes is 753, well over the limit of 522.
                  d.FieldNumbers = {5, 5, 5};
              }),
         QUARNE_HEADERCORRUPT},
        {"long key that fits",
         edit(1,
              [](TIndexDescriptor& d) {
                  // 251 + 4 bytes of field data stays far below 522, so length alone does not make
                  // a key wrong.
                  d.FieldNumbers = {5, 1};
              }),
         0},
        {"unique without fields",
         edit(1,
              [](TIndexDescriptor& d) {
                  d.FieldNumbers = {};
                  d.Unique = 1;
              }),
         QUARNE_HEADERCORRUPT},
        {"root beyond the pages", [](TIndexFile& f) { f.SetRootPage(1, 1); }, QUARNE_HEADERCORRUPT},
        {"free head beyond the pages",
         [](TIndexFile& f) {
             // Next page 4 means pages 1 to 3 exist, so 4 is the first number out of range. The
             // root case above works the same way: a new table has no pages, so even 1 is beyond
             // them.
             f.SetNextPageNumber(0, 4);
             f.SetFreeHead(0, 4);
         },
         QUARNE_HEADERCORRUPT},
        {"full-text field not a string",
         edit(32, [](TIndexDescriptor& d) { d.FieldNumbers = {1}; }), QUARNE_HEADERCORRUPT},
        {"full-text memo",
         edit(32,
              [](TIndexDescriptor& d) {
                  // Full text accepts a memo BLOB beside a string field, while the ordinary index
                  // above is refused for the same field 3.
                  d.FieldNumbers = {2, 3};
              }),
         0},
        {"full-text picture", edit(32, [](TIndexDescriptor& d) { d.FieldNumbers = {4}; }),
         QUARNE_HEADERCORRUPT},
        {"identity index is not checked",
         edit(31, [](TIndexDescriptor& d) { d.FieldNumbers = {9}; }), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CreateTable();
        c.Damage(*File);
        EXPECT_EQ(RaisedCode([&] { File->Verify(); }), c.Code);
        File->Close();
    }
}

// Header images with one damage each: reading them gives 8961; another version only fails
// the version check.
TEST_F(IndexFile, OpeningADamagedHeader) {
    // Writes a sound header once, then opens damaged copies of it. Damage to the structure must
    // stop Open; a different version byte must let it pass and be reported by the later checks.
    CreateTable();
    File->WriteHeader(false);
    File->Close();
    const std::vector<uint8_t> sound = ReadFileBytes(File->FileName, 0, 4096);
    struct TCase {
        const char* Name;
        void (*Damage)(std::vector<uint8_t>&);
        uint16_t OpenCode;
    };
    // Offsets are 14 plus 120 for each slot plus the field's place in the descriptor. Slot 1
    // starts at 134, so its name length is at 134, its key size at 165 and its root page at 220.
    // The values sit just past their limits where there is one, such as 523 for a key size of at
    // most 522.
    const TCase cases[] = {
        {"31 secondary indexes", [](std::vector<uint8_t>& h) { h[13] = 31; }, QUARNE_HEADERCORRUPT},
        {"255 secondary indexes", [](std::vector<uint8_t>& h) { h[13] = 255; },
         QUARNE_HEADERCORRUPT},
        {"next page 0", [](std::vector<uint8_t>& h) { StoreI32LE(&h[9], 0); },
         QUARNE_HEADERCORRUPT},
        {"name of 31 characters", [](std::vector<uint8_t>& h) { h[14 + 120] = 31; },
         QUARNE_HEADERCORRUPT},
        {"key size 523", [](std::vector<uint8_t>& h) { StoreU16LE(&h[14 + 120 + 31], 523); },
         QUARNE_HEADERCORRUPT},
        {"compression 4", [](std::vector<uint8_t>& h) { h[14 + 120 + 36] = 4; },
         QUARNE_HEADERCORRUPT},
        {"17 fields", [](std::vector<uint8_t>& h) { h[14 + 37] = 17; }, QUARNE_HEADERCORRUPT},
        {"root beyond the pages", [](std::vector<uint8_t>& h) { StoreI32LE(&h[14 + 120 + 86], 1); },
         QUARNE_HEADERCORRUPT},
        {"negative free head", [](std::vector<uint8_t>& h) { StoreI32LE(&h[14 + 90], -3); },
         QUARNE_HEADERCORRUPT},
        {"identity key size",
         [](std::vector<uint8_t>& h) { StoreU16LE(&h[14 + 120 * 31 + 31], 6); },
         QUARNE_HEADERCORRUPT},
        {"full-text key size",
         [](std::vector<uint8_t>& h) { StoreU16LE(&h[14 + 120 * 32 + 31], 600); },
         QUARNE_HEADERCORRUPT},
        {"version 4", [](std::vector<uint8_t>& h) { h[8] = 4; }, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> image = sound;
        c.Damage(image);
        // Writes the whole header, so damage from the round before is gone and exactly one
        // remains.
        WriteFileBytes(File->FileName, 0, image);
        EXPECT_EQ(RaisedCode([&] { File->Open(); }), c.OpenCode);
        // A refused Open must leave the object closed, otherwise the next round could not open it
        // again.
        EXPECT_EQ(File->Opened, c.OpenCode == 0);
        if (c.OpenCode == 0) {
            EXPECT_EQ(RaisedCode([&] { File->CheckVersion(); }), QUARNE_OLDVERSION);
            // Verify reports the version too, ahead of judging any definition.
            EXPECT_EQ(RaisedCode([&] { File->Verify(); }), QUARNE_OLDVERSION);
            File->Close();
        }
    }
    // A header cut short.
    TFileHandler raw;
    // The file still holds the image of the last round, version 4, which Open accepts as a whole.
    // The error below can therefore come only from the cut: the write of zero bytes at position
    // 100 ends the file there.
    raw.FileName = File->FileName;
    raw.Open();
    raw.Seek(0, 100);
    raw.Write(nullptr, 0);
    raw.Close();
    EXPECT_EQ(RaisedCode([&] { File->Open(); }), QUARNE_HEADERCORRUPT);
}

// Follows a temporary index from its creation to its removal and checks that neither its pages nor
// its descriptor reach the table's own index file.
TEST_F(IndexFile, TemporaryIndexesLiveInTheirOwnFile) {
    CreateTable();
    File->WriteHeader(false);
    const int64_t mainSize = FileSize(File->FileName);
    TIndexDescriptor temporary = Definition("Tmp", 9, {1});
    // Has to be set before the index is added, since adding it is what creates the separate file.
    temporary.Temporary = 1;
    File->AddSecondaryIndex(temporary);
    const std::string tempName = File->GetTemporaryFileName();
    ASSERT_FALSE(tempName.empty());
    // rfind with start position 0 can match at the beginning alone, so this tests that the name
    // starts with the test's directory.
    EXPECT_EQ(tempName.rfind(Dir.Path() + "/", 0), 0u);
    EXPECT_EQ(tempName.substr(tempName.size() - 4), ".IDX");
    EXPECT_TRUE(EngineFileExists(tempName, false));
    EXPECT_EQ(File->GetIndexCount(), 2);
    // Leaves the header clean, so that the check after the inserts shows whether they made it
    // dirty.
    File->WriteHeader(false);

    InsertKeys(2, 600);
    // Asked for a temporary slot, the page number comes from the temporary file's own counter,
    // which is why the table's page count below stays 0.
    EXPECT_GT(File->NextPageNumber(2), 1);
    EXPECT_EQ(File->GetPageCount(), 0);   // the table's own counter did not move
    EXPECT_FALSE(File->IsHeaderDirty());  // nothing of it reaches the header
    Flush();
    EXPECT_EQ(FileSize(File->FileName), mainSize);
    EXPECT_GT(FileSize(tempName), 4096);
    TTestIndexCursor cursor(*File, 2);
    File->DiscardPages(true);
    EXPECT_TRUE(cursor.KeyInTree(SmallKey(77)));  // read back from the temporary file

    // A lasting index added after it: the file sees it in the temporary one's place.
    File->AddSecondaryIndex(Definition("Later", 9, {1}));
    File->WriteHeader(false);
    std::vector<uint8_t> h = ReadFileBytes(File->FileName, 0, 4096);
    // In memory the slots are ByName, Tmp, Later; in the file they are ByName, Later. Later is
    // therefore written at 14 + 240 = 254, where Tmp would be, and slot 3 at 14 + 360 = 374 is
    // blank.
    EXPECT_EQ(h[13], 2);
    EXPECT_EQ(std::string(h.begin() + 14 + 240, h.begin() + 14 + 246), "\x05Later");
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(h[14 + 360 + i], 0);
    uint8_t image[4096];
    // The image built in memory leaves the temporary index out in the same way as the written
    // header.
    File->GetHeaderImage(image);
    EXPECT_EQ(image[13], 2);

    File->DropTemporaryIndexes();
    EXPECT_FALSE(EngineFileExists(tempName, false));
    EXPECT_TRUE(File->GetTemporaryFileName().empty());
    // Once Tmp is gone the slots in memory match the file: Later moves from 3 to 2 and slot 3
    // returns to its default values.
    EXPECT_EQ(File->GetIndexCount(), 2);
    EXPECT_EQ(File->GetIndexDescriptor(2).Name, "Later");
    EXPECT_EQ(File->GetIndexDescriptor(3), TIndexDescriptor{});
}

TEST_F(IndexFile, CloseDropsTheTemporaryFile) {
    CreateTable();
    File->WriteHeader(false);
    TIndexDescriptor temporary = Definition("Tmp", 9, {1});
    temporary.Temporary = 1;
    File->AddSecondaryIndex(temporary);
    InsertKeys(2, 50);
    const std::string tempName = File->GetTemporaryFileName();
    // The header was written before Tmp was added, and no removal is requested here: closing alone
    // must delete the temporary file.
    File->Close();
    EXPECT_FALSE(EngineFileExists(tempName, false));
    File->Open();
    EXPECT_EQ(File->GetIndexCount(), 1);
}

// Freed pages form a chain per index, linked through their next-page field. The last page freed
// comes out first, and the file grows once the chain is empty.
TEST_F(IndexFile, FreedPagesComeBackFirst) {
    CreateTable();
    TTestIndexCursor cursor(*File, 1);
    TPage* a = File->NewPage(cursor);
    TPage* b = File->NewPage(cursor);
    EXPECT_EQ(a->GetPageNumber(), 1);
    EXPECT_EQ(b->GetPageNumber(), 2);
    EXPECT_EQ(File->GetPageCount(), 2);
    File->FreePage(cursor, a);
    EXPECT_EQ(a->GetNextPage(), 0);  // the chain was empty
    File->FreePage(cursor, b);
    EXPECT_EQ(b->GetNextPage(), 1);
    EXPECT_EQ(File->GetIndexDescriptor(1).FreeHead, 2);
    // Freeing a page does not end the caller's use of it, so both still have to be released.
    File->ReleasePage(a);
    File->ReleasePage(b);
    Flush();
    // Page 2 starts at byte 8192. Its entry count at offset 1 is 0 and its next page at offset 7
    // is 1, so the chain 2, 1 is in the file and survives the reopening below.
    const std::vector<uint8_t> page2 = ReadFileBytes(File->FileName, 2 * 4096, 4096);
    EXPECT_EQ(LoadU16LE(&page2[1]), 0);
    EXPECT_EQ(LoadI32LE(&page2[7]), 1);
    File->Close();
    File->Open();
    TPage* again = File->NewPage(cursor);
    EXPECT_EQ(again->GetPageNumber(), 2);
    // A reused page comes back empty and already dirty, like one that has to be written anew.
    EXPECT_EQ(again->GetCount(), 0);
    EXPECT_TRUE(again->IsDirty());
    File->ReleasePage(again);
    again = File->NewPage(cursor);
    EXPECT_EQ(again->GetPageNumber(), 1);
    File->ReleasePage(again);
    EXPECT_EQ(File->GetIndexDescriptor(1).FreeHead, 0);
    again = File->NewPage(cursor);
    EXPECT_EQ(again->GetPageNumber(), 3);  // only now does the file grow
    File->ReleasePage(again);
}

// Points the free chain at the root page, which holds five keys. Handing it out as a new page
// would wipe the tree, so NewPage has to refuse it.
TEST_F(IndexFile, AFreeChainIntoALivePageIsCaught) {
    CreateTable();
    InsertKeys(1, 5);
    // The page must be in the file as well, because the second attempt below runs after the cache
    // was discarded and has to read it. The first attempt finds it in the cache.
    Flush();
    File->SetFreeHead(1, File->GetIndexDescriptor(1).RootPage);
    TTestIndexCursor cursor(*File, 1);
    EXPECT_EQ(RaisedCode([&] { File->NewPage(cursor); }), QUARNE_INDEXCORRUPT);
    File->DiscardPages(false);
    EXPECT_EQ(RaisedCode([&] { File->NewPage(cursor); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(File->CountPagesInUse(), 0);
}

// A free page that the slot's descriptor cannot set up is refused and changes nothing: the
// page is not left held, and the chain still starts with it.
TEST_F(IndexFile, ARefusedNewPageKeepsTheFreeChainAndNoUse) {
    CreateTable();
    TTestIndexCursor cursor(*File, 1);
    TPage* page = File->NewPage(cursor);
    File->FreePage(cursor, page);
    File->ReleasePage(page);
    const TIndexDescriptor good = File->GetIndexDescriptor(1);
    TIndexDescriptor bad = good;
    // 523 bytes, one more than a key may have. The rest is a copy of the good descriptor, free
    // head included, so the chain is intact when NewPage meets the bad size.
    bad.KeySize = MaxIndexKeySize + 1;
    File->SetIndexDescriptor(1, bad);
    EXPECT_EQ(RaisedCode([&] { File->NewPage(cursor); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(File->CountPagesInUse(), 0);
    // The head moves on only after the page has been set up. Had it moved earlier, page 1 would be
    // lost to both the chain and the tree.
    EXPECT_EQ(File->GetIndexDescriptor(1).FreeHead, 1);
    File->SetIndexDescriptor(1, good);
    TPage* again = File->NewPage(cursor);
    EXPECT_EQ(again->GetPageNumber(), 1);
    File->ReleasePage(again);
}

TEST_F(IndexFile, AHeaderOnlyReadDoesNotServeAFullOne) {
    CreateTable();
    InsertKeys(1, 5);
    Flush();
    File->DiscardPages(false);
    TTestIndexCursor cursor(*File, 1);
    const int32_t root = File->GetIndexDescriptor(1).RootPage;
    TPage* page = nullptr;
    // With true only the page header is read and the count shows 0. If that result were kept as a
    // cached page, the full read after it would see an empty page instead of five keys.
    ASSERT_TRUE(File->GetPage(cursor, root, true, page));
    EXPECT_EQ(page->GetCount(), 0);
    File->ReleasePage(page);
    ASSERT_TRUE(File->GetPage(cursor, root, false, page));
    EXPECT_EQ(page->GetCount(), 5);
    File->ReleasePage(page);
}

// Shows when a page request takes the table's read lock, and how a change noticed at that moment
// makes the caller start over.
TEST_F(IndexFile, CacheMissTakesTheReadLockAndRestarts) {
    CreateTable();
    InsertKeys(1, 300);
    Flush();
    File->Close();
    File->Open();
    TTestIndexCursor cursor(*File, 1);
    const int32_t root = File->GetIndexDescriptor(1).RootPage;
    // Makes the test cursor report a change at its first read lock, so the first request fails
    // although the page itself is sound.
    cursor.ChangeOnReadLock = 1;
    // The pointer starts out non-null to prove that a failed request resets it, so a caller cannot
    // go on with an old page.
    TPage dummy(nullptr);
    TPage* page = &dummy;
    EXPECT_FALSE(File->GetPage(cursor, root, false, page));
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(cursor.ReadLocks, 1);
    ASSERT_TRUE(File->GetPage(cursor, root, false, page));  // the next try reads it
    EXPECT_EQ(cursor.ReadLocks, 2);
    ASSERT_TRUE(File->GetPage(cursor, root, false, page));  // a hit takes no lock
    EXPECT_EQ(cursor.ReadLocks, 2);
    // The two successful requests each added a use to the same cached page, hence the two releases
    // below.
    EXPECT_EQ(page->GetUses(), 2);
    File->ReleasePage(page);
    File->ReleasePage(page);
    bool retry = false;
    File->DiscardPages(false);
    cursor.ReadLocks = 0;
    cursor.ChangeOnReadLock = 1;
    // GetRootPage returns a page rather than a success flag, so it signals the needed restart
    // through retry.
    EXPECT_EQ(File->GetRootPage(cursor, retry), nullptr);
    EXPECT_TRUE(retry);
    // With strict change detection a miss reads the page without taking a read lock, so the count
    // stays 0 and no restart is asked for.
    Table.Settings.StrictChangeDetection = true;
    File->DiscardPages(false);
    cursor.ReadLocks = 0;
    TPage* rootPage = File->GetRootPage(cursor, retry);
    ASSERT_NE(rootPage, nullptr);
    EXPECT_FALSE(retry);
    EXPECT_EQ(cursor.ReadLocks, 0);
    File->ReleasePage(rootPage);
}

// The cache has a preferred size per slot, but pages that are held, or dirty under the transaction
// lock, must stay. The test overfills it in both ways and then checks that it shrinks again.
TEST_F(IndexFile, PagesInUseAreNeverEvicted) {
    CreateTable();
    InsertKeys(1, 8000);
    Flush();
    File->Close();
    File->Open();
    // The slot's room: two pages of the record cache's size and the path's allowance.
    const int32_t room = 2 + IndexPathPages;
    // The highest page fetched below is room + 5, so the tree must have more pages than that.
    ASSERT_GT(File->GetPageCount(), room + 5);
    TTestIndexCursor cursor(*File, 1);
    std::vector<TPage*> held;
    for (int32_t p = 1; p <= room + 2; ++p)
        held.push_back(cursor.Fetch(p));
    EXPECT_EQ(File->CachedPageCount(1), room + 2);  // grew past its room
    // A held page object reused for another number would show the wrong number here.
    for (int32_t p = 1; p <= room + 2; ++p)
        EXPECT_EQ(held[p - 1]->GetPageNumber(), p);

    // Under the transaction lock dirty pages stay: the cache grows, nothing is written.
    Table.TransactionLock = true;
    Table.Written = false;
    for (TPage* page : held) {
        page->MarkDirty();
        File->ReleasePage(page);
    }
    for (int32_t p = room + 3; p <= room + 4; ++p)
        File->ReleasePage(cursor.Fetch(p));
    EXPECT_EQ(File->CachedPageCount(1), room + 4);
    File->TrimCache();
    EXPECT_FALSE(Table.Written);
    // The two pages fetched last are clean and may go; the room + 2 dirty ones may not.
    EXPECT_GE(File->CachedPageCount(1), room + 2);

    Table.TransactionLock = false;
    File->TrimCache();
    EXPECT_TRUE(Table.Written);
    EXPECT_EQ(File->CachedPageCount(1), room);
    // Without the lock a miss writes the dirty pages back rather than growing.
    for (int32_t p = 1; p <= room; ++p) {
        TPage* page = cursor.Fetch(p);
        page->MarkDirty();
        File->ReleasePage(page);
    }
    // Reset after the loop, because its own misses may already have written pages back. What
    // counts is the write caused by the next fetch.
    Table.Written = false;
    File->ReleasePage(cursor.Fetch(room + 5));
    EXPECT_TRUE(Table.Written);
    EXPECT_EQ(File->CachedPageCount(1), room);
    EXPECT_EQ(File->CountPagesInUse(), 0);
}

TEST_F(IndexFile, SearchesKeepTheirPathWhileLeavesComeAndGo) {
    CreateTable();
    InsertKeys(1, 30000);
    Flush();
    File->Close();
    File->Open();
    TTestIndexCursor cursor(*File, 1);
    const uint16_t keySize = File->GetIndexDescriptor(1).KeySize;
    // Keys thousands apart: far more leaves than the cache holds, each search another one.
    const auto search = [&](int count, uint32_t start) {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(cursor.KeyInTree(SmallKey((start + 7919u * i) % 30000u + 1, keySize)));
    };
    // Warms the cache, so that the misses counted later do not include the first reads of the root
    // and interior pages.
    search(100, 0);
    const int32_t root = File->GetIndexDescriptor(1).RootPage;
    TPage* rootPage = cursor.Fetch(root);
    ASSERT_EQ(rootPage->GetPageType(), PageType::Root);
    TPage* childPage = cursor.Fetch(rootPage->GetEntryRef(1));
    EXPECT_EQ(childPage->GetPageType(), PageType::Interior);  // three levels
    File->ReleasePage(childPage);
    File->ReleasePage(rootPage);
    // Root and interior pages stay while the leaves come and go: a search misses at most
    // its leaf (with the leaves alone evicted, three pages a search).
    const int32_t locks = cursor.ReadLocks;
    search(300, 11);
    EXPECT_LE(cursor.ReadLocks - locks, 300);
    // The lower bound proves that leaves really were evicted. With a cache large enough for the
    // whole tree the upper bound would hold without showing anything.
    EXPECT_GE(cursor.ReadLocks - locks, 200);
    EXPECT_LE(File->CachedPageCount(1), 2 + IndexPathPages);
}

// With a cache of thousands of pages a walk along the leaves reuses the leaf it passed for
// the next one, while pages it did not pass stay; a passed leaf that is held or dirty stays
// where it is.
TEST_F(IndexFile, AWalkReusesTheLeafItPassedWhateverTheCacheHolds) {
    // 64 MiB, which is 16384 pages of 4096 bytes. It is set before the file is created and filled.
    Table.Settings.RecordBufferSize = 64 << 20;
    CreateTable();
    InsertKeys(1, 8000);
    Flush();
    File->Close();
    File->Open();
    TTestIndexCursor cursor(*File, 1);
    // Goes down from the root along the first entries to the leftmost leaf. Type and child are
    // copied before the release, since a released page may be reused for another number.
    const auto firstLeaf = [&] {
        int32_t number = File->GetIndexDescriptor(1).RootPage;
        for (;;) {
            TPage* page = cursor.Fetch(number);
            const bool leaf = page->IsLeaf();
            const int32_t child = leaf ? 0 : page->GetEntryRef(1);
            File->ReleasePage(page);
            if (leaf) return number;
            number = child;
        }
    };
    // Every leaf in key order, passing each as the walk does (or not); the leaves' count.
    const auto walk = [&](bool pass) {
        int32_t leaves = 0;
        for (int32_t number = firstLeaf(); number != 0; ++leaves) {
            TPage* page = cursor.Fetch(number);
            EXPECT_EQ(page->GetPageNumber(), number);
            const int32_t next = page->GetNextPage();
            File->ReleasePage(page);
            if (pass) File->PassLeaf(1, number);
            number = next;
        }
        return leaves;
    };
    const int32_t leaves = walk(true);
    ASSERT_GT(leaves, 20);
    const int32_t afterWalk = File->CachedPageCount(1);
    EXPECT_LE(afterWalk, 4);  // the descent's pages and the last leaf
    // The second walk finds the same number of leaves, so reusing page objects did not break the
    // chain.
    EXPECT_EQ(walk(false), leaves);
    EXPECT_GE(File->CachedPageCount(1), leaves);  // a large cache keeps what was not passed
    File->DiscardPages(false);

    const int32_t a = firstLeaf();
    TPage* held = cursor.Fetch(a);
    const int32_t b = held->GetNextPage();
    // The leaf is passed while still held, so fetching b has to use another page object. The
    // pointers are compared to see that.
    File->PassLeaf(1, a);
    TPage* next = cursor.Fetch(b);
    EXPECT_EQ(held->GetPageNumber(), a);  // held: not taken for b
    EXPECT_NE(next, held);
    File->ReleasePage(held);
    next->MarkDirty();
    const int32_t c = next->GetNextPage();
    File->ReleasePage(next);
    // Leaf b is released this time but dirty. Reusing it would lose the change, so c also has to
    // get an object of its own.
    File->PassLeaf(1, b);
    TPage* third = cursor.Fetch(c);
    EXPECT_NE(third, next);
    TPage* again = cursor.Fetch(b);  // dirty: still cached, not read again
    EXPECT_EQ(again, next);
    EXPECT_TRUE(again->IsDirty());
    File->ReleasePage(again);
    File->ReleasePage(third);
    EXPECT_EQ(File->CountPagesInUse(), 0);
}

// Checks that header and pages are stored encrypted, that a page can be decrypted by itself, and
// that the tree is searchable after reopening.
TEST_F(IndexFile, EncryptedPagesAndHeader) {
    Table.Encrypted = true;
    CreateTable();
    InsertKeys(1, 2000);
    Flush();
    const std::vector<uint8_t> header = ReadFileBytes(File->FileName, 0, 4096);
    // Offset 8 holds version 5 in a plain header, so any other value shows that it was not written
    // as it is.
    EXPECT_NE(header[8], 5);
    const int32_t root = File->GetIndexDescriptor(1).RootPage;
    // The LL suffix makes the offset 64 bits wide; a page number above 524287 times 4096 would not
    // fit in a 32-bit int.
    std::vector<uint8_t> page = ReadFileBytes(File->FileName, root * 4096LL, 4096);
    UnscrambleWithDataKey(page.data(), 4096);
    EXPECT_EQ(page[0], PageType::Root);
    File->Close();
    File->Open();
    TTestIndexCursor cursor(*File, 1);
    for (uint32_t v : {1u, 150u, 2000u}) {
        EXPECT_TRUE(cursor.KeyInTree(SmallKey(v, 26)));
    }
    EXPECT_FALSE(cursor.KeyInTree(SmallKey(2001, 26)));
}

TEST_F(IndexFile, PageNumberLimits) {
    CreateTable();
    TTestIndexCursor cursor(*File, 1);
    TPage* page = nullptr;
    // Page 0 is the header, and negative numbers do not exist. In a new table the next page is 1,
    // so 2 would skip a page.
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, 0, false, page); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, -4, false, page); }), QUARNE_INDEXCORRUPT);
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, 2, false, page); }), QUARNE_INDEXCORRUPT);
    // The last page that ends within 4,000,000,000 bytes, then the first beyond.
    File->SetNextPageNumber(1, 976561);
    // A request for exactly the next page number is allowed and raises the counter. Page 976561
    // ends at 976562 * 4096 = 3,999,997,952, within the limit; page 976562 would end at
    // 4,000,002,048.
    ASSERT_TRUE(File->GetPage(cursor, 976561, false, page));
    File->ReleasePage(page);
    EXPECT_EQ(File->NextPageNumber(1), 976562);
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, 976562, false, page); }), QUARNE_TABLEFULL);
    File->SetNextPageNumber(1, 2000000001);
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, 2000000001, false, page); }),
              QUARNE_TABLEFULL);
    File->DiscardPages(false);
    // A page the header counts but the file lacks.
    File->SetNextPageNumber(1, 9);
    EXPECT_EQ(RaisedCode([&] { File->GetPage(cursor, 5, false, page); }), QUARNE_INDEXCORRUPT);
    File->Exclusive = true;  // exclusively, a page not written yet reads as empty
    ASSERT_TRUE(File->GetPage(cursor, 5, false, page));
    EXPECT_EQ(page->GetCount(), 0);
    File->ReleasePage(page);
}

TEST_F(IndexFile, HeaderChangedByAnotherHandle) {
    CreateTable();
    Reopen();
    // A second index file object on the same name, with its own table context, stands for another
    // user of the table.
    test::TFakeTableContext otherTable;
    otherTable.FieldDescriptors = Table.FieldDescriptors;
    TIndexFile other(otherTable);
    other.FileName = File->FileName;
    other.Open();
    EXPECT_FALSE(File->HeaderChanged());
    other.SetRecordCount(42);
    other.WriteHeader(false);
    // The call does more than report: it compares the change counter and reloads the header. That
    // is why the record count is 42 right after it and a second call finds nothing new.
    EXPECT_TRUE(File->HeaderChanged());
    EXPECT_EQ(File->GetRecordCount(), 42);
    EXPECT_EQ(File->GetChangeCounter(), other.GetChangeCounter());
    EXPECT_FALSE(File->IsHeaderDirty());
    EXPECT_FALSE(File->HeaderChanged());
    File->IncRecordCount();
    File->DecRecordCount();
    File->DecRecordCount();
    // 42 plus one minus two.
    EXPECT_EQ(File->GetRecordCount(), 41);
    other.Close();
}

// The reload replaces the descriptors with those in the file, which do not include Tmp. Its
// descriptor has to be carried over with its root page, or the search at the end would not find
// the key.
TEST_F(IndexFile, TemporaryIndexSurvivesAReload) {
    CreateTable();
    Reopen();
    TIndexDescriptor temporary = Definition("Tmp", 9, {1});
    temporary.Temporary = 1;
    File->AddSecondaryIndex(temporary);
    InsertKeys(2, 100);
    test::TFakeTableContext otherTable;
    TIndexFile other(otherTable);
    other.FileName = File->FileName;
    other.Open();
    other.SetRecordCount(3);
    other.WriteHeader(false);
    other.Close();
    EXPECT_TRUE(File->HeaderChanged());
    EXPECT_EQ(File->GetIndexCount(), 2);
    EXPECT_EQ(File->GetIndexDescriptor(2).Name, "Tmp");
    TTestIndexCursor cursor(*File, 2);
    EXPECT_TRUE(cursor.KeyInTree(SmallKey(50)));
}

TEST_F(IndexFile, EmptyFileCutsAfterTheHeader) {
    CreateTable();
    InsertKeys(1, 300);
    File->SetRecordCount(300);
    Flush();
    EXPECT_GT(FileSize(File->FileName), 4096);
    // Drops the cached pages first, because they belong to the part of the file that is about to
    // be cut off.
    File->DiscardPages(false);
    File->EmptyFile();
    EXPECT_EQ(FileSize(File->FileName), 4096);
    EXPECT_EQ(File->GetPageCount(), 0);
    EXPECT_EQ(File->GetRecordCount(), 0);
    EXPECT_EQ(File->GetIndexDescriptor(1).RootPage, 0);
    EXPECT_EQ(File->GetIndexDescriptor(1).FreeHead, 0);
    // Emptying resets the root pages and free chains but keeps the definitions, so keys can be
    // inserted again at once.
    EXPECT_EQ(File->GetIndexDescriptor(1).Name, "ByName");
    EXPECT_TRUE(File->IsHeaderDirty());
    InsertKeys(1, 10);
    Flush();
    File->Close();
    File->Open();
    EXPECT_EQ(RaisedCode([&] { File->Verify(); }), 0);
}

// Lock bytes between programs: a child opens the same index file and takes or gives back
// the writers' range or a reader slot on command.
QUARNE_TEST_CHILD(index_locker) {
    CreateFileList();
    // The same retry values as in the parent's fixture, set before the file is opened.
    SetIndexFileLockRetryForTests(3, 0);
    test::TFakeTableContext table;
    // Lives outside the loop because "unshared" has to give back the slot that an earlier "shared"
    // obtained.
    int32_t slot = 0;
    {
        // The inner block ends the file object's life before FreeFileList takes down the registry.
        TIndexFile file(table);
        file.FileName = args.at(0);
        file.Open();
        std::string line;
        // Runs until the parent closes its end. Each command gets one reply, unknown ones
        // included, so the parent's Expect has something to read.
        while (test::ChildReceive(line)) {
            if (line == "exclusive") {
                test::ChildSend(file.LockExclusive() ? "1" : "0");
            } else if (line == "unexclusive") {
                file.UnlockExclusive();
                test::ChildSend("ok");
            } else if (line == "shared") {
                // Reader slots start at 1, so "0" can stand for a refused lock.
                test::ChildSend(file.LockSharedSlot(slot) ? std::to_string(slot) : "0");
            } else if (line == "unshared") {
                test::ChildSend(file.UnlockSharedSlot(slot) ? "1" : "0");
            } else {
                test::ChildSend("?");
            }
        }
    }
    FreeFileList();
    return 0;
}

class IndexFileLocks : public IndexFile {
protected:
    void SetUp() override {
        IndexFile::SetUp();
        // Both sides use these retry values, so the attempts that are meant to fail behave alike
        // in parent and child.
        SetIndexFileLockRetryForTests(3, 0);
        CreateTable();
        // The child opens the file by name, so a complete header must be on disk before it starts.
        File->WriteHeader(false);
        File->Close();
        File->Open();
    }
    void TearDown() override {
        // The retry setting is not part of the fixture's objects and would otherwise carry over
        // into later tests.
        ResetIndexFileLockRetry();
        IndexFile::TearDown();
    }
};

// Plays parent and child against each other: readers together, a writer against readers, a reader
// and a writer against a writer, and a reader once the writer has gone.
TEST_F(IndexFileLocks, ReadersShareAndExcludeTheWriter) {
    test::TChildProcess child("index_locker", {File->FileName});
    child.Send("shared");
    const int childSlot = std::stoi(child.Expect());
    EXPECT_GE(childSlot, 1);
    EXPECT_LE(childSlot, 65535);
    int32_t slot = 0;
    EXPECT_TRUE(File->LockSharedSlot(slot));  // readers do not exclude each other
    EXPECT_GE(slot, 1);
    EXPECT_FALSE(File->LockExclusive());  // ours overlaps in this program
    EXPECT_TRUE(File->UnlockSharedSlot(slot));
    // Our own reader slot is gone by now, so this refusal can come only from the other program.
    EXPECT_FALSE(File->LockExclusive());  // the child's reader slot
    child.Send("unshared");
    EXPECT_EQ(child.Expect(), "1");
    // Succeeds as soon as the last reader has left, which shows that the two refusals above left
    // nothing locked.
    EXPECT_TRUE(File->LockExclusive());
    child.Send("shared");
    EXPECT_EQ(child.Expect(), "0");
    child.Send("exclusive");
    EXPECT_EQ(child.Expect(), "0");
    File->UnlockExclusive();
    child.Send("exclusive");
    EXPECT_EQ(child.Expect(), "1");
    EXPECT_FALSE(File->LockSharedSlot(slot));
    child.Send("unexclusive");
    EXPECT_EQ(child.Expect(), "ok");
    EXPECT_TRUE(File->LockSharedSlot(slot));
    EXPECT_TRUE(File->UnlockSharedSlot(slot));
    // Ends the child's command loop, so it leaves normally with 0; waiting without this would not
    // return.
    child.CloseInput();
    EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace quarne
