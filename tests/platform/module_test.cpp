// The one module loader: a module is found as the helper files are, and called only when the
// version of its interface is the one the program was built with; otherwise nothing of it runs
// and the reason names the module, its file and both versions.
#include "platform/executable_folder.h"
#include "platform/module.h"
#include "support/filelist_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using filelist_fixtures::TempFolder;

// The request names this variable as its environment, so each case sets or unsets it through
// ScopedVariable and nothing carries over between cases.
constexpr const char* kVariable = "PIXELVANE_TEST_MODULE";

// Sets `name` to `value` for the life of the object (unset when `value` is null).
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : m_name(name)
    {
        // The comma expression saves the old text and notes that the variable existed, so the
        // destructor can tell an empty value from an absent one.
        if (const char* old = std::getenv(name)) m_old = old, m_had = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable()
    {
        // Puts back exactly what was there before: the saved text, or no variable at all.
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    // A copy would restore the saved value a second time, perhaps after a later ScopedVariable had
    // changed it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

// Every case uses the same file name, variable and title, so the expected messages can be spelt
// out in full. Only the required version and the entry symbol vary.
platform::ModuleRequest testModule(unsigned version, const char* entry = "pixelvane_test_entry")
{
    return {.file = "pixelvane-test-module.so",
            .environment = kVariable,
            .title = "the test module",
            .entry = entry,
            .version = version};
}

TEST(ModuleLoader, CallsAModuleOfItsOwnVersionAndRefusesAnyOther)
{
    // Both paths and the version come from the build as macros: one module built with an interface
    // version, one built without any.
    const std::string versioned = PIXELVANE_TEST_MODULE;
    const std::string unversioned = PIXELVANE_TEST_MODULE_UNVERSIONED;
    const std::string mine = std::to_string(PIXELVANE_TEST_MODULE_VERSION);
    const std::string other = std::to_string(PIXELVANE_TEST_MODULE_VERSION + 1);
    struct Case {
        std::string file;
        unsigned version;
        const char* entry;
        std::string problem; // empty: loaded
    };
    // Each refusal names the title, the chosen file and both versions. A module with no version
    // shows as "none", and version 0 gets no special treatment. A missing entry symbol gets its
    // own message, separate from a version mismatch.
    const Case cases[] = {
        {versioned, PIXELVANE_TEST_MODULE_VERSION, "pixelvane_test_entry", ""},
        {versioned, PIXELVANE_TEST_MODULE_VERSION + 1, "pixelvane_test_entry",
         "the test module is of another version (" + versioned + ": " + mine + ", this program needs " +
             other + ")"},
        {versioned, 0, "pixelvane_test_entry",
         "the test module is of another version (" + versioned + ": " + mine + ", this program needs 0)"},
        {unversioned, PIXELVANE_TEST_MODULE_VERSION, "pixelvane_test_entry",
         "the test module is of another version (" + unversioned + ": none, this program needs " + mine +
             ")"},
        {versioned, PIXELVANE_TEST_MODULE_VERSION, "pixelvane_other_entry",
         "the test module " + versioned + " has no entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " as version " + std::to_string(c.version) + ", entry " + c.entry);
        const ScopedVariable chosen(kVariable, c.file.c_str());
        const platform::LoadedModule loaded = platform::loadModule(testModule(c.version, c.entry));
        EXPECT_EQ(loaded.problem, c.problem);
        // ASSERT instead of EXPECT stops the loop before a wrong non-null entry could be called on
        // the next line.
        ASSERT_EQ(loaded.entry != nullptr, c.problem.empty());
        // The entry of the test module returns 7, which shows the symbol resolved to code that can
        // be called.
        if (loaded.entry) EXPECT_EQ(reinterpret_cast<int (*)()>(loaded.entry)(), 7);
    }
}

TEST(ModuleLoader, AModuleThatIsNotThereSaysSo)
{
    {
        // An explicit path that cannot be opened. Only the start of the message is fixed, so rfind
        // at position 0 checks it as a prefix.
        const ScopedVariable chosen(kVariable, "/nonexistent/pixelvane-test-module.so");
        const platform::LoadedModule loaded = platform::loadModule(testModule(PIXELVANE_TEST_MODULE_VERSION));
        EXPECT_EQ(loaded.entry, nullptr);
        EXPECT_EQ(loaded.problem.rfind(
                      "the test module cannot be loaded: /nonexistent/pixelvane-test-module.so", 0),
                  0u)
            << loaded.problem;
    }
    // With the variable unset, the loader searches beside the program and in the libexec folder.
    // Finding neither, it names both places.
    const ScopedVariable none(kVariable, nullptr);
    const platform::LoadedModule loaded = platform::loadModule(testModule(PIXELVANE_TEST_MODULE_VERSION));
    EXPECT_EQ(loaded.entry, nullptr);
    EXPECT_EQ(loaded.problem, "the test module cannot be loaded: pixelvane-test-module.so is neither beside "
                              "the program nor in ../libexec/pixelvane/");
}

// The one lookup of helper files: the variable named for the file, else beside the decoder helper
// PIXELVANE_DECODER names, else beside the program.
TEST(HelperFiles, TheVariableFirstThenTheNamedHelpersFolderThenTheProgramsFolder)
{
    const std::string name = "pixelvane-test-helper.so";
    const TempFolder programs;
    // The decoder-helper variable is unset and the executable folder points at a fresh temporary
    // folder, so the program's folder is the only fallback the lookup can reach.
    const ScopedVariable programFolder("PIXELVANE_DECODER", nullptr);
    platform::useExecutableFolder(programs.path());
    const std::string besideTheProgram = programs.write(name, "x");
    {
        const ScopedVariable chosen(kVariable, "/anywhere/else.so");
        EXPECT_EQ(platform::findHelperFile(name, R_OK, kVariable), "/anywhere/else.so"); // taken as it stands
    }
    const ScopedVariable unset(kVariable, nullptr);
    // Once the file's own variable is gone, a readable file beside the program is found.
    EXPECT_EQ(platform::findHelperFile(name, R_OK, kVariable), besideTheProgram);
    EXPECT_EQ(platform::findHelperFile(name, X_OK, kVariable), ""); // not a program
    const TempFolder helpers;
    const std::string besideTheHelper = helpers.write(name, "x");
    {
        // The named helper file is never written. What counts is that its folder holds the
        // requested file.
        const ScopedVariable helper("PIXELVANE_DECODER", (helpers / "pixelvane-decoder").c_str());
        EXPECT_EQ(platform::findHelperFile(name, R_OK, kVariable), besideTheHelper);
    }
    {
        // A helper whose folder lacks the file makes the lookup fall through to the program's
        // folder instead of failing.
        const ScopedVariable helper("PIXELVANE_DECODER", "/nonexistent/pixelvane-decoder");
        EXPECT_EQ(platform::findHelperFile(name, R_OK, kVariable), besideTheProgram);
    }
    // Clears the folder set above so it does not reach other tests.
    platform::useExecutableFolder({});
}

} // namespace
