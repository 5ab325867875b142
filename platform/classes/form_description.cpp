/*
 * Reads a component tree from its text description and writes one back in the same syntax. Reading
 * parses the whole text into nodes before it touches a component, so a syntax error changes
 * nothing. The nodes are then applied from the root down, reusing or creating children, and Loaded
 * is called once everything has been read. If applying fails, the components made by this reading
 * are freed, but values already set on components that existed before stay set. Both directions go
 * through DefineProperties: reading collects the read procedures by name, writing calls the write
 * procedures of stored properties. The writer must produce just what the lexer accepts, so the two
 * change together.
 */
#include "platform/classes/form_description.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <map>
#include <vector>

#include "platform/classes/class_registry.h"
#include "platform/classes/component.h"
#include "platform/classes/exception.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/text_case.h"

namespace platform {

namespace {

// Deeper nesting than any form has; it keeps a hostile text from exhausting the stack.
constexpr int MaxNesting = 64;

// Fixed ASCII ranges do not depend on the locale; a byte above 127 is never part of an identifier
// and may stand only inside a quoted string.
bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

int HexDigit(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Being noreturn, it lets callers end a branch or a switch case with it and go on as if the check
// had passed.
[[noreturn]] void Fail(int line, const std::string& message) {
    throw EReadError("Error in form description at line " + std::to_string(line) + ": " + message);
}

// ---- Tokens ----

enum class TTokenKind { Ident, Integer, Float, String, Binary, Symbol, End };

// Only the fields that belong to Kind are filled. A new token is of kind End, which is what Next
// returns, again and again, once the text is used up.
struct TToken {
    TTokenKind Kind = TTokenKind::End;
    std::string Text;  // identifier, string contents, symbol
    int64_t Integer = 0;
    double Float = 0;
    std::vector<unsigned char> Bytes;
    int Line = 1;      // where the token starts
    int LastLine = 1;  // where it ends (a binary block spans lines)
};

// Cuts the text into tokens on demand. It keeps a reference to the text, not a copy, so the string
// must outlive the lexer.
class TLexer {
public:
    explicit TLexer(const std::string& text) : Text(text) {}

    TToken Next() {
        SkipBlanks();
        TToken token;
        token.Line = Line;
        if (Pos >= Text.size()) {
            token.LastLine = Line;
            return token;
        }
        // The first character alone settles the kind, except that a minus needs a digit after it:
        // "-5" is a number, a lone "-" is an unexpected character. Each reading method starts on
        // that first character and leaves Pos just behind the token.
        char c = Text[Pos];
        if (IsIdentStart(c))
            ReadIdent(token);
        else if (IsDigit(c) || (c == '-' && Pos + 1 < Text.size() && IsDigit(Text[Pos + 1])))
            ReadNumber(token);
        else if (c == '\'' || c == '#')
            ReadString(token);
        else if (c == '{')
            ReadBinary(token);
        else if (std::string("=:[](),").find(c) != std::string::npos) {
            token.Kind = TTokenKind::Symbol;
            token.Text = std::string(1, c);
            ++Pos;
        } else
            Fail(Line, "unexpected character '" + std::string(1, c) + "'");
        token.LastLine = Line;
        return token;
    }

private:
    void SkipBlanks() {
        while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\r' ||
                                     Text[Pos] == '\n')) {
            // Only the line feed counts, so a carriage return and line feed pair is one line.
            if (Text[Pos] == '\n') ++Line;
            ++Pos;
        }
    }

    // Dotted names ("SQL.Strings") are one identifier.
    void ReadIdent(TToken& token) {
        size_t start = Pos;
        // A dot joins only when an identifier can start after it. A trailing dot is left over and
        // fails as the next token.
        while (Pos < Text.size() &&
               (IsIdentChar(Text[Pos]) ||
                (Text[Pos] == '.' && Pos + 1 < Text.size() && IsIdentStart(Text[Pos + 1]))))
            ++Pos;
        token.Kind = TTokenKind::Ident;
        token.Text = Text.substr(start, Pos - start);
    }

