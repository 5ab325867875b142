// The field descriptor's stored form and the literal check of field texts.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/field_descriptor.h"
#include "engine/storage/field_types.h"
#include "engine/storage/literal_checks.h"

namespace quarne {
namespace {

// Pins the stored layout byte by byte. A text is stored as a length byte followed by a room of
// fixed size: the name has its length at 2 and 30 characters from 3, so the description's length
// lands at 33.
TEST(FieldDescriptorTest, FieldsSitAtTheirOffsets) {
    TFieldDescriptor d;
    d.FieldNumber = 7;
    d.Name.Assign("PRICE");
    d.Description.Assign("Price in cents");
    d.FieldType = FieldType::Bcd;
    d.SubType = 0;
    d.Size = 0;
    d.Scale = 2;
    // Must come after the type, size and scale are set, because the physical size and scale are
    // derived from them. Bcd with scale 2 gives BcdSize and 2, the values expected at 88 and 89.
    d.SetPhysicalSizeAndScale();
    d.Offset = 300;
    d.Required = 1;
    d.CharCase = 2;
    d.MinValue.Assign("0");
    d.MaxValue.Assign("1000");
    d.DefaultValue.Assign("5");
    d.Computed = 1;
    d.Hidden = 1;
    d.Descending = 1;
    d.QualifiedName.Assign("ORDERS.PRICE");
    d.OriginFieldNumber = 3;
    d.Position = 7;
    d.OriginDatabase.Assign("/data/shop");

    // The 0xEE fill makes skipped bytes visible: a byte that Store left alone would not be the
    // zero expected in the padding and the tail.
    std::vector<uint8_t> b(FieldDescriptorSize, 0xEE);
    d.Store(b.data());
    EXPECT_EQ(LoadI16LE(&b[0]), 7);
    EXPECT_EQ(b[2], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[3]), 5), "PRICE");
    EXPECT_EQ(b[8], 0);  // the rest of the name's room is zero
    EXPECT_EQ(b[33], 14);
    EXPECT_EQ(b[84], FieldType::Bcd);
    EXPECT_EQ(b[87], 2);
    EXPECT_EQ(b[88], BcdSize);
    EXPECT_EQ(b[89], 2);
    EXPECT_EQ(LoadU16LE(&b[90]), 300);
    EXPECT_EQ(b[92], 1);
    EXPECT_EQ(b[93], 2);
    EXPECT_EQ(b[94], 1);
    EXPECT_EQ(b[145], 4);
    EXPECT_EQ(b[196], 1);
    EXPECT_EQ(b[197], '5');
    EXPECT_EQ(b[247], 1);
    EXPECT_EQ(LoadU32LE(&b[248]), 0u);
    EXPECT_EQ(b[252], 1);
    EXPECT_EQ(b[253], 1);
    EXPECT_EQ(b[254], 12);
    EXPECT_EQ(LoadU16LE(&b[355]), 3);
    EXPECT_EQ(LoadU16LE(&b[357]), 7);
    EXPECT_EQ(b[359], 10);
    // The last text has its length at 359 and its characters from 360 to 459, so the tail starts
    // at 460.
    for (int i = 460; i < FieldDescriptorSize; ++i)
        ASSERT_EQ(b[i], 0) << i;

    TFieldDescriptor back;
    // The checks above show where Store writes; loading the same bytes shows that Load reads from
    // the same places.
    back.Load(b.data());
    EXPECT_EQ(back, d);
}

// Random bytes reach states that the setters would not produce, such as length bytes above the
// room, and Load followed by Store must still reproduce them. The fixed seed gives the same bytes
// on each run, so a failing round can be repeated.
TEST(FieldDescriptorTest, StoredBytesRoundTripExceptTheLinkAndTail) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> bytes(FieldDescriptorSize);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        TFieldDescriptor d;
        d.Load(bytes.data());
        std::vector<uint8_t> stored(FieldDescriptorSize, 0xEE);
        d.Store(stored.data());
        for (int i = 0; i < FieldDescriptorSize; ++i) {
            // The link at 248 to 251 and the tail from 460 are written as zero whatever was
            // loaded. Other bytes must match the input, even characters beyond a text's length.
            const bool zeroed = (i >= 248 && i < 252) || i >= 460;
            ASSERT_EQ(stored[i], zeroed ? 0 : bytes[i]) << i;
        }
        // A length byte beyond the room, as in a damaged file, is kept but never read past.
        EXPECT_EQ(d.Name.Length, bytes[2]);
        // With a length byte of 200, Length stays 200 so that it can be stored again, while View
        // stops at the 30 characters that exist.
        EXPECT_LE(d.Name.View().size(), 30u);
        EXPECT_LE(d.QualifiedName.View().size(), 100u);
    }
}

