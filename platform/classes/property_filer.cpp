/*
 * Turns typed getters and setters into the untyped read and write procedures that DefineProperty
 * takes. Nothing is read or written while a property is being defined: each helper packs its
 * callbacks into two closures and passes them on with the stored flag, which it does not act on
 * itself. On reading, a closure checks the value's kind and contents before it calls the setter,
 * so a rejected value never reaches the object. The closures capture by value, so they stay usable
 * after the helper has returned, though whatever the callbacks refer to must still exist.
 */
#include "platform/classes/property_filer.h"


#include "platform/classes/exception.h"
#include "platform/classes/memory_stream.h"
#include "platform/classes/text_case.h"

namespace platform {

namespace {

[[noreturn]] void InvalidValue() { throw EReadError("Invalid property value"); }

void Expect(const TFilerValue& value, TFilerValueKind kind) {
    if (value.Kind != kind) InvalidValue();
}

// Gives the ordinal of the first name that matches, or -1, which the callers turn into an invalid
// value.
int IndexOfName(const std::vector<std::string>& names, const std::string& text) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (SameAsciiText(names[i], text)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void TPropertyFiler::DefineBoolean(const std::string& name, std::function<bool()> get,
                                   std::function<void(bool)> set, bool stored) {
    DefineProperty(
        name,
        [set](const TFilerValue& value) {
            Expect(value, TFilerValueKind::Boolean);
            set(value.Boolean);
        },
        [get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::Boolean;
            value.Boolean = get();
            return value;
        },
        stored);
}

// Both bounds are inclusive and apply to reading only; the getter's value is written as it is. The
// kind is not set on writing because a new TFilerValue is already an Integer.
void TPropertyFiler::DefineInteger(const std::string& name, std::function<int64_t()> get,
                                   std::function<void(int64_t)> set, bool stored, int64_t min,
                                   int64_t max) {
    DefineProperty(
        name,
        [set, min, max](const TFilerValue& value) {
            Expect(value, TFilerValueKind::Integer);
            if (value.Integer < min || value.Integer > max) InvalidValue();
            set(value.Integer);
        },
        [get] {
            TFilerValue value;
            value.Integer = get();
            return value;
        },
        stored);
}

void TPropertyFiler::DefineFloat(const std::string& name, std::function<double()> get,
                                 std::function<void(double)> set, bool stored) {
    DefineProperty(
        name,
        [set](const TFilerValue& value) {
            // A whole number in the text arrives as an Integer, so 5 is accepted and passed on as
            // 5.0. Integers beyond 2^53 in magnitude may be rounded by the conversion.
            if (value.Kind == TFilerValueKind::Integer)
                set(static_cast<double>(value.Integer));
            else if (value.Kind == TFilerValueKind::Float)
                set(value.Float);
            else
                InvalidValue();
        },
        [get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::Float;
            value.Float = get();
            return value;
        },
        stored);
}

// The text must come as a String; an identifier is refused although both kinds keep their contents
// in Text.
void TPropertyFiler::DefineString(const std::string& name, std::function<std::string()> get,
                                  std::function<void(const std::string&)> set, bool stored) {
    DefineProperty(
        name,
        [set](const TFilerValue& value) {
            Expect(value, TFilerValueKind::String);
            set(value.Text);
        },
        [get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::String;
            value.Text = get();
            return value;
        },
        stored);
}

void TPropertyFiler::DefineEnum(const std::string& name, const std::vector<std::string>& names,
                                std::function<int()> get, std::function<void(int)> set,
                                bool stored) {
    DefineProperty(
        name,
        [names, set](const TFilerValue& value) {
            Expect(value, TFilerValueKind::Ident);
            int ordinal = IndexOfName(names, value.Text);
            if (ordinal < 0) InvalidValue();
            set(ordinal);
        },
        [names, get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::Ident;
            // An ordinal outside names makes at() throw std::out_of_range instead of writing a
            // wrong identifier; a negative one becomes a huge index and throws too.
            value.Text = names.at(static_cast<size_t>(get()));
            return value;
        },
        stored);
}

void TPropertyFiler::DefineSet(const std::string& name, const std::vector<std::string>& names,
                               std::function<uint64_t()> get, std::function<void(uint64_t)> set,
                               bool stored) {
    DefineProperty(
        name,
        [names, set](const TFilerValue& value) {
            Expect(value, TFilerValueKind::Set);
            // The bits are gathered completely before the setter runs, so one unknown name leaves
            // the property unchanged. With names a, b, c, the items c and a give binary 101, which
            // is 5. A repeated item changes nothing, and an empty set gives 0.
            uint64_t bits = 0;
            for (const std::string& item : value.Items) {
                int ordinal = IndexOfName(names, item);
                if (ordinal < 0 || ordinal >= 64) InvalidValue();
                bits |= uint64_t{1} << ordinal;
            }
            set(bits);
        },
        [names, get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::Set;
            uint64_t bits = get();
            // Items come out in ordinal order, whatever order they were read in. Bits without a
            // name are left out, and the limit of 64 keeps the shift within the width of the type.
            for (size_t i = 0; i < names.size() && i < 64; ++i)
                if ((bits >> i) & 1u) value.Items.push_back(names[i]);
            return value;
        },
        stored);
}

// The list is passed on whole, with order, duplicates and empty strings kept.
void TPropertyFiler::DefineStrings(const std::string& name,
                                   std::function<std::vector<std::string>()> get,
                                   std::function<void(const std::vector<std::string>&)> set,
                                   bool stored) {
    DefineProperty(
        name,
        [set](const TFilerValue& value) {
            Expect(value, TFilerValueKind::StringList);
            set(value.Items);
        },
        [get] {
            TFilerValue value;
            value.Kind = TFilerValueKind::StringList;
            value.Items = get();
            return value;
        },
        stored);
}

void TPropertyFiler::DefineBinaryProperty(const std::string& name,
                                          std::function<void(TStream&)> read,
                                          std::function<void(TStream&)> write, bool stored) {
    DefineProperty(
        name,
        [read](const TFilerValue& value) {
            Expect(value, TFilerValueKind::Binary);
            // The stream is a local copy of the block, so read must take what it needs before
            // returning and must not keep a reference to it.
            TMemoryStream stream;
            stream.LoadFromBytes(value.Bytes);
            read(stream);
        },
        [write] {
            TMemoryStream stream;
            write(stream);
            TFilerValue value;
            value.Kind = TFilerValueKind::Binary;
            // The whole contents are taken, wherever write left the position, so it need not seek
            // back to the start. Writing nothing gives an empty block.
            value.Bytes = stream.Bytes();
            return value;
        },
        stored);
}

}  // namespace platform