    void ReadNumber(TToken& token) {
        size_t start = Pos;
        bool isFloat = false;
        if (Text[Pos] == '-') ++Pos;
        // The loop takes everything that looks like part of a number, with a sign only directly
        // after an exponent letter, and leaves the checking to from_chars. "1.2.3" is taken whole,
        // from_chars stops at the second dot, and the number is refused instead of being split
        // into two tokens.
        while (Pos < Text.size() && (IsDigit(Text[Pos]) || Text[Pos] == '.' || Text[Pos] == 'e' ||
                                     Text[Pos] == 'E' ||
                                     ((Text[Pos] == '+' || Text[Pos] == '-') &&
                                      (Text[Pos - 1] == 'e' || Text[Pos - 1] == 'E')))) {
            // A dot or exponent makes the number a Float even when its value is whole: "1e5" is a
            // Float, "100000" an Integer.
            isFloat = isFloat || !IsDigit(Text[Pos]);
            ++Pos;
        }
        const char* first = Text.data() + start;
        const char* last = Text.data() + Pos;
        std::from_chars_result result;
        if (isFloat) {
            token.Kind = TTokenKind::Float;
            result = std::from_chars(first, last, token.Float);
            if (result.ec == std::errc() && !std::isfinite(token.Float)) result.ec = std::errc::result_out_of_range;
        } else {
            token.Kind = TTokenKind::Integer;
            result = std::from_chars(first, last, token.Integer);
        }
        // This refuses both leftover characters and numbers out of range, such as an integer that
        // does not fit 64 bits.
        if (result.ec != std::errc() || result.ptr != last)
            Fail(Line, "invalid number " + std::string(first, last));
    }

    // Quoted runs ('' is a quote) and #<code> characters, written side by side.
    void ReadString(TToken& token) {
        token.Kind = TTokenKind::String;
        // Pieces join only when they touch: 'a'#13'b' is one string of three characters, while 'a'
        // 'b' with a blank between are two tokens. String lists depend on this to tell their items
        // apart.
        while (Pos < Text.size() && (Text[Pos] == '\'' || Text[Pos] == '#')) {
            if (Text[Pos] == '#')
                ReadCharCode(token.Text);
            else
                ReadQuoted(token.Text);
        }
    }

    void ReadCharCode(std::string& out) {
        size_t start = ++Pos;
        // The loop stops once the code passes 255, so code never exceeds 2559 however many digits
        // follow, and the int cannot overflow.
        int code = 0;
        while (Pos < Text.size() && IsDigit(Text[Pos]) && code <= 255) code = code * 10 + (Text[Pos++] - '0');
        if (Pos == start || code > 255) Fail(Line, "invalid character code in string");
        out += static_cast<char>(code);
    }

    void ReadQuoted(std::string& out) {
        ++Pos;
        for (;;) {
            // A string cannot cross a line end, so a forgotten closing quote is reported on its
            // own line and does not swallow the lines after it. A line break inside a value is
            // written as a character code.
            if (Pos >= Text.size() || Text[Pos] == '\n' || Text[Pos] == '\r') Fail(Line, "unterminated string");
            if (Text[Pos] == '\'') {
                // The doubled quote must be tested before the closing one: 'it''s' reads as it's.
                if (Pos + 1 < Text.size() && Text[Pos + 1] == '\'') {
                    out += '\'';
                    Pos += 2;
                    continue;
                }
                ++Pos;
                return;
            }
            out += Text[Pos++];
        }
    }

    void ReadBinary(TToken& token) {
        token.Kind = TTokenKind::Binary;
        ++Pos;
        // The first digit of a pair waits here, with -1 for none. It survives blanks and line
        // breaks, so a pair may be split between lines. For 4F, high is 4 and the byte is 4 * 16 +
        // 15 = 79.
        int high = -1;
        for (;;) {
            SkipBlanks();
            // The line of the opening brace is reported, since the end of the text would say
            // nothing about which block was left open.
            if (Pos >= Text.size()) Fail(token.Line, "unterminated binary data");
            char c = Text[Pos++];
            if (c == '}') break;
            int digit = HexDigit(c);
            if (digit < 0) Fail(Line, "invalid character in binary data");
            if (high < 0) {
                high = digit;
            } else {
                token.Bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
                high = -1;
            }
        }
        if (high >= 0) Fail(Line, "odd number of hex digits in binary data");
    }

