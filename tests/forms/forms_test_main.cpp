// The main of the forms tests (tests/forms/modal_driver.h). This binary's own main: the
// shared one of tests/support is left out of the link.
#include "tests/forms/modal_driver.h"

int main(int argc, char** argv) {
    return platform::test::RunFormsTests(argc, argv);
}
