// The session table (see SessionTable.h): the record, the order of eviction
// and the one way a session is released.
#include "TolvanestSession/SessionTable.h"

#include "TolvanestSession/AdapterHosting.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>

// The constexpr constructor lets constinit build the table at compile time, so every age entry is
// already -1 before any code runs.
constinit SessionTable sessionTable;

namespace {

// Another taken slot holds the same loaded library (the shared installed file).
bool moduleSharedWithOthers(int32_t slotIndex)
{
    // A null handle means no library is loaded, so there is nothing to share.
    platform::Library module = sessionTable.slots[slotIndex].module;
    if (!module)
        return false;
    for (int32_t j = 0; j < kSessionSlotCount; ++j)
        if (j != slotIndex && sessionTable.slots[j].module == module)
            return true;
    return false;
}

}  // namespace

void clearSessionTable()
{
    for (SessionSlot& slot : sessionTable.slots) {
        wipeFreeText(slot.id);
        wipeFreeText(slot.origin);
        std::free(slot.adapterName);
        std::free(slot.adapterVersion);
        std::free(slot.installerVersion);
        // The slot is zeroed only after its texts are freed. The module is dropped without being
        // unloaded.
        slot = SessionSlot{};
    }
    for (int64_t& age : sessionTable.SessionAgeTable)
        age = -1;
}

int32_t findOldestSession()
{
    const int64_t* ages = sessionTable.SessionAgeTable;
    int32_t oldest = -1;
    for (int32_t i = 0; i < kSessionSlotCount; ++i) {
        if (ages[i] == -1)
            continue;
        // Ages hold load counter values, and free slots (-1) are skipped. Because the comparison
        // is strict, the lower index wins a tie. For example, ages {5, -1, 3} give index 2.
        if (oldest < 0 || static_cast<uint64_t>(ages[i]) < static_cast<uint64_t>(ages[oldest]))
            oldest = i;
    }
    return oldest;
}

void releaseSession(int32_t slotIndex)
{
    if (slotIndex < 0 || slotIndex >= kSessionSlotCount)
        return;
    logNormalInt("Release session index: ", slotIndex);
    SessionSlot& slot = sessionTable.slots[slotIndex];
    if (!isFreeSlot(slot)) {
        // Browser mode is cleared so that the next session in this slot honours release requests.
        slot.browserMode = 0;
        logNormal("Release Session id: ", slot.id);
        wipeFreeText(slot.id);
        slot.id = nullptr;
        wipeFreeText(slot.origin);
        slot.origin = nullptr;
        // The sharing check runs while this slot still holds its module, and it compares that
        // module against the other slots only.
        closeSessionAdapter(slot, moduleSharedWithOthers(slotIndex));
        slot.initTime = 0;
    }
    sessionTable.SessionAgeTable[slotIndex] = -1;
}

void releaseAllSessions()
{
    // Each release sets its age entry to -1, so the next search moves to the next taken slot and
    // the loop ends once the table is empty.
    for (int32_t index; (index = findOldestSession()) != -1;)
        releaseSession(index);
}
