// Form descriptions: the written text, round trips with stored defaults left out, a
// never-written property, Loaded after reading, and faulty texts.
#include "platform/classes/form_description.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "platform/classes/class_registry.h"
#include "platform/classes/component.h"
#include "platform/classes/exception.h"
#include "platform/classes/property_filer.h"
#include "platform/classes/stream.h"

namespace platform {
namespace {

// Names in the order in which Loaded ran, shared by the three classes below. It outlives each
// test, so a test that compares it has to clear it before reading.
std::vector<std::string> LoadedLog;

bool IsReading(const TComponent& c) {
    return c.ComponentState().Contains(csReading) || c.ComponentState().Contains(csLoading);
}

// A session-like component: a property of every kind, stored defaults, a never-written
// password and an Active that only takes effect in Loaded.
class TTestSession : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestSession"; }

    // While a description is being read the value is only remembered, and Loaded applies it later.
    // Outside reading it takes effect at once.
    void SetActive(bool active) {
        if (IsReading(*this))
            StreamedActive = active;
        else
            Active = active;
    }

    bool Active = false;
    bool StreamedActive = false;
    // Set nowhere but in Loaded, so it shows that the remembered value had been applied by then.
    bool ActiveWhenLoaded = false;
    // The default of 15 is repeated in the stored condition in DefineProperties; the two must
    // change together, or the default gets written and a changed value may be left out.
    int64_t LockRetryCount = 15;
    int LockProtocol = 0;
    double Ratio = 0;
    std::string SessionName;
    std::string RemotePassword;
    uint64_t Options = 0;
    std::vector<std::string> SQL;
    std::vector<unsigned char> Data;

    // One definition serves both directions: the getters supply the values to write and the
    // setters take the values read. The stored flags are worked out anew on each call from the
    // current fields. The order of the calls is the order of the properties in the written text,
    // so moving one breaks the comparison with FullText.
    void DefineProperties(TPropertyFiler& filer) override {
        TComponent::DefineProperties(filer);
        filer.DefineBoolean("Active", [this] { return Active; }, [this](bool v) { SetActive(v); }, Active);
        // The last two arguments are the bounds a read value must keep: 200 is accepted, 300 is
        // refused before it reaches the field.
        filer.DefineInteger(
            "LockRetryCount", [this] { return LockRetryCount; }, [this](int64_t v) { LockRetryCount = v; },
            LockRetryCount != 15, 0, 255);
        // The value is the position in the list of names, so lpOptimistic is 1 and the default
        // lpPessimistic is 0.
        filer.DefineEnum(
            "LockProtocol", {"lpPessimistic", "lpOptimistic"}, [this] { return LockProtocol; },
            [this](int v) { LockProtocol = v; }, LockProtocol != 0);
        filer.DefineFloat("Ratio", [this] { return Ratio; }, [this](double v) { Ratio = v; }, Ratio != 0);
        filer.DefineString(
            "SessionName", [this] { return SessionName; },
            [this](const std::string& v) {
                // Lets a test see that an error raised by a setter comes out as an EReadError that
                // names the component and the property.
                if (v == "Refused") throw EComponentError("Session name Refused is not valid.");
                SessionName = v;
            },
            true);
        // The constant false keeps the property out of every written text, whatever it holds, but
        // the setter still runs when a description names it.
        filer.DefineString(
            "RemotePassword", [this] { return RemotePassword; },
            [this](const std::string& v) { RemotePassword = v; }, false);
        // Each name stands for one bit by its position: soOne is 1, soTwo 2 and soThree 4, so
        // [soOne, soThree] gives 5.
        filer.DefineSet(
            "Options", {"soOne", "soTwo", "soThree"}, [this] { return Options; },
            [this](uint64_t v) { Options = v; }, Options != 0);
        filer.DefineStrings(
            "SQL", [this] { return SQL; }, [this](const std::vector<std::string>& v) { SQL = v; },
            !SQL.empty());
        // Here the reading function comes before the writing one, the reverse of the getter and
        // setter order above. The reader sizes Data by the whole stream first, as ReadBuffer needs
        // the room to be there.
        filer.DefineBinaryProperty(
            "Data",
            [this](TStream& s) {
                Data.resize(static_cast<size_t>(s.Size()));
                s.ReadBuffer(Data.data(), static_cast<int32_t>(Data.size()));
            },
            [this](TStream& s) { s.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size())); },
            !Data.empty());
    }

protected:
    // Moves the remembered value into Active once reading is over, then records the outcome for
    // the tests.
    void Loaded() override {
        TComponent::Loaded();
        LoadedLog.push_back(Name());
        Active = StreamedActive;
        ActiveWhenLoaded = Active;
    }
};

