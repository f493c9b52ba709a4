// A module for the tests of the module loader, built twice: exporting the version
// PIXELVANE_TEST_MODULE_VERSION (which no interface of the program has), and without any version.
// Its entry answers 7.
#include "platform/module.h"

#ifdef PIXELVANE_TEST_MODULE_VERSION
PIXELVANE_MODULE_VERSION(PIXELVANE_TEST_MODULE_VERSION);
#endif

extern "C" [[gnu::visibility("default")]] int pixelvane_test_entry()
{
    return 7;
}
