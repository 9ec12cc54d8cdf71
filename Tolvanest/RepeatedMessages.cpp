// Holding back repeats of one log message (see RepeatedMessages.h).
#include "Tolvanest/RepeatedMessages.h"

#include <algorithm>

namespace {

std::string withCount(const std::string& text, uint64_t heldBack)
{
    // The count is appended only when nonzero. For example, "x" with 3 held back becomes "x (seen
    // 3 more times since its last line)".
    if (heldBack == 0)
        return text;
    return text + " (seen " + std::to_string(heldBack) + " more times since its last line)";
}

}  // namespace

void takeRepeatedMessage(RepeatedMessages& messages, const std::string& text, int64_t nowMs,
                         std::vector<std::string>& lines)
{
    std::vector<RepeatedMessage>& recent = messages.recent;
    // The window runs from when the message was last written, not from its last repeat.
    auto windowPassed = [nowMs](const RepeatedMessage& m) {
        return nowMs - m.writtenAtMs >= kRepeatWindowMilliseconds;
    };

    // Other messages whose window has passed leave the table, their held-back
    // count written first; one that comes again later starts afresh.
    for (auto it = recent.begin(); it != recent.end();) {
        // The incoming text keeps its entry, so it is settled below together with its count.
        // Expired entries with nothing held back leave silently.
        if (it->text != text && windowPassed(*it)) {
            if (it->heldBack != 0)
                lines.push_back(withCount(it->text, it->heldBack));
            it = recent.erase(it);
        } else {
            ++it;
        }
    }

    auto same =
        std::find_if(recent.begin(), recent.end(), [&text](const RepeatedMessage& m) { return m.text == text; });
    if (same != recent.end()) {
        // A repeat within the window is only counted. Written at 0 and repeated at 2000 and 5000,
        // heldBack is 2; after the window passes, the next repeat is written with "seen 2 more
        // times" and the count resets.
        if (!windowPassed(*same)) {
            ++same->heldBack;
            return;
        }
        lines.push_back(withCount(text, same->heldBack));
        same->writtenAtMs = nowMs;
        same->heldBack = 0;
        return;
    }

    // When the table is full, the entry written longest ago is dropped, but its held-back count is
    // written first.
    if (recent.size() >= kRepeatTableSize) {
        auto oldest = std::min_element(
            recent.begin(), recent.end(),
            [](const RepeatedMessage& a, const RepeatedMessage& b) { return a.writtenAtMs < b.writtenAtMs; });
        if (oldest->heldBack != 0)
            lines.push_back(withCount(oldest->text, oldest->heldBack));
        recent.erase(oldest);
    }
    recent.push_back(RepeatedMessage{text, nowMs, 0});
    lines.push_back(text);
}

void flushRepeatedMessages(RepeatedMessages& messages, std::vector<std::string>& lines)
{
    // Writes any counts still held back, then empties the table so later messages start afresh.
    for (const RepeatedMessage& message : messages.recent)
        if (message.heldBack != 0)
            lines.push_back(withCount(message.text, message.heldBack));
    messages.recent.clear();
}