class TTestTable : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestTable"; }
    std::string TableName;
    bool SawLoadingInSetter = false;

    void DefineProperties(TPropertyFiler& filer) override {
        TComponent::DefineProperties(filer);
        filer.DefineString(
            "TableName", [this] { return TableName; },
            [this](const std::string& v) {
                // The state is caught inside the setter because both flags are gone again when
                // ReadFormDescription returns.
                SawLoadingInSetter = ComponentState().Contains(csLoading) && ComponentState().Contains(csReading);
                TableName = v;
            },
            !TableName.empty());
    }

protected:
    void Loaded() override {
        TComponent::Loaded();
        LoadedLog.push_back(Name());
    }
};

// Adds no properties of its own; the Tag in the texts comes from what TComponent defines.
class TTestForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TTestForm"; }

protected:
    void Loaded() override {
        TComponent::Loaded();
        LoadedLog.push_back(Name());
    }
};

// Runs during static initialization, before the tests, since the reader finds the classes of
// nested objects by name. TTestForm is not registered: the tests make the form themselves and pass
// it in as the root.
const bool Registered = [] {
    RegisterComponentClass<TTestSession>("TTestSession");
    RegisterComponentClass<TTestTable>("TTestTable");
    return true;
}();

// Also the exact text the writer must produce, so spacing and order matter: two spaces a level,
// properties in the order of DefineProperties, then owned components. Each value differs from its
// default, otherwise the writer would drop its line. The last table has no name and therefore no
// colon.
const char* FullText =
    "object fMain: TTestForm\n"
    "  Tag = -3\n"
    "  object Session1: TTestSession\n"
    "    Active = True\n"
    "    LockRetryCount = 200\n"
    "    LockProtocol = lpOptimistic\n"
    "    Ratio = 0.25\n"
    "    SessionName = 'It''s'#13#10'mine'\n"
    "    Options = [soOne, soThree]\n"
    "    SQL = (\n"
    "      'select *'\n"
    "      ''\n"
    "      'from x')\n"
    "    Data = {\n"
    "      00FF10}\n"
    "    object Table1: TTestTable\n"
    "      TableName = 'GameList'\n"
    "    end\n"
    "  end\n"
    "  object TTestTable\n"
    "  end\n"
    "end\n";

TEST(FormDescriptionTest, RoundTripWritesTheSameText) {
    TTestForm form(nullptr);
    LoadedLog.clear();
    ReadFormDescription(FullText, form);
    EXPECT_EQ(WriteFormDescription(form), FullText);

    // The lookup ignores case: the description calls it Session1.
    auto* session = dynamic_cast<TTestSession*>(form.FindComponent("session1"));
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->SessionName, "It's\r\nmine");
    EXPECT_EQ(session->Data, (std::vector<unsigned char>{0x00, 0xFF, 0x10}));
    EXPECT_EQ(session->Options, 5u);
    EXPECT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Tag(), -3);
}

TEST(FormDescriptionTest, StoredDefaultsAndNeverWrittenPropertiesAreLeftOut) {
    TTestForm form(nullptr);
    form.SetName("Form1");
    auto* session = new TTestSession(&form);
    session->SetName("S");
    session->RemotePassword = "secret";
    session->Ratio = 1;
    // Tag, Active and LockRetryCount are at their defaults and RemotePassword is never stored, so
    // none of them appears. SessionName is defined as stored without condition and is written even
    // when empty. Ratio keeps a decimal point although it is a whole number.
    EXPECT_EQ(WriteFormDescription(form),
              "object Form1: TTestForm\n"
              "  object S: TTestSession\n"
              "    Ratio = 1.0\n"
              "    SessionName = ''\n"
              "  end\n"
              "end\n");

    // Still read when a description holds it (in any case of its name).
    TTestForm read(nullptr);
    ReadFormDescription(
        "object Form1: TTestForm\n  object S: TTestSession\n    remotepassword = 'pw'\n  end\nend", read);
    EXPECT_EQ(dynamic_cast<TTestSession*>(read.Components(0))->RemotePassword, "pw");
}

TEST(FormDescriptionTest, LoadedRunsAfterTheWholeTextWithTheRememberedValue) {
    TTestForm form(nullptr);
    LoadedLog.clear();
    ReadFormDescription(FullText, form);
    // Owners come before what they own, and siblings follow the text; the empty string is the
    // unnamed table.
    EXPECT_EQ(LoadedLog, (std::vector<std::string>{"fMain", "Session1", "Table1", ""}));
    auto* session = dynamic_cast<TTestSession*>(form.Components(0));
    auto* table = dynamic_cast<TTestTable*>(session->Components(0));
    EXPECT_TRUE(session->ActiveWhenLoaded);
    EXPECT_TRUE(table->SawLoadingInSetter);
    for (TComponent* c : {static_cast<TComponent*>(&form), static_cast<TComponent*>(session),
                          static_cast<TComponent*>(table), form.Components(1)})
        EXPECT_TRUE(c->ComponentState().Empty());

    // A component the owner has already is read into, not made again.
    ReadFormDescription("object fMain: TTestForm\n  object Session1: TTestSession\n    Active = False\n  end\nend",
                        form);
    // The same pointer proves that Session1 was matched by its name and reused.
    EXPECT_EQ(form.Components(0), session);
    EXPECT_FALSE(session->Active);
}

