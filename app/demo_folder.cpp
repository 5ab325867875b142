/*
 * Builds a folder of small shell-script games and the two database tables that the menu reads.
 * MakeDemoFolder drives the work: directories first, then the optional game program, one script
 * for each entry of DemoGames, and the tables last. Scripts and GameList are made from the same
 * list, so the paths in the table match the files on disk. An error leaves as an exception and
 * does not undo the earlier steps.
 */
#include "app/demo_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "components/quarne_table.h"
#include "platform/data/field.h"

namespace orbelin {

namespace {

// Low byte first, whatever the machine's own byte order, as a bitmap header needs it; out must
// already reach at + 1.
void PutU16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    PutU16(out, at, value & 0xFFFF);
    PutU16(out, at + 2, value >> 16);
}

void MakeDirectory(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) throw std::runtime_error("cannot create " + path + ": " + error.message());
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    {
        // The inner block closes the stream before the mode is set and before CopyGameProgram
        // renames the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error("cannot make " + path + " executable: " + std::strerror(errno));
}

std::string HexColour(uint32_t colour) {
    // Six digits and the closing zero take seven bytes, and the mask rules out a longer number.
    // Leading zeros stay, because ParseColour accepts exactly six digits: 0x00FF00 gives "00FF00".
    char text[8];
    std::snprintf(text, sizeof text, "%06X", colour & 0xFFFFFF);
    return text;
}

// A game's script: the demo game's window when the folder has its program, else a wait.
void WriteGameProgram(const std::string& path, const TDemoGame& game, const TDemoOptions& options) {
    std::string script = "#!/bin/sh\n";
    if (options.GameProgram.empty()) {
        script += "# A demo game: it plays for a moment and ends.\nsleep " + std::to_string(options.PlaySeconds) + "\n";
    } else {
        // The program is looked up beside the script, so the folder works wherever it lies. exec
        // replaces the shell, so the process started for the script is the game itself and ends
        // with it. The quotes keep a title with spaces one argument.
        script += "# A demo game: its window shows until it is closed or its time is up.\n"
                  "exec \"$(dirname \"$0\")/orbelin-game\" '" + game.Title + "' " + HexColour(game.Colour) + " " +
                  std::to_string(options.PlaySeconds) + "\n";
    }
    WriteFile(path, script, 0755);
}

void CopyGameProgram(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + from);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A new file, not one rewritten in place: a game still running keeps its own.
    const std::string part = to + ".new";
    WriteFile(part, bytes, 0755);
    // Both names are in one directory, so the rename swaps the finished file in as a single step.
    if (::rename(part.c_str(), to.c_str()) != 0)
        throw std::runtime_error("cannot write " + to + ": " + std::strerror(errno));
}

// The table to make, or none when it exists and is kept.
std::unique_ptr<quarne::TQUARNETable> NewTable(const std::string& folder, const std::string& name, bool keep) {
    // The table has no owner component, so the returned pointer alone frees it. It is only named
    // here: the caller still adds the fields and calls CreateTable.
    auto table = std::make_unique<quarne::TQUARNETable>(nullptr);
    table->SetDatabaseName(folder);
    table->SetTableName(name);
    if (table->TableExists()) {
        if (keep) return nullptr;
        // The records go with the table, so for GameTime this drops the play time recorded so far.
        table->DeleteTable();
    }
    return table;
}

void MakeGameList(quarne::TQUARNETable& list) {
    list.FieldDefs().Add("ID", platform::ftAutoInc, 0, false);
    list.FieldDefs().Add("Title", platform::ftString, 40, true);
    list.FieldDefs().Add("Description", platform::ftString, 120, false);
    list.FieldDefs().Add("path", platform::ftString, 120, true);
    list.FieldDefs().Add("Graphic", platform::ftGraphic, 0, false);
    list.IndexDefs().Add("", "ID", {platform::ixPrimary, platform::ixUnique});
    list.CreateTable();
    list.Open();
    for (const TDemoGame& game : DemoGames()) {
        const std::vector<uint8_t> picture = MakeBitmap(48, 36, game.Colour);
        list.Append();
        list.FieldByName("Title")->SetAsString(game.Title);
        list.FieldByName("Description")->SetAsString(game.Description);
        // Relative to the demo folder; the menu puts its own directory in front. ID is left unset
        // here because it is an auto-increment field.
        list.FieldByName("path")->SetAsString("games/" + game.Program);
        // Built from iterators, the string keeps the zero bytes of the picture.
        list.FieldByName("Graphic")->SetAsString(std::string(picture.begin(), picture.end()));
        list.Post();
    }
    list.Close();
}

}  // namespace

