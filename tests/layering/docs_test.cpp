// The README and the architecture document against the tree: the layer drawing names only
// folders that exist, and a part of the system that is still to come (SQL, the remote
// client, the server) is called planned where the README says what QUARNE is, and named in
// its last section, what the system does not do, until its folder exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quarne {
namespace {

namespace fs = std::filesystem;

const fs::path Root = QUARNE_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first fenced block of a Markdown text.
std::string FirstBlock(const std::string& text) {
    const size_t start = text.find("```\n");
    if (start == std::string::npos) return {};
    const size_t end = text.find("```", start + 4);
    return text.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
}

// The sentences of a paragraph (split at ". ", the paragraph's line breaks as blanks).
std::vector<std::string> Sentences(std::string paragraph) {
    for (char& c : paragraph)
        if (c == '\n') c = ' ';
    std::vector<std::string> sentences;
    size_t from = 0;
    while (from < paragraph.size()) {
        size_t end = paragraph.find(". ", from);
        if (end == std::string::npos) end = paragraph.size();
        sentences.push_back(paragraph.substr(from, end - from));
        from = end + 2;
    }
    return sentences;
}

TEST(Docs, TheArchitecturesLayerDrawingNamesOnlyFoldersThatExist) {
    const std::string drawing = FirstBlock(ReadText(Root / "docs/architecture.md"));
    ASSERT_FALSE(drawing.empty());
    std::istringstream lines(drawing);
    std::string line;
    int folders = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // A drawn layer is a folder with its delimiter; continuation lines start otherwise.
        if (first.empty() || first.back() != '/') continue;
        ++folders;
        EXPECT_TRUE(fs::is_directory(Root / first)) << first << " is drawn but not in the tree";
    }
    EXPECT_GE(folders, 5);
}

TEST(Docs, TheReadmeCallsWhatIsStillToComePlannedAndNamesItAsNotDone) {
    const std::string readme = ReadText(Root / "README.md");
    const size_t start = readme.find("\n\n") + 2;
    const std::string first = readme.substr(start, readme.find("\n\n", start) - start);
    const size_t last = readme.find("## What the system does not do");
    ASSERT_NE(last, std::string::npos);
    const std::string notDone = readme.substr(last);
    struct Part {
        const char* Words;
        const char* Folder;
    };
    // The remote client stands on the socket layer of platform/net, which comes with it.
    for (const Part part : {Part{"SQL", "engine/sql"}, Part{"remote client", "platform/net"},
                            Part{"server", "server"}}) {
        if (fs::exists(Root / part.Folder)) continue;
        for (const std::string& sentence : Sentences(first)) {
            if (sentence.find(part.Words) == std::string::npos) continue;
            EXPECT_NE(sentence.find("planned"), std::string::npos)
                << "the README's first paragraph claims " << part.Words << ": " << sentence;
        }
        EXPECT_NE(notDone.find(part.Words), std::string::npos)
            << "the README's last section does not name " << part.Words;
    }
}

}  // namespace
}  // namespace quarne