TEST(FormDescriptionTest, FaultyTextsRaiseAndLeaveNothingBehind) {
    struct TCase {
        std::string Text;
        std::string Message;  // a part of the message
    } cases[] = {
        {"object F: TTestForm\n  object S: TTestSession\n    SessionName = 'open\n  end\nend", "line 3: unterminated string"},
        {"object F: TTestForm\n  object S: TTestSession\n  end\n", "line 4: missing 'end' of TTestForm"},
        {"object F: TTestForm\n  object X: TNoSuchClass\n  end\nend", "line 2: Class TNoSuchClass not found"},
        {"object F: TTestForm\n  object S: TTestSession\n    Colour = 1\n  end\nend", "line 3: Property Colour does not exist"},
        {"object F: TTestForm\n  object S: TTestSession\n    Active = 5\n  end\nend", "line 3: Error reading S.Active: Invalid property value"},
        {"object F: TTestForm\n  object S: TTestSession\n    LockRetryCount = 300\n  end\nend", "S.LockRetryCount: Invalid property value"},
        {"object F: TTestForm\n  object S: TTestSession\n    LockProtocol = lpNone\n  end\nend", "S.LockProtocol: Invalid property value"},
        {"object F: TTestForm\n  object S: TTestSession\n    Options = [soOne, soFour]\n  end\nend", "S.Options: Invalid property value"},
        {"object F: TTestForm\n  object S: TTestSession\n    SessionName = 'Refused'\n  end\nend", "S.SessionName: Session name Refused is not valid."},
        {"object F: TTestForm\n  object S: TTestSession\n    Data = {0F1}\n  end\nend", "line 3: odd number of hex digits"},
        {"object F: TTestForm\n  object S: TTestSession\n    Data = {0G}\n  end\nend", "invalid character in binary data"},
        {"object F: TTestForm\n  object S: TTestSession\n    Tag = 99999999999999999999\n  end\nend", "invalid number"},
        {"object F: TTestForm\n  object S: TTestSession\n    Tag = 1 2\n  end\nend", "line 3: expected the end of the line"},
        {"object F: TTestForm\n  object S: TTestSession\n    SessionName = #300\n  end\nend", "invalid character code"},
        {"object F: TTestForm\n  object S: TTestSession\n    SQL = ('a' 1)\n  end\nend", "expected a string or ')'"},
        {"object F: TTestForm\n  object 9S: TTestSession\n  end\nend", "line 2: expected a component name or class name"},
        {"object F: TTestForm\n  object S: TTestSession\n  end\n  object s: TTestTable\n  end\nend", "line 4: A component named s already exists"},
        {"object F: TTestForm\nend\nend", "line 3: text after the final end"},
        {"object F: TTestTable\nend", "line 1: the description is of a TTestTable, not of a TTestForm"},
        {"", "line 1: expected 'object'"},
        {"object F: TTestForm\n  Tag = \x01\nend", "unexpected character"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TTestForm form(nullptr);
        try {
            ReadFormDescription(c.Text, form);
            // Does not leave the loop, so the checks on the form below still run for this case.
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        // Components made before the fault must be freed again. In the case with S and s, the
        // first is complete when the second is refused, yet the form ends up owning nothing.
        EXPECT_EQ(form.ComponentCount(), 0);
        EXPECT_TRUE(form.ComponentState().Empty());
    }

    // Ten thousand objects opened inside one another and never closed. The reader has to answer
    // with an ordinary error; recursion without a bound could exhaust the stack instead.
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "object TTestTable\n";
    TTestForm form(nullptr);
    EXPECT_THROW(ReadFormDescription("object F: TTestForm\n" + deep, form), EReadError);
}

TEST(FormDescriptionTest, ValuesTheTextCannotHoldAreRefused) {
    TTestForm form(nullptr);
    auto* session = new TTestSession(&form);
    // Infinity differs from 0, so Ratio counts as stored and reaches the writer, which raises
    // rather than write a number that could not be read back.
    session->Ratio = std::numeric_limits<double>::infinity();
    EXPECT_THROW(WriteFormDescription(form), EWriteError);
}

}  // namespace
}  // namespace platform