const std::vector<TDemoGame>& DemoGames() {
    static const std::vector<TDemoGame> games = {
        {"Star Catcher", "Catch the falling stars before they reach the ground", "star_catcher.sh", 0xF0C020},
        {"Balloon Pop", "Pop the balloons, but leave the green ones", "balloon_pop.sh", 0xE04040},
        {"Maze Runner", "Find the way out of the maze", "maze_runner.sh", 0x4060E0},
        {"Memory Cards", "Turn two cards and find the pairs", "memory_cards.sh", 0x40B040},
        {"Colour Match", "Match every shape with its colour", "colour_match.sh", 0xB040C0},
        {"Number Hop", "Hop from number to number in the right order", "number_hop.sh", 0x30B0B0},
    };
    return games;
}

std::vector<uint8_t> MakeBitmap(int width, int height, uint32_t colour) {
    // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and become 16,
    // while 48 pixels take 144 and need no padding.
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    const size_t pixelBytes = rowBytes * static_cast<size_t>(height);
    // The pixels follow a 14-byte file header and a 40-byte info header. A 48 x 36 picture has 144
    // * 36 = 5184 pixel bytes, 5238 in all. The zero fill already sets the padding and the header
    // fields not written below, among them "no compression".
    std::vector<uint8_t> bmp(54 + pixelBytes, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutU32(bmp, 2, static_cast<uint32_t>(bmp.size()));
    PutU32(bmp, 10, 54);
    PutU32(bmp, 14, 40);
    PutU32(bmp, 18, static_cast<uint32_t>(width));
    PutU32(bmp, 22, static_cast<uint32_t>(height));
    PutU16(bmp, 26, 1);
    PutU16(bmp, 28, 24);
    PutU32(bmp, 34, static_cast<uint32_t>(pixelBytes));
    const double cx = width / 2.0, cy = height / 2.0, r = std::min(width, height) * 0.4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Measured from the pixel's centre, hence the 0.5, which keeps the disc symmetric.
            // Bitmap rows run from the bottom up, and that symmetry makes the order of y
            // irrelevant here.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const uint32_t c = dx * dx + dy * dy <= r * r ? colour : 0xFFFFFF;
            uint8_t* p = &bmp[54 + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 3];
            p[0] = static_cast<uint8_t>(c);        // blue
            p[1] = static_cast<uint8_t>(c >> 8);   // green
            p[2] = static_cast<uint8_t>(c >> 16);  // red
        }
    }
    return bmp;
}

bool MakeDemoFolder(const std::string& folder, const TDemoOptions& options) {
    MakeDirectory(folder);
    MakeDirectory(folder + "/games");
    if (!options.GameProgram.empty()) CopyGameProgram(options.GameProgram, folder + "/games/orbelin-game");
    for (const TDemoGame& game : DemoGames())
        WriteGameProgram(folder + "/games/" + game.Program, game, options);
    bool made = false;
    if (auto list = NewTable(folder, "GameList", options.KeepTables)) {
        MakeGameList(*list);
        made = true;
    }
    // GameTime is created without a record; the menu appends the first one when it records a play
    // time.
    if (auto times = NewTable(folder, "GameTime", options.KeepTables)) {
        times->FieldDefs().Add("LastTime", platform::ftFloat, 0, false);
        times->FieldDefs().Add("TotalTime", platform::ftFloat, 0, false);
        times->CreateTable();
        made = true;
    }
    return made;
}

void MakeDemoFolder(const std::string& folder, int playSeconds) {
    // KeepTables stays false, so calling this on a folder in use deletes its tables first.
    TDemoOptions options;
    options.PlaySeconds = playSeconds;
    MakeDemoFolder(folder, options);
}

}  // namespace orbelin
