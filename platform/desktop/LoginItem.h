#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pavlune::LoginItem {

// The argument the entry starts the program with, so that it can tell a start at login from one
// by the user.
inline constexpr std::string_view startArgument = "--autostart";

// The autostart entry: $XDG_CONFIG_HOME/autostart/pavlune-menubar.desktop (~/.config when unset).
std::filesystem::path entryPath();

// The entry's text for a program: the product's name as the interface writes it in each language
// (English by default), and Exec with the path quoted as the desktop entry format wants it and
// startArgument. Throws std::invalid_argument for a relative path or one with a control character.
std::string entryText(const std::filesystem::path& program);

// Whether the entry's text is one the user turned off (Hidden=true or
// X-GNOME-Autostart-enabled=false in its main group).
bool isTurnedOff(const std::string& text);

// Writes the entry for `program` atomically unless it is there already or the user turned it off
// (that copy is the user's choice and stays as it is). Throws on a file-system failure.
void registerProgram(const std::filesystem::path& program);

// Removes the entry; nothing when there is none. Throws on a file-system failure.
void unregister();

// The entry's bytes as they are now, none when there is no entry; and putting them back exactly,
// so a step that removes the entry can be undone. Anything but a regular file at the entry's path
// (a link, a FIFO) is a failure, here and in registerProgram.
std::optional<std::string> snapshot();
void restore(const std::optional<std::string>& saved);

}  // namespace pavlune::LoginItem
