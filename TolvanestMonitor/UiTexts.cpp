// The interface languages and their texts (see UiTexts.h).
#include "TolvanestMonitor/UiTexts.h"

#include "TolvanestMonitor/MonitorState.h"
#include "TolvanestMonitor/TrayWindow.h"
#include "TolvanestUtil/LocaleName.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

std::atomic<int32_t> uiLanguage{kLanguageEnglish};
UiTextTable UiTexts = {};

namespace {

// The columns of the table.
enum Column : size_t { kColumnTradChinese, kColumnEnglish, kColumnJapanese, kColumnSimpChinese, kColumns };

// Every text in every language, one row per slot in the order of UiTextSlot.
// The texts are the monitor's own, as its users know them (the Japanese
// "Language" and the Simplified Chinese screenshot notice are written in
// traditional characters).
constexpr const char16_t* kTextTable[kUiTextSlots][kColumns] = {
    // service started (balloon)
    {u"已啟動", u"turned on", u"起動している", u"已启动"},
    // service stopped (balloon)
    {u"已關閉", u"turned off", u"停止している", u"已关闭"},
    // menu Start
    {u"啟動", u"Start", u"起動する", u"启动"},
    // menu Stop
    {u"停止", u"Stop", u"停止する", u"停止"},
    // menu Restart
    {u"重新啟動", u"Restart", u"再起動する", u"重新启动"},
    // menu About
    {u"關於", u"About", u"バージョン情報", u"关于"},
    // menu Language (submenu)
    {u"語言", u"Language", u"語言", u"語言"},
    // menu Quit
    {u"離開", u"Quit", u"中止", u"退出"},
    // language name: Traditional Chinese
    {u"繁體中文", u"TradChinese", u"繁体字中国語", u"繁体中文"},
    // language name: English
    {u"英文", u"English", u"英語", u"英文"},
    // language name: Japanese
    {u"日文", u"Japanese", u"日本語", u"日文"},
    // language name: Simplified Chinese
    {u"簡體中文", u"SimpChinese", u"簡体字中国語", u"简体中文"},
    // menu System hint
    {u"系統提示", u"System hint", u"システムメッセージ", u"系统提示"},
    // menu Screenshots, and the screenshot file name
    {u"螢幕截圖", u"Screenshots", u"スクリーンショット", u"萤幕截图"},
    // screenshot saved (balloon template)
    {u"已成功輸出 ==FileName== 至桌面", u"Output ==FileName== to desktop success",
     u"デスクトップに ==FileName== を出力完了", u"已成功輸出 ==FileName== 至桌面"},
    // service restarted (balloon)
    {u"已重新啟動", u"already restarted", u"再起動している", u"已重新启动"},
    // menu Turn off debug mode, and the debug-off balloon
    {u"關閉除錯模式", u"Turn off debug mode", u"デバッグモードを停止する", u"关闭除错模式"},
    // debug-on balloon
    {u"開啟除錯模式", u"Turn on debug mode", u"デバッグモードを起動する", u"开启除错模式"},
    // Version: (component line)
    {u"版本：", u"Version:", u"バージョン：", u"版本："},
    // Switch to (language balloon)
    {u"切換至", u"Switch to", u"に切り替え", u"切换至"},
    // About text in debug mode
    {u"=TolvanestName=\n服務程式版本：=ServerVersion=\n監控程式版本：=MonitorVersion=\n\n=InstallerVersion=\n發行者：="
     u"Publisher=",
     u"=TolvanestName=\nServer version: =ServerVersion=\nMonitor version: "
     u"=MonitorVersion=\n\n=InstallerVersion=\nPublisher: =Publisher=",
     u"=TolvanestName=\nサーバーのバージョン：=ServerVersion=\nモニターのバージョン：=MonitorVersion=\n\n="
     u"InstallerVersion=\n発行元：=Publisher=",
     u"=TolvanestName=\n服务程序版本：=ServerVersion=\n监控程序版本：=MonitorVersion=\n\n=InstallerVersion=\n发行者：="
     u"Publisher="},
    // About text otherwise: the component lines and the publisher
    {u"=InstallerVersion=\n發行者：=Publisher=", u"=InstallerVersion=\nPublisher: =Publisher=",
     u"=InstallerVersion=\n発行元：=Publisher=", u"=InstallerVersion=\n发行者：=Publisher="},
};

Column columnOf(int32_t language)
{
    switch (language) {
    case kLanguageTradChinese:
        return kColumnTradChinese;
    case kLanguageJapanese:
        return kColumnJapanese;
    case kLanguageSimpChinese:
        return kColumnSimpChinese;
    default:
        return kColumnEnglish;
    }
}

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

}  // namespace

void loadUiTexts()
{
    const Column column = columnOf(uiLanguage.load());
    std::lock_guard<std::mutex> hold(trayLock);
    for (size_t slot = 0; slot < kUiTextSlots; ++slot)
        copyBoundedWide(UiTexts.slots[slot], kUiTextRoom, kTextTable[slot][column]);
}

std::u16string uiText(UiTextSlot slot)
{
    std::lock_guard<std::mutex> hold(trayLock);
    return UiTexts.slots[slot];
}

int32_t detectLanguage()
{
    // The locale's name as a field of 512 bytes, in lower case.
    char name[kMonitorTextRoom] = {};
    copyBounded(name, sizeof name, userWindowsLocaleName().c_str());
    char* lower = copyToLower(name);
    const char* locale = lower ? lower : "";
    logNormal("Detect language: ", locale);

    int32_t language = kLanguageEnglish;
    if (contains(locale, "chinese")) {
        if (contains(locale, "simplified")) {
            language = kLanguageSimpChinese;
            logNormal("Language: ", "Language_SimpChinese");
        } else {
            language = kLanguageTradChinese;
            logNormal("Language: ", "Language_TradChinese");
        }
    } else if (contains(locale, "english")) {
        logNormal("Language: ", "Language_English");
    } else if (strlen(locale) >= 2 && strncmp(locale, "ja", 2) == 0) {
        language = kLanguageJapanese;
        logNormal("Language: ", "Language_Japan");
    } else {
        logNormal("Language (default): ", "Language_English");
    }
    free(lower);
    return language;
}

void switchLanguage(int32_t language, UiTextSlot nameSlot)
{
    uiLanguage.store(language);
    loadUiTexts();
    showBalloon((uiText(kTextSwitchTo) + uiText(nameSlot)).c_str());
}
