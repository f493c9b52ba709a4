/*
 * Runs one part of the desktop from a parsed start record: it readies the image libraries, builds
 * the program state from the passed-on arguments (the first as start path, the rest as
 * parameters), rebuilds a null-ended argv for Qt and hands it to the screenshots, uninstall page
 * or window runner.
 */
#include "app/desktop_part.h"

#include "cli/options.h"
#include "desktop/desktop.h"
#include "engine/decode/library_messages.h"

namespace app {

int runDesktopPart(const DesktopStart& start)
{
    engine::initialiseLibraries(); // before any thread of the program uses them
    // A mutable copy, since argv points into these strings through data() and they must outlive
    // the run.
    std::vector<std::string> arguments = start.programArguments;
    ProgramState state = createProgramState(
        arguments.empty() ? "" : arguments.front(),
        arguments.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    // Qt takes the command line as the program got it (its own options such as -platform).
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    // The closing null is not counted in argc.
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());

    const desktop::ProgramRecords records{state.settings, state.formats, state.messages, state.icons};
    switch (start.part) {
    case DesktopPart::Screenshots: {
        // The parameter after -T names the folder; without one the folder is empty.
        const std::string folder =
            state.parameters.size() > 1 ? cli::optionValue(state.parameters[1]) : std::string();
        return desktop::runScreenshots(argc, argv.data(), records, folder);
    }
    case DesktopPart::UninstallPage:
        return desktop::runUninstallPage(argc, argv.data(), records);
    case DesktopPart::Window:
        break;
    }
    // Parameters such as {"a.png", "dir"} open those paths; any empty one or one starting with "-"
    // opens nothing.
    const std::vector<std::string> openPaths =
        opensFiles(state.parameters) ? state.parameters : std::vector<std::string>{};
    return desktop::runDesktop(argc, argv.data(), records, openPaths);
}

} // namespace app
