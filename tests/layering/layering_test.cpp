// The layering of the source tree, kept true as folders arrive: for each source folder the
// folders its sources may include, and which files may include Qt. It reads every .h and .cpp
// under platform/, engine/, components/, server/ and app/ (a folder that does not exist yet is
// simply empty) for its #include lines.
//
//   platform/*        platform/ only; no engine (platform/net among them)
//   platform/classes  platform/classes/ only
//   platform/data     platform/, never platform/forms/
//   engine/storage    platform/, engine/storage/
//   engine/expr       platform/, engine/storage/, engine/expr/
//   engine/session    platform/, engine/storage/, engine/expr/, engine/wire/ (the remote
//                     client speaks the shared protocol), engine/session/; so never
//                     engine/sql/ or server/
//   engine/sql        platform/, engine/storage/, engine/expr/, engine/session/, engine/sql/
//   engine/sql/parser the same, but of engine/sql/ only engine/sql/parser/ (the first stage)
//   engine/sql/planner the same, but of engine/sql/ only parser/ and planner/
//   engine/sql/execution the same, but of engine/sql/ only parser/, planner/, execution/
//   engine/wire       platform/net/, engine/storage/, engine/wire/ (the shared protocol)
//   any other engine/ folder   platform/, engine/
//   components/       platform/, engine/, components/; of engine/sql/ only the statement
//                     face, engine/sql/query_statement.h
//   server/           platform/, engine/, server/
//   app/              platform/, engine/, components/, app/; never engine/sql/
//
// Qt headers (<Q...>) belong to platform/forms, the dialogs (components/ files named
// *_dialog.h or *_dialog.cpp) and app/; every other file includes neither Qt nor
// platform/forms, whose headers are Qt's. A quoted include is looked up beside its file
// first, as the compiler does, so "../session/x.h" counts as what it names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quarne {
namespace {

namespace fs = std::filesystem;

struct TLayerRule {
    std::string Folder;                  // the rule covers this folder and all below it
    std::vector<std::string> MayInclude;  // folder prefixes, each ending in '/'
    // Folder prefixes inside MayInclude that are refused all the same, and the files under
    // them that are allowed after all.
    std::vector<std::string> Never = {};
    std::vector<std::string> Except = {};
};

// The longest matching folder decides.
const std::vector<TLayerRule>& LayerRules() {
    static const std::vector<TLayerRule> rules = {
        {"platform", {"platform/"}},
        {"platform/classes", {"platform/classes/"}},
        {"platform/data", {"platform/"}, {"platform/forms/"}},
        {"engine", {"platform/", "engine/"}},
        {"engine/storage", {"platform/", "engine/storage/"}},
        {"engine/expr", {"platform/", "engine/storage/", "engine/expr/"}},
        {"engine/session",
         {"platform/", "engine/storage/", "engine/expr/", "engine/wire/", "engine/session/"}},
        {"engine/sql",
         {"platform/", "engine/storage/", "engine/expr/", "engine/session/", "engine/sql/"}},
        // The SQL stages each include only the stages before them; the parser is the first.
        {"engine/sql/parser",
         {"platform/", "engine/storage/", "engine/expr/", "engine/session/", "engine/sql/parser/"}},
        {"engine/sql/planner",
         {"platform/", "engine/storage/", "engine/expr/", "engine/session/", "engine/sql/parser/",
          "engine/sql/planner/"}},
        {"engine/sql/execution",
         {"platform/", "engine/storage/", "engine/expr/", "engine/session/", "engine/sql/parser/",
          "engine/sql/planner/", "engine/sql/execution/"}},
        {"engine/wire", {"platform/net/", "engine/storage/", "engine/wire/"}},
        {"components",
         {"platform/", "engine/", "components/"},
         {"engine/sql/"},
         {"engine/sql/query_statement.h"}},
        {"server", {"platform/", "engine/", "server/"}},
        {"app", {"platform/", "engine/", "components/", "app/"}, {"engine/sql/"}},
    };
    return rules;
}

// The folders of the tree that an include can name.
const std::vector<std::string> ProjectFolders = {"platform", "engine", "components", "server",
                                                  "app",      "tests",  "bench"};

struct TViolation {
    std::string File;  // relative to the source root
    int Line = 0;
    std::string Include;  // as written, with its delimiters
    std::string Rule;
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool InFolder(const std::string& path, const std::string& folder) {
    return path == folder || StartsWith(path, folder + "/");
}

const TLayerRule& RuleFor(const std::string& file) {
    const TLayerRule* best = nullptr;
    for (const TLayerRule& rule : LayerRules())
        if (InFolder(file, rule.Folder) &&
            (best == nullptr || rule.Folder.size() > best->Folder.size()))
            best = &rule;
    return *best;  // every scanned file lies under a ruled folder
}

bool MayIncludeQt(const std::string& file) {
    if (InFolder(file, "platform/forms") || InFolder(file, "app")) return true;
    if (!InFolder(file, "components")) return false;
    const std::string stem = fs::path(file).stem().string();
    return stem.size() > 7 && stem.compare(stem.size() - 7, 7, "_dialog") == 0;
}

// The tree path an include names, or empty when it names no file of the project's folders.
std::string ProjectPath(const fs::path& root, const std::string& file, char delimiter,
                        const std::string& name) {
    std::string path;
    if (delimiter == '"') {
        const fs::path beside = (root / file).parent_path() / name;
        if (fs::exists(beside)) {
            const fs::path relative = beside.lexically_normal().lexically_relative(root);
            if (!relative.empty() && *relative.begin() != "..") path = relative.generic_string();
        }
    }
    if (path.empty()) path = fs::path(name).lexically_normal().generic_string();
    for (const std::string& folder : ProjectFolders)
        if (StartsWith(path, folder + "/")) return path;
    return {};
}

std::string Describe(const TLayerRule& rule) {
    std::string text = rule.Folder + " may include only";
    for (const std::string& prefix : rule.MayInclude)
        text += " " + prefix;
    for (const std::string& prefix : rule.Never)
        text += ", never " + prefix;
    for (const std::string& file : rule.Except)
        text += " but " + file;
    return text;
}

bool Allowed(const TLayerRule& rule, const std::string& path) {
    auto under = [&](const std::vector<std::string>& prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](const std::string& p) { return StartsWith(path, p); });
    };
    if (std::find(rule.Except.begin(), rule.Except.end(), path) != rule.Except.end()) return true;
    return under(rule.MayInclude) && !under(rule.Never);
}

