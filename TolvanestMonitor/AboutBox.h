// The About box: a message box titled "VellacorTolvanest Monitor" with the
// installed components (the description files found in the service's data
// folder) and the installation's publisher, and in debug mode the versions of
// the service and the monitor. One at a time; while it shows, the key
// sequences that switch debug mode are watched (TolvanestCheatCode.h).
#pragma once

#include <atomic>
#include <cstddef>

// The box's caption and window title, by which debug mode closes it.
inline constexpr char16_t kAboutCaption[] = u"VellacorTolvanest Monitor";
inline constexpr char kAboutTitle[] = "VellacorTolvanest Monitor";
// What the debug-mode text shows for the service and the monitor.
inline constexpr char16_t kShownServerVersion[] = u"1.0.23.0510";
inline constexpr char16_t kShownMonitorVersion[] = u"1.0.20.0309";
// The installation's publisher name: the first line of this file in the
// program folder (UTF-8); none shown without it.
inline constexpr char kPublisherFileName[] = "Publisher.txt";

// The About box is showing.
extern std::atomic<bool> aboutBoxOpen;

// The component lines shown in place of "=InstallerVersion=" (512 characters;
// the main thread's alone).
inline constexpr size_t kComponentListRoom = 512;
extern char16_t componentList[kComponentListRoom];

// Shows the About box on the calling thread (the main thread) until it is
// closed, confirmed or debug mode switches; returns at once when one shows
// already. Reloads the texts of the current language first and registers
// the key sequences (their poller starts with the first box).
void ShowMonitorAbout();

// Fills componentList from the folder (parameter "dirn") unless it holds a
// line already: the entries by name, depth first; every description file
// (isDisplayNameFile) adds its line, every folder is searched in turn. So the
// list holds the description files of the first folder that has one. Null:
// the warning, nothing else.
void scanComponents(const char16_t* dirn);

// Appends "<display name> <Version:><version> \n" to componentList (what
// fits): the description file's text and that of the version file beside it
// (the path with "DisplayName.txt" replaced by "Version.txt"), both Big5
// (code page 950); a missing file gives an empty text.
void addComponentEntry(const char16_t* path);

// The path is longer than 14 characters and ends with "DisplayName.txt"
// (case matters): "OldDisplayName.txt" counts, "displayname.txt" does not.
bool isDisplayNameFile(const char* path);