    const std::string& Text;
    size_t Pos = 0;
    int Line = 1;
};

// ---- The parsed text ----

struct TPropertyNode {
    std::string Name;
    TFilerValue Value;
    // Kept so that an error raised while the value is applied, long after parsing, can still name
    // its line.
    int Line = 0;
};

// One block from "object" to its "end". Name is empty when the header gives only a class.
// Properties and children are kept apart, so their order relative to each other in the text is
// lost and reading applies all the properties first.
struct TObjectNode {
    std::string Name;
    std::string ClassName;
    int Line = 0;
    std::vector<TPropertyNode> Properties;
    std::vector<TObjectNode> Children;
};

// A recursive descent parser with one token of lookahead in Current. Each parsing method expects
// Current on its first token and leaves it on the token after its last; a method that breaks this
// shifts everything parsed after it.
class TParser {
public:
    explicit TParser(const std::string& text) : Lexer(text) { Advance(); }

    TObjectNode ParseRoot() {
        TObjectNode root = ParseObject(0);
        // Without this check, anything after the root's "end" would be ignored silently.
        if (Current.Kind != TTokenKind::End) Fail(Current.Line, "text after the final end");
        return root;
    }

private:
    void Advance() {
        // The last line must be saved before Current is replaced, because ExpectLineEnd compares
        // the new token with it.
        PreviousLastLine = Current.LastLine;
        Current = Lexer.Next();
    }

    // The lexer knows no keywords; "object" and "end" are plain identifiers that count only where
    // ParseObject looks for them. A property line therefore cannot begin with either word.
    bool IsKeyword(const char* word) const {
        return Current.Kind == TTokenKind::Ident && SameAsciiText(Current.Text, word);
    }

    bool IsSymbol(const char* symbol) const {
        return Current.Kind == TTokenKind::Symbol && Current.Text == symbol;
    }

    std::string ExpectIdent(const char* what) {
        // The lexer delivers a dotted name as one token, and only property names may have dots, so
        // it is refused here.
        if (Current.Kind != TTokenKind::Ident || Current.Text.find('.') != std::string::npos)
            Fail(Current.Line, std::string("expected ") + what);
        std::string text = Current.Text;
        Advance();
        return text;
    }

    void ExpectSymbol(const char* symbol) {
        if (!IsSymbol(symbol)) Fail(Current.Line, std::string("expected '") + symbol + "'");
        Advance();
    }

    // What follows a header or a property must start a line of its own.
    void ExpectLineEnd() {
        if (Current.Kind != TTokenKind::End && Current.Line == PreviousLastLine)
            Fail(Current.Line, "expected the end of the line");
    }

    TObjectNode ParseObject(int depth) {
        // The root has depth 0, so 64 levels are accepted and the 65th fails before the recursion
        // goes deeper.
        if (depth >= MaxNesting) Fail(Current.Line, "components nested too deeply");
        if (!IsKeyword("object")) Fail(Current.Line, "expected 'object'");
        TObjectNode node;
        node.Line = Current.Line;
        Advance();
        // The first identifier may be a name or a class, and only a ":" after it decides. In
        // "object Main: TMain" it moves to Name and the class is read next; in "object TMain" it
        // stays the class.
        node.ClassName = ExpectIdent("a component name or class name");
        if (IsSymbol(":")) {
            Advance();
            node.Name = node.ClassName;
            node.ClassName = ExpectIdent("a class name");
        }
        ExpectLineEnd();
        while (!IsKeyword("end")) {
            // The end of the text must be caught here; otherwise ParseProperty would report a
            // missing property name and not the unclosed object.
            if (Current.Kind == TTokenKind::End) Fail(Current.Line, "missing 'end' of " + node.ClassName);
            if (IsKeyword("object"))
                node.Children.push_back(ParseObject(depth + 1));
            else
                node.Properties.push_back(ParseProperty());
        }
        Advance();
        ExpectLineEnd();
        return node;
    }

    TPropertyNode ParseProperty() {
        TPropertyNode property;
        property.Line = Current.Line;
        if (Current.Kind != TTokenKind::Ident) Fail(Current.Line, "expected a property name");
        property.Name = Current.Text;
        Advance();
        ExpectSymbol("=");
        property.Value = ParseValue();
        ExpectLineEnd();
        return property;
    }

