// The About box and the component list (see AboutBox.h).
#include "TolvanestMonitor/AboutBox.h"

#include "Platform/FolderListing.h"
#include "Platform/MessageBox.h"
#include "Platform/WideText.h"
#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/TolvanestCheatCode.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestMonitor/UiTexts.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

std::atomic<bool> aboutBoxOpen{false};
char16_t componentList[kComponentListRoom] = {};

namespace {

constexpr char kDisplayNameEnd[] = "DisplayName.txt";
constexpr size_t kShortestDescriptionPath = 14;
// MB_USERICON | MB_SETFOREGROUND: the monitor's own icon, brought to the front.
constexpr uint32_t kAboutStyle = 0x10080;
// Description files are Big5 text.
constexpr int32_t kDescriptionCodePage = platform::kCodePageBig5;

// The first line of the publisher file in the program folder; "" without one.
std::u16string publisherName()
{
    char16_t* folder = getExecutePath();
    if (!folder)
        return u"";
    const std::u16string path = std::u16string(folder) + u"\\" + platform::utf16Of(kPublisherFileName);
    free(folder);
    if (!isExistingFile(path.c_str()))
        return u"";
    char name[kMonitorTextRoom] = {};
    copyBoundedWipeFree(name, readTextFile(path.c_str()));
    name[strcspn(name, "\r\n")] = '\0';
    return wideTextOf(programCodePage.load(), name);
}

}  // namespace

bool isDisplayNameFile(const char* path)
{
    if (!path)
        return false;
    const size_t length = strlen(path);
    const size_t endLength = sizeof kDisplayNameEnd - 1;
    return length > kShortestDescriptionPath && length >= endLength &&
           strcmp(path + length - endLength, kDisplayNameEnd) == 0;
}

void addComponentEntry(const char16_t* path)
{
    char16_t* versionPath = replaceAllWide(path, u"DisplayName.txt", u"Version.txt");
    char name[kMonitorTextRoom] = {};
    char version[kMonitorTextRoom] = {};
    copyBoundedWipeFree(name, path ? readTextFile(path) : nullptr);
    copyBoundedWipeFree(version, versionPath ? readTextFile(versionPath) : nullptr);
    free(versionPath);

    // Converted with the files' own code page: the monitor's program-wide
    // one is read by other threads meanwhile and stays as it is.
    const std::u16string line = wideTextOf(kDescriptionCodePage, name) + u" " + uiText(kTextVersionLabel) +
                                wideTextOf(kDescriptionCodePage, version) + u" \n";
    char16_t bounded[kMonitorTextRoom];
    copyBoundedWide(bounded, kMonitorTextRoom, line.c_str());
    appendWideBounded(componentList, bounded);
}

void scanComponents(const char16_t* dirn)
{
    if (!dirn) {
        LOG_NULL_PARAMETER("dirn");
        return;
    }
    if (componentList[0])
        return;
    std::vector<platform::FolderEntry> entries;
    platform::listFolderEntries(dirn, entries);  // what could be listed
    for (const platform::FolderEntry& entry : entries) {
        const std::u16string full = std::u16string(dirn) + u"\\" + platform::utf16Of(entry.name);
        // A path too long for the buffer is passed over: cut short, it would
        // name another entry, such as the folder being listed, and the walk
        // would go round it until the stack ran out.
        if (full.size() >= kMonitorTextRoom)
            continue;
        char16_t path[kMonitorTextRoom];
        copyBoundedWide(path, kMonitorTextRoom, full.c_str());
        char* narrowPath = bstrToUtf8(path);
        if (isDisplayNameFile(narrowPath))
            addComponentEntry(path);
        free(narrowPath);
        if (entry.isFolder)
            scanComponents(path);
    }
}

void ShowMonitorAbout()
{
    if (aboutBoxOpen.exchange(true))
        return;
    loadUiTexts();
    char16_t text[kUiTextRoom];
    copyBoundedWide(text, kUiTextRoom, uiText(debugMode.load() ? kTextAboutDebug : kTextAboutNormal).c_str());
    replaceInWide(text, u"=TolvanestName=", u"VellacorTolvanest");
    replaceInWide(text, u"=ServerVersion=", kShownServerVersion);
    replaceInWide(text, u"=MonitorVersion=", kShownMonitorVersion);
    replaceInWide(text, u"=Publisher=", publisherName().c_str());

    componentList[0] = u'\0';
    scanComponents(dataFolder[0] ? dataFolder : nullptr);  // the folder start-up prepared
    replaceInWide(text, u"=InstallerVersion=", componentList);

    registerCheatCodes();
    platform::MessageBoxRequest box;
    box.owner = platform::kNoWindow;
    box.caption = kAboutCaption;
    box.text = text;
    box.style = kAboutStyle;
    box.icon = kMonitorIconResource;
    platform::showMessageBox(box);
    aboutBoxOpen.store(false);
}