void CheckFile(const fs::path& root, const std::string& file, std::vector<TViolation>& found) {
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    const TLayerRule& rule = RuleFor(file);
    const bool qtAllowed = MayIncludeQt(file);
    std::ifstream in(root / file);
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        std::smatch match;
        if (!std::regex_search(text, match, includeLine)) continue;
        const char delimiter = match[1].str()[0];
        const std::string name = match[2].str();
        const std::string written =
            delimiter == '<' ? "<" + name + ">" : "\"" + name + "\"";
        if (delimiter == '<' && name[0] == 'Q') {
            if (!qtAllowed)
                found.push_back({file, line, written,
                                 "Qt belongs to platform/forms, the *_dialog files and app/"});
            continue;
        }
        const std::string path = ProjectPath(root, file, delimiter, name);
        if (path.empty()) continue;
        if (!qtAllowed && InFolder(path, "platform/forms")) {
            found.push_back({file, line, written, "platform/forms brings Qt in"});
            continue;
        }
        if (!Allowed(rule, path)) found.push_back({file, line, written, Describe(rule)});
    }
}

struct TScan {
    std::vector<TViolation> Violations;
    std::vector<std::string> Files;
};

TScan CheckLayering(const fs::path& root) {
    TScan scan;
    for (const char* top : {"platform", "engine", "components", "server", "app"}) {
        if (!fs::is_directory(root / top)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            scan.Files.push_back(entry.path().lexically_relative(root).generic_string());
        }
    }
    std::sort(scan.Files.begin(), scan.Files.end());
    for (const std::string& file : scan.Files)
        CheckFile(root, file, scan.Violations);
    return scan;
}

std::string Report(const std::vector<TViolation>& violations) {
    std::string text;
    for (const TViolation& v : violations)
        text += v.File + ":" + std::to_string(v.Line) + ": #include " + v.Include + " (" +
                v.Rule + ")\n";
    return text;
}

TEST(Layering, SourceTreeKeepsItsLayers) {
    const TScan scan = CheckLayering(QUARNE_SOURCE_DIR);
    // A scan that finds the layers' sources at all: a wrong root must not pass as clean.
    for (const char* folder : {"platform/classes", "engine/storage", "engine/expr", "engine/session"})
        EXPECT_TRUE(std::any_of(scan.Files.begin(), scan.Files.end(),
                                [&](const std::string& f) { return InFolder(f, folder); }))
            << "no sources found in " << folder;
    EXPECT_TRUE(scan.Violations.empty()) << Report(scan.Violations);
}

