// TPropertyFiler: how a component names its stored properties to the form description reader
// and writer (form_description.h). A class's DefineProperties calls one Define... per
// property, in declaration order, with a getter, a setter and whether the present value is
// stored: a property that holds its stored default passes false, a property that is never
// written passes false always (it is still read when a description holds it). The reader
// calls the setter with the value found; the writer calls the getter when stored is true.
//
// TFilerValue is one value of the text format (docs/formats.md): its kind and contents. The
// typed Define... helpers convert between it and plain C++ values; a value of the wrong kind
// or outside the given range raises EReadError "Invalid property value".
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace platform {

class TStream;

enum class TFilerValueKind { Integer, Float, String, Boolean, Ident, Set, StringList, Binary };

struct TFilerValue {
    TFilerValueKind Kind = TFilerValueKind::Integer;
    int64_t Integer = 0;
    double Float = 0;
    bool Boolean = false;
    std::string Text;                  // String, Ident
    std::vector<std::string> Items;    // Set (identifiers), StringList
    std::vector<unsigned char> Bytes;  // Binary
};

class TPropertyFiler {
public:
    using TReadProc = std::function<void(const TFilerValue&)>;
    using TWriteProc = std::function<TFilerValue()>;

    virtual ~TPropertyFiler() = default;

    // The general form the helpers below are made of.
    virtual void DefineProperty(const std::string& name, TReadProc read, TWriteProc write,
                                bool stored) = 0;

    void DefineBoolean(const std::string& name, std::function<bool()> get,
                       std::function<void(bool)> set, bool stored);
    void DefineInteger(const std::string& name, std::function<int64_t()> get,
                       std::function<void(int64_t)> set, bool stored,
                       int64_t min = std::numeric_limits<int64_t>::min(),
                       int64_t max = std::numeric_limits<int64_t>::max());
    // Reads an integer as well.
    void DefineFloat(const std::string& name, std::function<double()> get,
                     std::function<void(double)> set, bool stored);
    void DefineString(const std::string& name, std::function<std::string()> get,
                      std::function<void(const std::string&)> set, bool stored);
    // An enumeration: names[i] is the identifier of ordinal i (read without regard to case).
    void DefineEnum(const std::string& name, const std::vector<std::string>& names,
                    std::function<int()> get, std::function<void(int)> set, bool stored);
    // A set of at most 64 of the enumeration's names, bit i for names[i].
    void DefineSet(const std::string& name, const std::vector<std::string>& names,
                   std::function<uint64_t()> get, std::function<void(uint64_t)> set,
                   bool stored);
    void DefineStrings(const std::string& name, std::function<std::vector<std::string>()> get,
                       std::function<void(const std::vector<std::string>&)> set, bool stored);
    // A block of bytes: read gets a stream positioned at 0 holding the block, write puts the
    // block into the stream it gets.
    void DefineBinaryProperty(const std::string& name, std::function<void(TStream&)> read,
                              std::function<void(TStream&)> write, bool stored);
};

}  // namespace platform
