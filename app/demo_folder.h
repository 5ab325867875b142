// The demo folder: what a newcomer needs to see the menu work. MakeDemoFolder writes, into a
// folder of its own, the two tables the menu reads (GameList with a handful of games, each
// with a generated picture, a title, a description and the path of a tiny game program, and
// an empty GameTime) and the game programs themselves (shell scripts that show nothing and
// end after a moment, so the menu's wait and time keeping can be seen).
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

// Creates folder (and folder/games) and fills it; existing tables are replaced. Raises the
// engine's or the components' errors.
void MakeDemoFolder(const std::string& folder, int playSeconds = 2);

}  // namespace orbelin