    TFilerValue ParseValue() {
        TFilerValue value;
        switch (Current.Kind) {
            case TTokenKind::Integer:
                // Kind is left as a new TFilerValue has it, so the reading of integers depends on
                // that default.
                value.Integer = Current.Integer;
                break;
            case TTokenKind::Float:
                value.Kind = TFilerValueKind::Float;
                value.Float = Current.Float;
                break;
            case TTokenKind::String:
                value.Kind = TFilerValueKind::String;
                value.Text = Current.Text;
                break;
            case TTokenKind::Binary:
                value.Kind = TFilerValueKind::Binary;
                value.Bytes = Current.Bytes;
                break;
            case TTokenKind::Ident:
                if (Current.Text.find('.') != std::string::npos) Fail(Current.Line, "expected a value");
                // The two boolean words are split off here, so an identifier with either spelling
                // never arrives as kind Ident. Text is filled in both cases.
                value.Kind =
                    SameAsciiText(Current.Text, "True") || SameAsciiText(Current.Text, "False")
                        ? TFilerValueKind::Boolean
                        : TFilerValueKind::Ident;
                value.Boolean = SameAsciiText(Current.Text, "True");
                value.Text = Current.Text;
                break;
            case TTokenKind::Symbol:
                // Sets and lists return directly because they consume their closing bracket
                // themselves. The Advance below would skip the token after it.
                if (IsSymbol("[")) return ParseSet();
                if (IsSymbol("(")) return ParseStringList();
                Fail(Current.Line, "expected a value");
            case TTokenKind::End:
                Fail(Current.Line, "expected a value");
        }
        Advance();
        return value;
    }

    TFilerValue ParseSet() {
        TFilerValue value;
        value.Kind = TFilerValueKind::Set;
        Advance();
        // The empty set is handled apart, since the loop demands an element after the bracket and
        // after each comma; "[a, ]" is therefore an error.
        if (IsSymbol("]")) {
            Advance();
            return value;
        }
        for (;;) {
            value.Items.push_back(ExpectIdent("a set element"));
            if (IsSymbol("]")) break;
            ExpectSymbol(",");
        }
        Advance();
        return value;
    }

    TFilerValue ParseStringList() {
        TFilerValue value;
        value.Kind = TFilerValueKind::StringList;
        Advance();
        // Items have no commas between them. Each String token is one item, so ('a' 'b') holds two
        // items, while ('a''b') holds the single item a'b.
        while (!IsSymbol(")")) {
            if (Current.Kind != TTokenKind::String) Fail(Current.Line, "expected a string or ')'");
            value.Items.push_back(Current.Text);
            Advance();
        }
        Advance();
        return value;
    }

