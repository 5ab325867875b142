// Keys, search and ranges on a local directory and through the server: the key matrix
// (every case of key types, languages, directions and case, against the model of the index
// order), written through a local directory and read, searched and ranged through the
// directory under test, whose cursor builds the keys it sends.
#include <string>

#include "tests/server/remote_fixture.h"
#include "tests/session/key_matrix_support.h"

namespace quarne::test {
namespace {

using RemoteKeys = LocalOrRemote;

TEST_P(RemoteKeys, TheKeyMatrixFollowsTheModel) {
    for (const TKeyCase& c : KeyCases()) {
        SCOPED_TRACE(c.Name);
        CheckKeyCase(c, *LocalDirectory(), *Directory(), std::string("Keys") + c.Name);
    }
}

QUARNE_LOCAL_AND_REMOTE(RemoteKeys);

}  // namespace
}  // namespace quarne::test
