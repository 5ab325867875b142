/*
 * Keeps users in a text file, one line each with a salted password hash, and checks passwords
 * against it. Load brings the file into Entries; Verify works from Entries alone, deriving a hash
 * from the offered password with the stored salt and iteration count. WriteUser changes the file
 * and not Entries, so a new password counts only after the next Load. EntryLine writes the form
 * that ParseLine reads, and the two must change together.
 */
#include "server/user_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace quarne::server {

namespace {

// Names what Derive computes; ParseLine refuses an entry with any other scheme.
constexpr const char* Scheme = "pbkdf2-sha256";

std::string ToHex(const std::string& bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, since a byte such as 0xF0 held in a signed char would give a negative index.
    for (const unsigned char c : bytes) {
        text += Digits[c >> 4];
        text += Digits[c & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::string& bytes) {
    // An odd length is refused first, so text[i + 1] below exists. Empty text succeeds with no
    // bytes, which is why ParseLine tests the salt for emptiness itself. After a failure, bytes
    // may hold the part already read.
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (const char c : {text[i], text[i + 1]}) {
            value <<= 4;
            if (c >= '0' && c <= '9') value |= c - '0';
            else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') value |= c - 'A' + 10;
            else return false;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    // An empty field between colons is kept, but a colon at the end adds none: "a::b" gives three
    // fields, "a:b:" two.
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    return fields;
}

}  // namespace

// Answers an empty text for a usable name. ':' would split the entry's fields and a line feed
// would end its line; bytes from 128 up pass, so UTF-8 names are possible.
std::string TUserStore::NameProblem(const std::string& user) {
    if (user.empty()) return "the user name is empty";
    if (user.size() > 255) return "the user name is longer than 255 characters";
    for (const unsigned char c : user)
        if (c <= ' ' || c == ':' || c == 127) return "the user name holds a blank, ':' or a control character";
    return {};
}

std::string TUserStore::Derive(const std::string& password, const std::string& salt,
                               int iterations) {
    unsigned char hash[HashSize];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), HashSize,
                          hash) != 1)
        throw std::runtime_error("the password hash cannot be computed");
    return std::string(reinterpret_cast<const char*>(hash), HashSize);
}

void TUserStore::CheckPrivate(const std::string& path) {
    struct stat status{};
    // A missing file passes, so that WriteUser can make the first one. Mode 640 is refused for its
    // group bit, 600 is accepted.
    if (stat(path.c_str(), &status) != 0) return;
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        throw std::runtime_error("the users file " + path +
                                 " may be read or changed by others than its owner; "
                                 "allow its owner only (chmod 600)");
}

TUserStore::TEntry TUserStore::ParseLine(const std::string& line, std::string& user) {
    const std::vector<std::string> fields = Fields(line);
    TEntry entry;
    // The field count comes first, because the tests after it index the fields. The hash must have
    // exactly HashSize bytes, as Verify compares that many.
    if (fields.size() != 5 || fields[1] != Scheme || !NameProblem(fields[0]).empty() ||
        !FromHex(fields[3], entry.Salt) || !FromHex(fields[4], entry.Hash) ||
        entry.Hash.size() != HashSize || entry.Salt.empty())
        throw std::runtime_error("the entry cannot be read");
    try {
        entry.Iterations = std::stoi(fields[2]);
    } catch (const std::exception&) {
        // Text that is no number, or too large for an int, becomes 0 and is refused by the range
        // check below.
        entry.Iterations = 0;
    }
    // Verify runs this many rounds for a check, so the upper bound also limits how long one login
    // takes.
    if (entry.Iterations < 1000 || entry.Iterations > 100000000)
        throw std::runtime_error("the entry's iteration count is out of range");
    user = fields[0];
    return entry;
}

std::string TUserStore::EntryLine(const std::string& user, const TEntry& entry) {
    return user + ":" + Scheme + ":" + std::to_string(entry.Iterations) + ":" + ToHex(entry.Salt) +
           ":" + ToHex(entry.Hash);
}

void TUserStore::Load(const std::string& path) {
    Entries.clear();
    // No path or no file leaves the store empty, and Verify then refuses everyone.
    if (path.empty() || access(path.c_str(), F_OK) != 0) return;
    CheckPrivate(path);
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the users file " + path);
    std::string line;
    // Skipped lines are counted too, so the number in an error is the line's place in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        try {
            std::string user;
            TEntry entry = ParseLine(line, user);
            // When a user has several lines, the last one counts.
            Entries[user] = std::move(entry);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(path + ", line " + std::to_string(number) + ": " + error.what());
        }
    }
}

bool TUserStore::Verify(const std::string& user, const std::string& password) const {
    // An unknown user is hashed all the same, so that the time of a refusal tells nothing.
    static const TEntry Unknown{Iterations, std::string(SaltSize, '\x5a'), std::string(HashSize, 0)};
    const auto found = Entries.find(user);
    const TEntry& entry = found == Entries.end() ? Unknown : found->second;
    const std::string hash = Derive(password, entry.Salt, entry.Iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, unlike an ordinary comparison
    // that may stop early.
    const bool same = CRYPTO_memcmp(hash.data(), entry.Hash.data(), HashSize) == 0;
    return same && found != Entries.end() && !password.empty();
}

void TUserStore::WriteUser(const std::string& path, const std::string& user,
                           const std::string& password) {
    const std::string problem = NameProblem(user);
    if (!problem.empty()) throw std::runtime_error(problem);
    if (password.empty()) throw std::runtime_error("the password is empty");
    CheckPrivate(path);
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            // The user's old entry is left out; comments and other users keep their order, and the
            // new entry goes to the end.
            if (!line.empty() && line[0] != '#' && Fields(line).size() > 0 && Fields(line)[0] == user)
                continue;
            lines.push_back(line);
        }
    }
    TEntry entry;
    entry.Iterations = Iterations;
    unsigned char salt[SaltSize];
    // A fresh salt for each write, so the same password gives a different hash each time.
    if (RAND_bytes(salt, SaltSize) != 1) throw std::runtime_error("no random salt can be made");
    entry.Salt.assign(reinterpret_cast<const char*>(salt), SaltSize);
    entry.Hash = Derive(password, entry.Salt, entry.Iterations);
    lines.push_back(EntryLine(user, entry));

    const std::string temporary = path + ".new";
    // Beside the target, so that the rename stays within one file system. O_NOFOLLOW makes the
    // open fail when the name is a symbolic link.
    const int handle = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0) throw std::runtime_error("cannot write " + temporary + ": " + std::strerror(errno));
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // The mode given to open applies only to a file it creates, so fchmod sets it on a leftover
    // one too. A short write counts as a failure, and fsync comes before the rename so that the
    // users file's name is not given to data still unwritten.
    const bool written = fchmod(handle, 0600) == 0 &&
                         write(handle, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                         fsync(handle) == 0;
    close(handle);
    // The rename replaces the file in one step: a reader finds the old list or the new one, and
    // after a failure the old one stands.
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        throw std::runtime_error("cannot write the users file " + path);
    }
}

}  // namespace quarne::server