    TLexer Lexer;
    TToken Current;
    int PreviousLastLine = 0;
};

// ---- Filers ----

// Collects a component's read procedures by upper-cased property name.
class TReaderFiler : public TPropertyFiler {
public:
    void DefineProperty(const std::string& name, TReadProc read, TWriteProc, bool) override {
        // The stored flag is ignored, so a property that would not be written now can still be
        // read. No value is applied yet; if a name is defined twice, the later procedure replaces
        // the earlier.
        Procs[AsciiUpperText(name)] = std::move(read);
    }
    std::map<std::string, TReadProc> Procs;
};

// Applies the lexer's identifier rule to names about to be written, so that output the parser
// could not read fails here. With dotted set, each dot needs the start of an identifier after it.
void CheckWritableName(const std::string& name, bool dotted) {
    bool ok = !name.empty() && IsIdentStart(name[0]);
    for (size_t i = 1; ok && i < name.size(); ++i)
        ok = IsIdentChar(name[i]) || (dotted && name[i] == '.' && i + 1 < name.size() && IsIdentStart(name[i + 1]));
    if (!ok) throw EWriteError("\"" + name + "\" cannot be written to a form description");
}

std::string QuoteString(const std::string& text) {
    std::string out;
    bool quoted = false;
    for (char c : text) {
        // The cast matters where char is signed: bytes from 128 up would be negative, pass as
        // control characters and be written as codes.
        if (static_cast<unsigned char>(c) < 0x20) {
            if (quoted) out += '\'';
            quoted = false;
            // The quoted run is closed before a code and reopened for the next plain character, so
            // a line feed between a and b gives 'a'#10'b'. A digit after a code is always inside
            // quotes: #10'5' cannot be mistaken for #105.
            out += '#' + std::to_string(static_cast<unsigned char>(c));
            continue;
        }
        if (!quoted) out += '\'';
        quoted = true;
        out += c;
        if (c == '\'') out += '\'';
    }
    if (quoted) out += '\'';
    // An empty string still needs its two quotes, or the property would have no value token after
    // the "=".
    return out.empty() ? "''" : out;
}

std::string FormatFloat(double value) {
    // The lexer has no notation for infinities or NaN, so they are refused on writing.
    if (!std::isfinite(value)) throw EWriteError("Invalid float value");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Without this, 3.0 would be written as "3" and read back as an Integer. Text with an
    // exponent, such as "1e+20", already reads as a Float.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

class TWriterFiler : public TPropertyFiler {
public:
    TWriterFiler(std::string& out, const std::string& indent) : Out(out), Indent(indent) {}

    void DefineProperty(const std::string& name, TReadProc, TWriteProc write, bool stored) override {
        // The test comes first, so the write procedure of a property that is not stored is never
        // called and its name is not checked.
        if (!stored) return;
        CheckWritableName(name, true);
        Out += Indent + name + " = " + Format(write()) + "\n";
    }

private:
    std::string Format(const TFilerValue& value) const {
        switch (value.Kind) {
            case TFilerValueKind::Integer: return std::to_string(value.Integer);
            case TFilerValueKind::Float: return FormatFloat(value.Float);
            case TFilerValueKind::String: return QuoteString(value.Text);
            case TFilerValueKind::Boolean: return value.Boolean ? "True" : "False";
            case TFilerValueKind::Ident: CheckWritableName(value.Text, false); return value.Text;
            case TFilerValueKind::Set: return FormatSet(value.Items);
            case TFilerValueKind::StringList: return FormatStringList(value.Items);
            case TFilerValueKind::Binary: return FormatBinary(value.Bytes);
        }
        return {};
    }

    static std::string FormatSet(const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) {
            CheckWritableName(items[i], false);
            out += (i > 0 ? ", " : "") + items[i];
        }
        return out + "]";
    }

    std::string FormatStringList(const std::vector<std::string>& items) const {
        std::string out = "(";
        // The line break before each item is needed by the syntax as well as the layout: items
        // written side by side would be read as one string.
        for (const std::string& item : items) out += "\n" + Indent + "  " + QuoteString(item);
        return out + ")";
    }

    std::string FormatBinary(const std::vector<unsigned char>& bytes) const {
        static const char digits[] = "0123456789ABCDEF";
        std::string out = "{";
        for (size_t i = 0; i < bytes.size(); ++i) {
            // A new line starts before each 32 bytes, which makes 64 digits a line; empty data is
            // written as "{}".
            if (i % 32 == 0) out += "\n" + Indent + "  ";
            out += digits[bytes[i] >> 4];
            out += digits[bytes[i] & 15];
        }
        return out + "}";
    }

    std::string& Out;
    std::string Indent;
};

void WriteObject(TComponent& component, std::string& out, int depth) {
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    CheckWritableName(component.ClassName(), false);
    // An unnamed component gets a header with its class only, which ParseObject accepts as a name
    // left empty.
    if (component.Name().empty())
        out += indent + "object " + component.ClassName() + "\n";
    else
        out += indent + "object " + component.Name() + ": " + component.ClassName() + "\n";
    TWriterFiler filer(out, indent + "  ");
    component.DefineProperties(filer);
    component.GetChildren([&](TComponent& child) { WriteObject(child, out, depth + 1); });
    out += indent + "end\n";
}

}  // namespace

// Applies a parsed description to the components; a friend of TComponent for its state
// flags and Loaded.
class TFormReader {
public:
    void Read(const TObjectNode& node, TComponent& root) {
        // The root is not created here but given by the caller, so its class must already fit;
        // this is checked before its state changes.
        if (!SameAsciiText(node.ClassName, root.ClassName()))
            Fail(node.Line, "the description is of a " + node.ClassName + ", not of a " + root.ClassName());
        try {
            ReadObject(node, root);
        } catch (...) {
            Undo();
            throw;
        }
        // csReading is cleared on all components before the first Loaded runs. csLoading goes one
        // component at a time in CallLoaded, so during a Loaded the components later in the list
        // still have it.
        for (TComponent* component : ReadList) component->FComponentState.Exclude(csReading);
        CallLoaded();
    }

private:
    void ReadObject(const TObjectNode& node, TComponent& component) {
        // The flags go on before SetName and the property setters, which may ask
        // ReadingDescription. The component is listed before the first step that can throw, so
        // that Undo finds it and clears its flags.
        component.FComponentState.Include(csLoading);
        component.FComponentState.Include(csReading);
        ReadList.push_back(&component);
        Guard(node.Line, component, "", [&] { component.SetName(node.Name); });
        TReaderFiler filer;
        Guard(node.Line, component, "", [&] { component.DefineProperties(filer); });
        for (const TPropertyNode& property : node.Properties) {
            auto it = filer.Procs.find(AsciiUpperText(property.Name));
            // An unknown property stops the reading, and Undo then frees what was made so far.
            if (it == filer.Procs.end()) Fail(property.Line, "Property " + property.Name + " does not exist");
            Guard(property.Line, component, property.Name, [&] { it->second(property.Value); });
        }
        // Children come after all of the component's own properties. The recursion is outside
        // Guard, so an error from a nested component is not wrapped a second time by its parents.
        for (const TObjectNode& child : node.Children) ReadObject(child, ChildFor(child, component));
    }

