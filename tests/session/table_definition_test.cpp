// Table definitions as the cursor checks them: every refusal in the order the checks run,
// and what the checks accept and normalise.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/session/session_test_support.h"

namespace quarne {
namespace {

using test::Field;
using test::RaisedBy;
using test::TTestDefinition;

// Runs a cursor's table definition check against small in-memory definitions and looks at what
// comes back. A test starts from a fresh, valid definition with three fields (ID, NAME and NOTES),
// changes a few values and hands it to Validate, which returns the raised error or code 0. The
// refusal test compares the code and the table, database, field and index named in the error. The
// other two tests use the same path to pin the outer limits that still pass, and the sizes,
// offsets and cleaned names the check writes back into the definition. Field numbers count from 1
// while the Fields vector counts from 0, so Fields[1] is field number 2.
struct TDefinition : TTestDefinition {
    TDefinition() : TTestDefinition(test::TestDefinition(true)) {}
    // Kept here because it goes to the check as a separate argument; false means that slot 0 must
    // describe a proper primary index.
    bool NoPrimaryIndex = false;
    int32_t StartingAutoInc = 0;
};

class TableDefinition : public test::SessionTest {
protected:
    // Takes the definition by reference because the check works on the arrays themselves: after a
    // pass, the caller reads the normalised values from the same object. A new cursor for each
    // call keeps one case from affecting the next, and the table name set on it is the one
    // expected in the error context.
    test::TRaised Validate(TDefinition& d) {
        TDataCursor cursor(Directory);
        cursor.SetTableName("Scores");
        return RaisedBy([&] {
            cursor.ValidateTableDefinition(
                d.Info.LanguageId, d.Info.SortId, false, d.NoPrimaryIndex, d.Indexes.data(),
                d.SecondaryCount, d.Fields.data(), static_cast<int>(d.Fields.size()),
                d.StartingAutoInc, d.Info.BlobBlockSize, d.Info.Password, d.Info.Encrypted);
        });
    }
};

// Numbers continue from the fields already there, so on the three-field base the first added field
// is number 4, named S4. Cases that list key fields 4, 5 and 6 rely on this.
void AddStrings(TDefinition& d, int count, uint8_t size) {
    for (int i = 0; i < count; ++i) {
        const auto number = static_cast<int16_t>(d.Fields.size() + 1);
        d.Fields.push_back(Field(number, "S" + std::to_string(number), FieldType::String, size));
    }
}

// Break changes a valid definition; the remaining members say what the error must carry. An empty
// context string is compared too, so it demands that no field or index is named.
struct TCase {
    const char* Name;
    std::function<void(TDefinition&)> Break;
    uint16_t Code;
    // Holds a field number as text where a key description itself is wrong, as with "3" after a
    // gap or "9" for a field that does not exist.
    std::string FieldContext;
    std::string IndexContext;
};

// One case per check, in the order the checks run. Most cases also break a later check, so
// that the first violation is seen to win.
TEST_F(TableDefinition, EachCheckRefusesInItsTurn) {
    const TCase cases[] = {
        {"empty password",
         [](TDefinition& d) {
             d.Info.Encrypted = true;
             // Blanks only count as empty. Encrypted has to be set as well, since the password is
             // not checked for a plain table.
             d.Info.Password = "   ";
             d.Info.BlobBlockSize = 63;
         },
         QUARNE_INVALIDPASSWORD, "", ""},
        {"password of 16 characters",
         [](TDefinition& d) {
             d.Info.Encrypted = true;
             d.Info.Password = "0123456789abcdef";
             d.Info.LanguageId = 0x7FFF;
         },
         QUARNE_INVALIDPASSWORD, "", ""},
        {"language not installed",
         [](TDefinition& d) {
             d.Info.LanguageId = 0x7FFF;
             d.StartingAutoInc = -2;
         },
         QUARNE_CANNOTLOADLDDRV, "", ""},
        {"1025 fields",
         [](TDefinition& d) {
             // Tops the definition up to exactly 1025 fields whatever the base holds: with three
             // fields present, 1022 are added.
             AddStrings(d, 1025 - static_cast<int>(d.Fields.size()), 1);
             d.SecondaryCount = 31;
         },
         QUARNE_FLDLIMIT, "", ""},
        {"starting auto-increment below -1",
         [](TDefinition& d) {
             d.StartingAutoInc = -2;
             d.SecondaryCount = 31;
         },
         QUARNE_FLDLIMIT, "", ""},
        {"31 secondary indexes",
         [](TDefinition& d) {
             // Only the count is raised and no slots are filled, so the refusal has to come from
             // the number itself.
             d.SecondaryCount = 31;
             d.Info.BlobBlockSize = 63;
         },
         QUARNE_INDEXLIMIT, "", ""},
        {"BLOB block size 63",
         [](TDefinition& d) {
             d.Info.BlobBlockSize = 63;
             d.Fields[1].Name.Assign("");
         },
         QUARNE_BLOBLIMIT, "", ""},
        {"empty field name", [](TDefinition& d) { d.Fields[1].Name.Assign("  "); },
         QUARNE_INVALIDFIELDNAME, "", ""},
        {"field name starting with a digit",
         [](TDefinition& d) {
             d.Fields[1].Name.Assign("1ST");
             d.Fields[1].FieldType = 0;
         },
         QUARNE_INVALIDFIELDNAME, "1ST", ""},
        {"field name longer than 30 characters",
         [](TDefinition& d) {
             d.Fields[1].Name.Assign(std::string(30, 'N'));
             // Set after Assign, so that the length claims 31 characters while the text has 30.
             // The name reported is still the 30 characters.
             d.Fields[1].Name.Length = 31;
         },
         QUARNE_INVALIDFIELDNAME, std::string(30, 'N'), ""},
        {"field name length set far past the descriptor",
         [](TDefinition& d) {
             d.Fields[1].Name.Length = 200;  // the characters after it are the description's
             // Gives the neighbouring description some text that would show up in the error if the
             // name were read past its end; the expected context is just NAME.
             d.Fields[1].Description.Assign("NOTES");
         },
         QUARNE_INVALIDFIELDNAME, "NAME", ""},
        {"field name differing only in case",
         [](TDefinition& d) {
             // Blanks around the name are dropped before the comparison, and the error carries the
             // trimmed spelling "name".
             d.Fields[2].Name.Assign(" name ");
             d.Fields[2].Size = 251;
         },
         QUARNE_INVALIDFIELDNAME, "name", ""},
        {"field number used twice",
         [](TDefinition& d) {
             // NAME already has number 2, so the later field, NOTES, is the one reported.
             d.Fields[2].FieldNumber = 2;
             d.Fields[2].DefaultValue.Assign("x");
         },
         QUARNE_INVALIDFLDTYPE, "NOTES", ""},
        {"field type 0", [](TDefinition& d) { d.Fields[1].FieldType = 0; }, QUARNE_INVALIDFLDTYPE,
         "NAME", ""},
        {"unknown field type", [](TDefinition& d) { d.Fields[1].FieldType = 16; },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"string of 251 characters",
         [](TDefinition& d) {
             d.Fields[1].Size = 251;
             d.Fields[1].MinValue.Assign("");
         },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"default that is no integer",
         [](TDefinition& d) {
             d.Fields.push_back(Field(4, "LEVEL", FieldType::Integer));
             // The text cannot be read as a value of the field's own type. A new integer field is
             // added for this, as a string field would have no reason to reject it.
             d.Fields[3].DefaultValue.Assign("high");
             d.Fields[3].Computed = 1;
         },
         QUARNE_INVALIDVCHKSTRUCT, "LEVEL", ""},
        {"computed field in a table",
         [](TDefinition& d) {
             d.Fields[1].Computed = 1;
             d.Indexes[1].Name = "9th";
         },
         QUARNE_INVALIDFLDTYPE, "NAME", ""},
        {"record larger than 65535 bytes",
         [](TDefinition& d) {
             // Each string takes 252 bytes: 250 characters, one more for the string and a flag
             // byte. The first three fields end at 40, so S262 ends at 40 + 259 * 252 = 65308 and
             // S263 would end at 65560, past 65535. That makes S263 the field named, although
             // seven more follow it.
             AddStrings(d, 270, 250);
             d.Indexes[1].Name = "9th";
         },
         QUARNE_RECTOOBIG, "S263", ""},
        {"index name starting with a digit",
         [](TDefinition& d) {
             d.Indexes[1].Name = "9th";
             d.Indexes[1].FieldNumbers[1] = 9;
         },
         QUARNE_INVALIDINDEXNAME, "", "9th"},
        {"index name longer than 30 characters",
         [](TDefinition& d) { d.Indexes[1].Name = std::string(31, 'I'); }, QUARNE_INVALIDINDEXNAME,
         "", std::string(31, 'I')},
        {"index name used twice",
         [](TDefinition& d) {
             d.Indexes[2] = d.Indexes[1];
             // Differs from ByName only in case and a leading blank, which is still a duplicate.
             d.Indexes[2].Name = " BYNAME";
             // Slot 2 has to be counted, or the copy would not be looked at.
             d.SecondaryCount = 2;
         },
         QUARNE_INDEXEXISTS, "", "BYNAME"},
        {"gap in the key fields",
         [](TDefinition& d) {
             // A 0 ends the field list, so a number after it is a gap. The error names that
             // number, 3, and calls slot 0 "Primary" whatever its own name is.
             d.Indexes[0].FieldNumbers = {1, 0, 3};
             d.Indexes[1].FieldNumbers[0] = 3;
         },
         QUARNE_INVALIDIDXDESC, "3", "Primary"},
        {"key field that is no field",
         [](TDefinition& d) {
             d.Indexes[1].FieldNumbers[1] = 9;
             d.Indexes[FullTextIndexSlot].FieldNumbers[0] = 1;
         },
         QUARNE_INVALIDIDXDESC, "9", "ByName"},
        {"BLOB field in a key", [](TDefinition& d) { d.Indexes[1].FieldNumbers[1] = 3; },
         QUARNE_SEARCHCOLREQD, "NOTES", "ByName"},
        {"unique key of 756 bytes",
         [](TDefinition& d) {
             // Three key parts of 250 + 1 + 1 bytes make 756. The index is unique, so nothing is
             // added to that.
             AddStrings(d, 3, 250);
             d.Indexes[1].FieldNumbers = {4, 5, 6};
             d.Indexes[1].Unique = 1;
         },
         QUARNE_INVALIDKEY, "", "ByName"},
        {"non-unique key of 520 bytes",
         [](TDefinition& d) {
             AddStrings(d, 2, 250);
             d.Fields.push_back(Field(6, "B", FieldType::Bytes, 15));
             // The parts come to 252 + 252 + 16 = 520 bytes, but a non-unique key takes 4 bytes
             // more. The same fields pass in AcceptsTheLimits once the index is unique, so those 4
             // bytes decide the case.
             d.Indexes[1].FieldNumbers = {4, 5, 6};
         },
         QUARNE_INVALIDKEY, "", "ByName"},
        {"secondary index without fields", [](TDefinition& d) { d.Indexes[1].FieldNumbers = {}; },
         QUARNE_INVALIDKEY, "", "ByName"},
        {"gap in the full-text fields",
         [](TDefinition& d) {
             d.Indexes[FullTextIndexSlot].FieldNumbers = {2, 0, 3};
         },
         QUARNE_INVALIDIDXDESC, "3", "Sys Text"},
        {"integer in the full-text index",
         [](TDefinition& d) {
             // NAME comes first and is acceptable, so the error has to name ID, the second entry.
             d.Indexes[FullTextIndexSlot].FieldNumbers = {2, 1};
         },
         QUARNE_SEARCHCOLREQD, "ID", "Sys Text"},
    };
    for (const TCase& c : cases) {
        // Built anew for each case, because Break and the check both change it.
        TDefinition d;
        c.Break(d);
        const test::TRaised raised = Validate(d);
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_EQ(raised.Table(), "Scores") << c.Name;
        EXPECT_EQ(raised.Database(), Path) << c.Name;
        EXPECT_EQ(raised.Field(), c.FieldContext) << c.Name;
        EXPECT_EQ(raised.Index(), c.IndexContext) << c.Name;
    }
}

TEST_F(TableDefinition, AcceptsTheLimits) {
    // Several entries sit right beside a refused case above: 1024 fields against 1025, 30
    // secondary indexes against 31, -1 against -2 and a block size of 64 against 63.
    const std::function<void(TDefinition&)> accepted[] = {
        [](TDefinition& d) { AddStrings(d, 1024 - static_cast<int>(d.Fields.size()), 1); },
        [](TDefinition& d) {
            // Slot 1 is already in use, so filling 2 to 30 gives exactly 30 secondary indexes.
            for (int slot = 2; slot <= 30; ++slot) {
                d.Indexes[static_cast<size_t>(slot)] = d.Indexes[1];
                // The copies carry slot 1's name and would be refused as duplicates without a name
                // of their own.
                d.Indexes[static_cast<size_t>(slot)].Name = "I" + std::to_string(slot);
            }
            d.SecondaryCount = 30;
        },
        [](TDefinition& d) {
            AddStrings(d, 1, 250);
            d.Indexes[1].FieldNumbers = {4};
            d.Indexes[1].Unique = 1;
        },
        [](TDefinition& d) {  // 251 + 1, 251 + 1 and 15 + 1: 520 bytes, unique
            AddStrings(d, 2, 250);
            d.Fields.push_back(Field(6, "B", FieldType::Bytes, 15));
            d.Indexes[1].FieldNumbers = {4, 5, 6};
            d.Indexes[1].Unique = 1;
        },
        [](TDefinition& d) {  // checked only for an encrypted table
            d.Info.Password = "0123456789abcdef";
        },
        [](TDefinition& d) {  // a table without primary index may stop at an unknown field
            d.NoPrimaryIndex = true;
            // Field 9 does not exist; the same number in a secondary index is refused.
            d.Indexes[0].FieldNumbers = {9, 2};
        },
        [](TDefinition& d) { d.StartingAutoInc = -1; },
        [](TDefinition& d) { d.Info.LanguageId = 0x0409; },  // English (United States)
        [](TDefinition& d) { d.Info.BlobBlockSize = 64; },
    };
    int n = 0;
    for (const auto& change : accepted) {
        TDefinition d;
        change(d);
        // The lambdas have no names, so the position in the list identifies a failing entry.
        // EXPECT lets the remaining entries run.
        EXPECT_EQ(Validate(d).Code, 0) << "case " << n;
        ++n;
    }
}

TEST_F(TableDefinition, NormalisesWhatItAccepts) {
    TDefinition d;
    d.Fields[1].Name.Assign("  NAME ");
    d.Fields[1].Scale = 3;
    // An integer has a fixed size, so the 99 is expected to be replaced by 0, with 4 bytes of
    // storage.
    d.Fields.push_back(Field(4, "SCORE", FieldType::Integer, 99));
    d.Fields.push_back(Field(5, "PRICE", FieldType::Bcd, 0));
    // A scale has meaning for this type and must survive, unlike the 3 set on the string field
    // above.
    d.Fields[4].Scale = 2;
    // The primary index takes no settings from the caller here: its name is cleared, it is made
    // unique and its root page is reset to 0.
    d.Indexes[0].Name = "Whatever";
    d.Indexes[0].Unique = 0;
    d.Indexes[0].RootPage = 7;
    d.Indexes[1].Name = " ByName ";
    d.Indexes[1].FieldNumbers = {2, 5};
    d.Indexes[FullTextIndexSlot].FieldNumbers = {2, 3};
    // The expectations below read values that the check writes, so they mean nothing if it refused
    // the definition.
    ASSERT_EQ(Validate(d).Code, 0);

    EXPECT_EQ(d.Fields[1].Name.Str(), "NAME");
    EXPECT_EQ(d.Fields[1].Scale, 0);
    EXPECT_EQ(d.Fields[1].PhysicalSize, 21);
    EXPECT_EQ(d.Fields[3].Size, 0);
    EXPECT_EQ(d.Fields[3].PhysicalSize, 4);
    EXPECT_EQ(d.Fields[4].Scale, 2);
    // ID is the record's own auto-increment value; the others follow from 9 with their flag
    // bytes; the memo takes 8 bytes.
    EXPECT_EQ(d.Fields[0].Offset, 5);
    EXPECT_EQ(d.Fields[1].Offset, 9);
    // NAME starts at 9 and takes 21 bytes plus a flag byte, 9 + 22 = 31. In the same way 31 + 8 +
    // 1 = 40 for SCORE and 40 + 4 + 1 = 45 for PRICE.
    EXPECT_EQ(d.Fields[2].Offset, 31);
    EXPECT_EQ(d.Fields[3].Offset, 40);
    EXPECT_EQ(d.Fields[4].Offset, 45);

    EXPECT_EQ(d.Indexes[0].Name, "");
    EXPECT_EQ(d.Indexes[0].Unique, 1);
    // Four bytes for ID and one flag byte; being unique, the key gets no extra 4 bytes.
    EXPECT_EQ(d.Indexes[0].KeySize, 5);
    EXPECT_EQ(d.Indexes[0].FieldCount, 1);
    EXPECT_EQ(d.Indexes[0].RootPage, 0);
    EXPECT_EQ(d.Indexes[1].Name, "ByName");
    // NAME gives 21 + 1, PRICE 8 + 1, and the last 4 are there because the index is not unique.
    EXPECT_EQ(d.Indexes[1].KeySize, 22 + 9 + 4);  // a BCD key is 8 bytes
    EXPECT_EQ(d.Indexes[1].FieldCount, 2);
    EXPECT_EQ(d.Indexes[FullTextIndexSlot].KeySize, 68);
    EXPECT_EQ(d.Indexes[FullTextIndexSlot].FieldCount, 2);
}

}  // namespace
}  // namespace quarne
