// The demo folder: what a newcomer needs to see the menu work. MakeDemoFolder writes, into a
// folder of its own, the two tables the menu reads (GameList with a handful of games, each
// with a generated picture, a title, a description and the path of a tiny game program, and
// an empty GameTime) and the game programs themselves: shell scripts that show the demo
// game's window (program orbelin-game, copied into the games folder) until it is closed or
// its time is up, or, without that program, wait for their time and end.
//
// A folder made before may be kept: then its tables, and the play time GameTime holds,
// stay as they are, and only what is missing is made (the game programs are written anew).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbelin {

struct TDemoGame {
    std::string Title;
    std::string Description;
    std::string Program;  // the file name of its program in the games folder
    uint32_t Colour;      // 0xRRGGBB of its picture
};

// The games of the demo folder, in their table order.
const std::vector<TDemoGame>& DemoGames();

// A 24-bit Windows bitmap file of width x height pixels: a disc of colour on white, as the
// data-aware image control keeps pictures in a graphic BLOB.
std::vector<uint8_t> MakeBitmap(int width, int height, uint32_t colour);

struct TDemoOptions {
    int PlaySeconds = 2;       // how long each game plays by itself (0: until ended)
    std::string GameProgram;   // orbelin-game to copy into the folder; empty: games that only wait
    bool KeepTables = false;   // an existing table is kept, not made anew
};

// Creates folder (with its parents, and folder/games) and fills it. Returns whether a table was made. Raises
// the engine's or the components' errors, and std::runtime_error for a file it cannot write.
bool MakeDemoFolder(const std::string& folder, const TDemoOptions& options);
// The same with games that only wait, every table made anew.
void MakeDemoFolder(const std::string& folder, int playSeconds = 2);

}  // namespace orbelin
