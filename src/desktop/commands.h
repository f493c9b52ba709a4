// The desktop's commands by number. A menu item, a toolbar button, a pop-up item and a keyboard
// shortcut that do the same thing carry the same number (as QAction data), and one dispatcher
// routes the number to the operation.
#pragma once

namespace desktop {

enum class Command {
    New = 0,
    Exit = 3,
    AddInputFiles = 4, // the add chooser
    SelectOutputFolder = 7,
    OutputFormatOptions = 8, // Preferences at the Output page
    ImportInputFiles = 9,
    ExportInputFiles = 10,
    Copy = 11,
    Delete = 12,
    SelectAll = 13,
    Convert = 14,
    CustomConverter = 16,
    Preferences = 17,
    Manual = 18,
    SendFeedback = 21,
    VisitHomepage = 22,
    CheckForNewVersion = 23,
    About = 24,
    SelectFailed = 30, // select the rows whose last conversion failed
};

// Every command, in number order.
inline constexpr Command kAllCommands[] = {
    Command::New,
    Command::Exit,
    Command::AddInputFiles,
    Command::SelectOutputFolder,
    Command::OutputFormatOptions,
    Command::ImportInputFiles,
    Command::ExportInputFiles,
    Command::Copy,
    Command::Delete,
    Command::SelectAll,
    Command::Convert,
    Command::CustomConverter,
    Command::Preferences,
    Command::Manual,
    Command::SendFeedback,
    Command::VisitHomepage,
    Command::CheckForNewVersion,
    Command::About,
    Command::SelectFailed,
};

// Whether a command changes the list or starts work: refused while a conversion, an import or an
// export runs, whichever way it is asked for (menu, toolbar, key, accessibility action).
[[nodiscard]] constexpr bool changesListOrStartsWork(Command c)
{
    switch (c) {
    case Command::New:
    case Command::AddInputFiles:
    case Command::SelectOutputFolder:
    case Command::OutputFormatOptions:
    case Command::ImportInputFiles:
    case Command::ExportInputFiles:
    case Command::Delete:
    case Command::Convert:
    case Command::Preferences:
        return true;
    default:
        return false;
    }
}

} // namespace desktop