TEST(FieldDescriptorTest, AssignCutsAndPhysicalSizesFollowTheType) {
    TFieldDescriptor d;
    d.Name.Assign(std::string(40, 'N'));
    EXPECT_EQ(d.Name.Length, 30);
    EXPECT_EQ(d.Name.Str(), std::string(30, 'N'));
    // The name still holds thirty N's here, so a zero at index 2 proves that Assign clears the
    // rest of the room and not just the length.
    d.Name.Assign("AB");
    EXPECT_EQ(d.Name.Chars[2], 0);
    struct TCase {
        uint8_t type, size, physical;
    };
    // String adds one byte to its declared size, 250 becoming 251, and Bytes uses the declared 17
    // as it is. The other types have a fixed size and are given a declared size of 0 to show that
    // it plays no part.
    for (TCase c : {TCase{FieldType::String, 250, 251}, TCase{FieldType::Integer, 0, 4},
                    TCase{FieldType::Blob, 0, 8}, TCase{FieldType::Boolean, 0, 2},
                    TCase{FieldType::Bytes, 17, 17}, TCase{FieldType::TimeStamp, 0, 8}}) {
        d.FieldType = c.type;
        d.Size = c.size;
        d.SetPhysicalSizeAndScale();
        EXPECT_EQ(d.PhysicalSize, c.physical) << int{c.type};
    }
    // The type stays Integer for both checks, so the subtype alone decides the answer.
    d.FieldType = FieldType::Integer;
    d.SubType = FieldSubType::AutoInc;
    EXPECT_TRUE(d.IsAutoInc());
    d.SubType = 0;
    EXPECT_FALSE(d.IsAutoInc());
}

TEST(LiteralForTypeTest, TextsSuitTheirTypes) {
    struct TCase {
        const char* text;
        uint8_t type;
        bool valid;
    };
    // Empty text passes for the types tried, and text and byte types accept anything. Numbers are
    // tested on both sides of their limits; 65536 for SmallInt also catches a check that keeps
    // only the low 16 bits, which would see 0. Current date and time words match in any case, but
    // only for types that hold that part: CURRENT_TIME is refused for Date and accepted for
    // TimeStamp.
    const TCase cases[] = {
        {"", FieldType::Integer, true},
        {"", FieldType::Date, true},
        {"anything", FieldType::String, true},
        {"anything", FieldType::Bytes, true},
        {"anything", FieldType::VarBytes, true},
        {"anything", FieldType::Blob, true},
        {"current_date", FieldType::Date, true},
        {"2001-02-03", FieldType::Date, true},
        {"2001-02-30", FieldType::Date, false},
        {"CURRENT_TIME", FieldType::Date, false},
        {"True", FieldType::Boolean, true},
        {"yes", FieldType::Boolean, false},
        {"-32768", FieldType::SmallInt, true},
        {"32768", FieldType::SmallInt, false},
        {"65536", FieldType::SmallInt, false},
        {"2147483647", FieldType::Integer, true},
        {"2147483648", FieldType::Integer, false},
        {"12.5", FieldType::Integer, false},
        {"1.5E3", FieldType::Float, true},
        {"1.5.3", FieldType::Float, false},
        {"12.3456", FieldType::Bcd, true},
        {"twelve", FieldType::Bcd, false},
        {"Current_Time", FieldType::Time, true},
        {"13:45:10", FieldType::Time, true},
        {"25:00", FieldType::Time, false},
        {"CURRENT_DATE", FieldType::TimeStamp, true},
        {"CURRENT_TIME", FieldType::TimeStamp, true},
        {"current_timestamp", FieldType::TimeStamp, true},
        {"2001-02-03", FieldType::TimeStamp, true},
        {"2001-02-03 04:05:06", FieldType::TimeStamp, true},
        {"04:05", FieldType::TimeStamp, true},
        {"soon", FieldType::TimeStamp, false},
        {"65535", FieldType::Word, true},
        {"65536", FieldType::Word, false},
        {"-1", FieldType::Word, false},
        {"-9223372036854775808", FieldType::LargeInt, true},
        {"9223372036854775808", FieldType::LargeInt, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsValidLiteralForType(c.text, c.type), c.valid)
            << "'" << c.text << "' type " << int{c.type};
}

}  // namespace
}  // namespace quarne