    TComponent& ChildFor(const TObjectNode& node, TComponent& owner) {
        // A component that the owner already has under this name is filled in, not made again,
        // provided the class agrees. An unnamed node finds none and so gets a new component.
        TComponent* existing = owner.FindComponent(node.Name);
        if (existing != nullptr) {
            if (!SameAsciiText(existing->ClassName(), node.ClassName))
                Fail(node.Line, "A component named " + node.Name + " already exists");
            return *existing;
        }
        TComponentFactory factory = FindComponentClass(node.ClassName);
        if (!factory) Fail(node.Line, "Class " + node.ClassName + " not found");
        TComponent* child = nullptr;
        Guard(node.Line, owner, "", [&] { child = factory(&owner); });
        // A component without this owner would be neither found by name nor freed with the owner,
        // so it is deleted and the reading fails. Deleting null does nothing.
        if (child == nullptr || child->Owner() != &owner) {
            delete child;
            Fail(node.Line, "Class " + node.ClassName + " made no component for its owner");
        }
        // Recorded before its properties are read, so that a failure in them frees it too. Reused
        // components are not recorded, and Undo leaves them in place.
        Created.push_back(child);
        return *child;
    }

    // Runs a step of reading; whatever it raises comes out as EReadError with the place.
    template <class F>
    static void Guard(int line, const TComponent& component, const std::string& property, F step) {
        // Exceptions not derived from std::exception pass through unchanged; Read still undoes its
        // work for them.
        try {
            step();
        } catch (const std::exception& e) {
            // A component whose name is not set yet is shown by its class.
            std::string place = component.Name().empty() ? component.ClassName() : component.Name();
            if (!property.empty()) place += "." + property;
            Fail(line, "Error reading " + place + ": " + e.what());
        }
    }

    // True for the component itself as well as for anything below it in the chain of owners.
    static bool OwnedBy(const TComponent* component, const TComponent* owner) {
        for (; component != nullptr; component = component->Owner())
            if (component == owner) return true;
        return false;
    }

    // Frees what this reading made, last first; what those owned goes with them.
    void Undo() {
        // Going backwards frees a nested component before the one that owns it, so no pointer in
        // Created is left to an object already freed with its owner.
        for (size_t i = Created.size(); i > 0; --i) {
            TComponent* component = Created[i - 1];
            // The entries must go before the delete: OwnedBy follows the owner pointers of live
            // objects, and the loop below touches every entry that remains.
            std::erase_if(ReadList, [&](TComponent* c) { return OwnedBy(c, component); });
            delete component;
        }
        for (TComponent* component : ReadList) {
            component->FComponentState.Exclude(csReading);
            component->FComponentState.Exclude(csLoading);
        }
    }

    void CallLoaded() {
        std::exception_ptr first;
        // Owners come before the children read into them. An exception does not keep the others
        // from being loaded; the first one is raised again at the end and later ones are dropped.
        // The components stay, since Undo no longer applies at this point.
        for (TComponent* component : ReadList) {
            try {
                component->Loaded();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
            // Cleared here too, because Loaded may throw, or a descendant's version may not reach
            // the default that leaves csLoading.
            component->FComponentState.Exclude(csLoading);
        }
        if (first) std::rethrow_exception(first);
    }

    std::vector<TComponent*> ReadList;  // in reading order
    std::vector<TComponent*> Created;   // made by this reading, in order
};

void ReadFormDescription(const std::string& text, TComponent& root) {
    TObjectNode node = TParser(text).ParseRoot();
    // A fresh reader serves each call, since its two lists describe one reading only.
    TFormReader().Read(node, root);
}

std::string WriteFormDescription(TComponent& root) {
    std::string out;
    // The text is built up in memory, so a name or float that cannot be written raises EWriteError
    // and the caller receives no partial description.
    WriteObject(root, out, 0);
    return out;
}

}  // namespace platform
