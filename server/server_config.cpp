/*
 * Reads the server's settings from a text file of 'key = value' lines and answers which databases
 * are served and what a user may do on them. LoadServerConfig trims and splits each line, picks
 * the setting by the key's first word and its number of words, and converts the value with small
 * helpers, whose exceptions it rethrows with the path and line number. Checks that span several
 * lines wait until the whole file is read. Database names are matched without regard to case, so
 * Rights keeps them in upper case and RightsOf looks them up the same way.
 */
#include "server/server_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/session/server_hooks.h"
#include "platform/classes/text_blanks.h"
#include "platform/classes/text_case.h"

namespace quarne::server {

namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string_view text) { return std::string(platform::TrimBlankOrControl(text)); }

// The whole text has to be consumed: for '80x' stoi stops after 2 of 3 characters, so it is
// refused. Text that is no number, or too big for an int, makes stoi throw, which used = 0 turns
// into the same message.
int NumberSetting(const std::string& value, int low, int high) {
    size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || number < low || number > high)
        throw std::runtime_error("a number from " + std::to_string(low) + " to " +
                                 std::to_string(high) + " is needed, not '" + value + "'");
    return number;
}

bool FlagSetting(const std::string& value) {
    const std::string word = platform::AsciiUpperText(value);
    if (word == "YES" || word == "TRUE" || word == "1") return true;
    if (word == "NO" || word == "FALSE" || word == "0") return false;
    throw std::runtime_error("yes or no is needed, not '" + value + "'");
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Relative paths count from the configuration's folder, not the current one: '../data' with the
// folder /etc/quarne becomes /etc/data. The normalising is textual and does not ask whether the
// path exists.
std::string FromFolder(const fs::path& folder, const std::string& path) {
    const fs::path given(path);
    return (given.is_absolute() ? given : folder / given).lexically_normal().string();
}

}  // namespace

// The pointer leads into Databases and is good only until that vector changes.
const TServedDatabase* TServerConfig::FindDatabase(const std::string& name) const {
    const std::string wanted = Trimmed(name);
    for (const TServedDatabase& database : Databases)
        if (platform::SameAsciiText(database.Name, wanted)) return &database;
    return nullptr;
}

// An unknown user and a database without an entry both give 0, no rights.
uint8_t TServerConfig::RightsOf(const std::string& user, const std::string& database) const {
    const auto of = Rights.find(user);
    if (of == Rights.end()) return 0;
    const auto on = of->second.find(platform::AsciiUpperText(Trimmed(database)));
    return on == of->second.end() ? 0 : on->second;
}

// Rights add up: 'READ INSERT' gives drRead | drInsert. NONE adds nothing and takes nothing away,
// so 'NONE READ' is drRead, and an empty text gives 0.
uint8_t ParseRights(const std::string& words) {
    static const std::map<std::string, uint8_t> Named = {
        {"READ", drRead},     {"INSERT", drInsert}, {"UPDATE", drUpdate}, {"DELETE", drDelete},
        {"CREATE", drCreate}, {"ALTER", drAlter},   {"DROP", drDrop},     {"ALL", AllDatabaseRights},
        {"NONE", 0}};
    uint8_t rights = 0;
    for (const std::string& word : Words(words)) {
        const auto found = Named.find(platform::AsciiUpperText(word));
        if (found == Named.end()) throw std::runtime_error("unknown right '" + word + "'");
        rights |= found->second;
    }
    return rights;
}

TServerConfig LoadServerConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the configuration " + path);
    const fs::path folder = fs::absolute(path).parent_path();
    TServerConfig config;
    config.FromFile = true;
    // Set before the lines are read, so a USERS line replaces it.
    config.UsersFile = FromFolder(folder, TServerConfig::DefaultUsersFileName);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        try {
            const std::string text = Trimmed(line);
            if (text.empty() || text[0] == '#') continue;
            // Only the first '=' divides, so 'database sales = data/a=b' keeps 'data/a=b' as its
            // value.
            const size_t equals = text.find('=');
            if (equals == std::string::npos) throw std::runtime_error("'key = value' is needed");
            const std::vector<std::string> key = Words(text.substr(0, equals));
            const std::string value = Trimmed(text.substr(equals + 1));
            if (key.empty()) throw std::runtime_error("the key is missing");
            const std::string name = platform::AsciiUpperText(key[0]);
            // A known name with another count of words ends as an unknown setting: 'database my
            // sales = x' has 3 words in its key. Where a one-word setting is repeated, the last
            // line wins.
            if (key.size() == 1 && name == "LISTEN") {
                config.ListenAddress = value;
            } else if (key.size() == 1 && name == "PORT") {
                config.Port = NumberSetting(value, 0, 65535);
            } else if (key.size() == 1 && name == "USERS") {
                config.UsersFile = FromFolder(folder, value);
            } else if (key.size() == 1 && name == "MAX-CONNECTIONS") {
                config.MaxConnections = NumberSetting(value, 1, 100000);
            } else if (key.size() == 1 && name == "RESUME-WINDOW") {
                config.ResumeWindowSeconds = NumberSetting(value, 0, 86400);
            } else if (key.size() == 1 && name == "LOGIN-DELAY") {
                config.LoginDelayMs = NumberSetting(value, 0, 60000);
            } else if (key.size() == 1 && name == "CERTIFICATE") {
                config.Certificate = FromFolder(folder, value);
            } else if (key.size() == 1 && name == "KEY") {
                config.Key = FromFolder(folder, value);
            } else if (key.size() == 1 && name == "ALLOW-PLAINTEXT") {
                config.AllowPlaintext = FlagSetting(value);
            } else if (key.size() == 2 && name == "DATABASE") {
                if (config.FindDatabase(key[1]) != nullptr)
                    throw std::runtime_error("the database " + key[1] + " is named twice");
                if (key[1].size() > 255) throw std::runtime_error("the database name is too long");
                const std::string databaseFolder = FromFolder(folder, value);
                if (!fs::is_directory(databaseFolder))
                    throw std::runtime_error("the folder " + databaseFolder + " does not exist");
                config.Databases.push_back({key[1], databaseFolder});
            } else if (key.size() == 3 && name == "RIGHTS") {
                // 'rights clerk sales = read' is stored under clerk and SALES; a second line for
                // the same pair replaces the first instead of adding to it.
                config.Rights[key[1]][platform::AsciiUpperText(key[2])] = ParseRights(value);
            } else {
                throw std::runtime_error("unknown setting '" + Trimmed(text.substr(0, equals)) + "'");
            }
        } catch (const std::runtime_error& error) {
            // A filesystem error from is_directory is a std::runtime_error too, so it also gets
            // the line number.
            throw std::runtime_error(path + ", line " + std::to_string(number) + ": " + error.what());
        }
    }
    // Done after the loop so that a rights line may stand before the line of its database.
    for (const auto& [user, databases] : config.Rights)
        for (const auto& [database, rights] : databases)
            if (config.FindDatabase(database) == nullptr)
                throw std::runtime_error(path + ": rights of " + user + " name the database " +
                                         database + ", which is not served");
    if (config.Certificate.empty() != config.Key.empty())
        throw std::runtime_error(path + ": a certificate needs its key and a key its certificate");
    return config;
}

}  // namespace quarne::server
