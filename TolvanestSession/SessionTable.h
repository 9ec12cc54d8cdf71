// The session table: the service's one record of its sessions (32 slots, each
// one loaded private copy of an adapter library), their ages, the folders the
// sessions live in and the lock that guards all of it.
//
// sessionTable.sessionLock guards the table, the value store, the top-window
// watcher and the loaded adapter copies. dispatchRequest (TolvanestSession.h)
// holds it for its whole run, the adapter call included; the service's final
// clean-up takes it while it releases every session:
//
//   std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
//   releaseAllSessions();
//
// A slot is taken by the dispatcher and freed only by releaseSession, here.
#pragma once

#include "TolvanestSession/SessionSlot.h"

#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int32_t kSessionSlotCount = 32;

struct SessionTable {
    std::mutex sessionLock;
    SessionSlot slots[kSessionSlotCount];
    // -1 for a free slot, else sessionLoadCounter's value when it was taken.
    int64_t SessionAgeTable[kSessionSlotCount];
    // Raised by one each time a slot is taken; the order of eviction.
    uint64_t sessionLoadCounter;
    // The folders kept by initSessions (Windows-shaped): the data folder
    // (version file, installer version files, "Tempfile") and the program
    // folder (the installed adapters).
    char16_t dataFolder[kSessionPathSize];
    char16_t programFolder[kSessionPathSize];
    // The service's own process id, whose windows the watcher raises with
    // "topuidetect". The service records it at start-up; initSessions fills
    // it in when it is still 0.
    std::atomic<uint32_t> serviceProcessId;

    constexpr SessionTable()
        : slots{}, SessionAgeTable{}, sessionLoadCounter(0), dataFolder{}, programFolder{}, serviceProcessId(0)
    {
        for (int64_t& age : SessionAgeTable)
            age = -1;
    }
};

extern SessionTable sessionTable;

// Frees every slot's texts and clears the slots; every age entry -1. For the
// start-up only: nothing is released or unloaded. Call with sessionLock held.
void clearSessionTable();

// The slot to evict (the lowest age entry as an unsigned number, the lower
// index on equal ones), or -1 when no slot is taken. Call with sessionLock held.
int32_t findOldestSession();

// Releases a session: logs "Release session index: ", frees the slot's texts
// (logging them), ends its adapter (AdapterHosting.h: Tolvanest_Release unless
// another session shares the loaded file, unload, delete the session copy) and
// sets its age entry to -1. A free slot only gets the log line and the age
// entry. Call with sessionLock held.
void releaseSession(int32_t slotIndex);

// Releases every live session, oldest first, so the table is empty
// afterwards. Call with sessionLock held.
void releaseAllSessions();