// "file:line: include" of each violation, in the order found.
std::vector<std::string> Places(const std::vector<TViolation>& violations) {
    std::vector<std::string> places;
    for (const TViolation& v : violations)
        places.push_back(v.File + ":" + std::to_string(v.Line) + ": " + v.Include);
    return places;
}

void WriteFile(const fs::path& root, const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
}

// Every rule on a small tree of its own, with the places each violation is reported at.
TEST(Layering, ReportsEachIncludeAgainstTheLayers) {
    test::TTempDir dir;
    const fs::path root = dir.Path();
    struct TSource {
        std::string File;
        std::string Text;
    };
    const std::vector<TSource> sources = {
        {"engine/storage/table.cpp",
         "#include \"engine/storage/table.h\"\n"
         "#include \"engine/session/cursor.h\"\n"
         "// #include \"engine/session/cursor.h\"\n"
         "#  include <engine/expr/token.h>\n"
         "#include <vector>\n"},
        {"engine/storage/table.h", "#include \"../session/cursor.h\"\n#include \"table.h\"\n"},
        {"engine/expr/token.h",
         "#include \"engine/storage/table.h\"\n#include \"engine/sql/query.h\"\n"
         "#include \"engine/session/cursor.h\"\n"},
        {"engine/session/cursor.h",
         "#include \"engine/expr/token.h\"\n#include \"components/table.h\"\n"
         "#include \"engine/sql/query.h\"\n#include <QString>\n"},
        {"engine/sql/query.h", "#include \"engine/session/cursor.h\"\n#include \"server/s.h\"\n"},
        {"engine/sql/parser/grammar.cpp",
         "#include \"engine/sql/parser/grammar.h\"\n#include \"engine/sql/query.h\"\n"
         "#include \"engine/session/cursor.h\"\n"},
        {"engine/sql/parser/tree.h", "#include \"engine/sql/planner/plan.h\"\n"},
        {"engine/sql/planner/plan.cpp",
         "#include \"engine/sql/parser/tree.h\"\n#include \"engine/sql/query.h\"\n"
         "#include \"components/table.h\"\n"},
        {"platform/classes/list.h",
         "#include \"platform/classes/list.h\"\n#include \"engine/storage/table.h\"\n"
         "#include \"platform/forms/form.h\"\n"},
        {"platform/forms/form.h", "#include <QWidget>\n#include \"platform/classes/list.h\"\n"},
        {"components/table.cpp",
         "#include \"engine/sql/query_statement.h\"\n#include <QObject>\n"
         "#include \"platform/forms/form.h\"\n#include \"app/menu.h\"\n"},
        {"components/password_dialog.cpp",
         "#include <QDialog>\n#include \"platform/forms/form.h\"\n"},
        {"server/s.cpp", "#include \"engine/session/cursor.h\"\n#include \"components/table.h\"\n"},
        {"app/menu.cpp",
         "#include <QApplication>\n#include \"components/table.h\"\n#include \"server/s.h\"\n"
         "#include \"tests/support/temp_dir.h\"\n"},
        {"engine/storage/notes.txt", "#include \"engine/session/cursor.h\"\n"},
    };
    for (const TSource& source : sources)
        WriteFile(root, source.File, source.Text);

    const std::vector<std::string> expected = {
        "app/menu.cpp:3: \"server/s.h\"",
        "app/menu.cpp:4: \"tests/support/temp_dir.h\"",
        "components/table.cpp:2: <QObject>",
        "components/table.cpp:3: \"platform/forms/form.h\"",
        "components/table.cpp:4: \"app/menu.h\"",
        "engine/expr/token.h:2: \"engine/sql/query.h\"",
        "engine/expr/token.h:3: \"engine/session/cursor.h\"",
        "engine/session/cursor.h:2: \"components/table.h\"",
        "engine/session/cursor.h:3: \"engine/sql/query.h\"",
        "engine/session/cursor.h:4: <QString>",
        "engine/sql/parser/grammar.cpp:2: \"engine/sql/query.h\"",
        "engine/sql/parser/tree.h:1: \"engine/sql/planner/plan.h\"",
        "engine/sql/planner/plan.cpp:2: \"engine/sql/query.h\"",
        "engine/sql/planner/plan.cpp:3: \"components/table.h\"",
        "engine/sql/query.h:2: \"server/s.h\"",
        "engine/storage/table.cpp:2: \"engine/session/cursor.h\"",
        "engine/storage/table.cpp:4: <engine/expr/token.h>",
        "engine/storage/table.h:1: \"../session/cursor.h\"",
        "platform/classes/list.h:2: \"engine/storage/table.h\"",
        "platform/classes/list.h:3: \"platform/forms/form.h\"",
        "server/s.cpp:2: \"components/table.h\"",
    };
    EXPECT_EQ(Places(CheckLayering(root).Violations), expected);
}

