// The users a server knows: each user's name with a salted hash of the password, kept in
// the users file, one user a line:
//
//   name:pbkdf2-sha256:iterations:salt in hex:hash in hex
//
// The hash is PBKDF2-HMAC-SHA256 (OpenSSL) over the password with a salt of 16 random bytes
// of its own. A password is never stored or logged; a login compares the hash of what the
// client sent with the stored one in constant time, and an unknown user costs the same
// hashing as a known one.
//
// Contract: Load refuses (std::runtime_error) a users file that others than its owner may
// read or write, and a line it cannot read; a missing file is no user. WriteUser replaces
// or adds one entry and writes the file anew with mode 0600. Verify may be called from
// several threads at once after Load.
#pragma once

#include <map>
#include <string>

namespace quarne::server {

class TUserStore {
public:
    static constexpr int Iterations = 200000;
    static constexpr size_t SaltSize = 16;
    static constexpr size_t HashSize = 32;

    void Load(const std::string& path);
    bool Verify(const std::string& user, const std::string& password) const;
    int Count() const { return static_cast<int>(Entries.size()); }

    // Adds or replaces the user's entry in the users file at path, with a new salt.
    static void WriteUser(const std::string& path, const std::string& user,
                          const std::string& password);
    // The reason a name cannot be a user's; empty when it can.
    static std::string NameProblem(const std::string& user);

private:
    struct TEntry {
        int Iterations = 0;
        std::string Salt;
        std::string Hash;
    };
    static TEntry ParseLine(const std::string& line, std::string& user);
    static std::string EntryLine(const std::string& user, const TEntry& entry);
    static std::string Derive(const std::string& password, const std::string& salt, int iterations);
    static void CheckPrivate(const std::string& path);

    std::map<std::string, TEntry> Entries;
};

}  // namespace quarne::server