// The rules for the folders still to come (the SQL engine, the shared protocol, the sockets,
// the server) and inside platform/, each broken once on a small tree, next to includes the
// same rules allow.
TEST(Layering, ReportsEachRuleOfTheFoldersToCome) {
    test::TTempDir dir;
    const fs::path root = dir.Path();
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"engine/sql/plan.cpp",
         "#include \"engine/session/cursor.h\"\n#include \"engine/expr/token.h\"\n"
         "#include \"engine/storage/table.h\"\n#include \"components/table.h\"\n"
         "#include \"server/s.h\"\n#include <QString>\n#include \"engine/wire/items.h\"\n"},
        {"engine/wire/items.h",
         "#include \"engine/storage/table.h\"\n#include \"platform/net/socket.h\"\n"
         "#include \"engine/session/cursor.h\"\n#include \"platform/classes/list.h\"\n"
         "#include \"engine/wire/items.h\"\n"},
        {"platform/net/socket.h",
         "#include \"platform/classes/list.h\"\n#include \"engine/wire/items.h\"\n"
         "#include \"engine/storage/table.h\"\n"},
        {"engine/session/cursor.h",
         "#include \"engine/sql/query_statement.h\"\n#include \"server/s.h\"\n"
         "#include \"engine/wire/items.h\"\n"},
        {"server/s.cpp",
         "#include \"engine/sql/plan.h\"\n#include \"engine/wire/items.h\"\n"
         "#include \"components/table.h\"\n#include <QTcpServer>\n"},
        {"components/query.cpp",
         "#include \"engine/sql/query_statement.h\"\n#include \"engine/sql/plan.h\"\n"
         "#include \"engine/session/cursor.h\"\n"},
        {"app/menu.cpp",
         "#include \"components/table.h\"\n#include \"engine/sql/query_statement.h\"\n"
         "#include \"server/s.h\"\n"},
        {"platform/classes/list.h",
         "#include \"platform/classes/text.h\"\n#include \"platform/data/field.h\"\n"
         "#include \"platform/net/socket.h\"\n"},
        {"platform/data/field.h",
         "#include \"platform/classes/list.h\"\n#include \"platform/shell/open.h\"\n"
         "#include \"platform/forms/form.h\"\n"},
    };
    for (const auto& [file, text] : sources)
        WriteFile(root, file, text);

    const std::vector<std::string> expected = {
        "app/menu.cpp:2: \"engine/sql/query_statement.h\"",
        "app/menu.cpp:3: \"server/s.h\"",
        "components/query.cpp:2: \"engine/sql/plan.h\"",
        "engine/session/cursor.h:1: \"engine/sql/query_statement.h\"",
        "engine/session/cursor.h:2: \"server/s.h\"",
        "engine/sql/plan.cpp:4: \"components/table.h\"",
        "engine/sql/plan.cpp:5: \"server/s.h\"",
        "engine/sql/plan.cpp:6: <QString>",
        "engine/sql/plan.cpp:7: \"engine/wire/items.h\"",
        "engine/wire/items.h:3: \"engine/session/cursor.h\"",
        "engine/wire/items.h:4: \"platform/classes/list.h\"",
        "platform/classes/list.h:2: \"platform/data/field.h\"",
        "platform/classes/list.h:3: \"platform/net/socket.h\"",
        "platform/data/field.h:3: \"platform/forms/form.h\"",
        "platform/net/socket.h:2: \"engine/wire/items.h\"",
        "platform/net/socket.h:3: \"engine/storage/table.h\"",
        "server/s.cpp:3: \"components/table.h\"",
        "server/s.cpp:4: <QTcpServer>",
    };
    EXPECT_EQ(Places(CheckLayering(root).Violations), expected);
}

}  // namespace
}  // namespace quarne
